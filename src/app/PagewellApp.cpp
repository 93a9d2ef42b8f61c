#include "app/PagewellApp.h"

#include "app/PayloadLayout.h"
#include "copy/UpdateRoutes.h"
#include "discovery/ManualLanguage.h"
#include "platform/Text.h"
#include "platform/Trace.h"

namespace pagewell {

void GetModuleDir(CPagewellApp& app) {
    // The platform returns the whole path, however long: a truncated one
    // would name a folder that is not the package's.
    const std::wstring path = app.Platform().ModulePath();
    const std::wstring head = path.substr(0, path.find(L'\0'));
    const std::size_t slash = head.rfind(L'\\');
    app.m_strModuleDir = slash == std::wstring::npos ? std::wstring() : head.substr(0, slash + 1);
}

std::wstring DetectPayloadKind(const CPagewellApp& app) {
    PlatformOps& platform = app.Platform();
    for (const wchar_t* kind : {kPayloadZa, kPayloadZbc}) {
        if (platform.FileExists(app.m_strModuleDir + kind)) return kind;
    }
    return {};
}

bool CPagewellApp::InitInstance() {
    // One run at a time on the machine: a second one, started while the
    // first runs (a double click, another user), waits for it to end and
    // then runs, so the package it was started from is applied too.
    std::unique_ptr<RunLock> runLock;
    switch (m_platform.LockRun(runLock)) {
        case RunLockOutcome::Alone:
            break;
        case RunLockOutcome::AfterWait:
            m_platform.Trace(L"waited for another run of the program to end");
            break;
        case RunLockOutcome::Untrusted:
            // Waiting on it would let any user stall or skip every update.
            m_platform.Trace(
                L"the run lock's name is taken by something no administrator made: not waited on");
            break;
        case RunLockOutcome::Unavailable:
            m_platform.Trace(L"the run lock could not be made: running without it");
            break;
    }

    GetModuleDir(*this);
    const std::wstring payloadKind = DetectPayloadKind(*this);
    TraceLine(m_platform,
              {L"package folder ", m_strModuleDir, L", payload ",
               payloadKind.empty() ? L"none (neither ZA nor ZBC beside the program)" : payloadKind});

    // Read once, before anything is installed. A seal that is there but
    // cannot be read is never taken for no seal: nothing is installed then.
    std::string sealBytes;
    std::wstring sealUnreadable;
    if (const std::uint32_t error = m_platform.ReadSeal(sealBytes); error == 0) {
        Seal seal;
        std::string reason;
        if (Seal::Parse(sealBytes, seal, reason)) {
            TraceLine(m_platform, {L"sealed program: ", Decimal(seal.Entries().size()),
                                   L" files of the package are installed, each only as sealed"});
            m_seal = std::move(seal);
        } else {
            sealUnreadable = L"it is not a seal (" + std::wstring(reason.begin(), reason.end()) + L")";
        }
    } else if (error != kErrorResourceNotFound) {
        sealUnreadable = L"error " + Decimal(error);
    }

    // Read in every run, with or without a payload.
    std::wstring versionFile;
    const std::wstring region = ReadLocation(payloadKind, versionFile);

    if (!sealUnreadable.empty()) {
        TraceLine(m_platform, {L"no route: the program's seal cannot be read, ", sealUnreadable,
                               L"; nothing is installed"});
    } else if (payloadKind.empty()) {
        m_platform.Trace(L"no route: no payload");
    } else if (!TakesSubfolderRoute(payloadKind, region)) {
        if (!m_platform.FileExists(versionFile)) {
            m_platform.Trace(L"no route: no installed version file");
        } else if (const std::wstring language = DetectManualLanguage(m_platform, versionFile);
                   !language.empty()) {
            UpdateLanguageFolder(*this, payloadKind, region, language);
        } else {
            m_platform.Trace(L"no route: no installed edition");
        }
    } else if (EqualsNoCase(payloadKind, kPayloadZbc)) {
        // Without a manual folder the route would write relative to the
        // current directory; there is nothing to update then.
        if (!m_strManualDir.empty()) {
            UpdateSubfolders(*this, payloadKind, region, versionFile);
        } else {
            m_platform.Trace(L"no route: no manual folder");
        }
    } else if (m_platform.FileExists(versionFile)) {
        UpdateSubfolders(*this, payloadKind, region, versionFile);
    } else {
        m_platform.Trace(L"no route: no installed version file");
    }
    return false;
}

}  // namespace pagewell
