#include "app/PagewellApp.h"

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
    if (platform.FileExists(app.m_strModuleDir + L"ZA")) return L"ZA";
    if (platform.FileExists(app.m_strModuleDir + L"ZBC")) return L"ZBC";
    return {};
}

bool CPagewellApp::InitInstance() {
    GetModuleDir(*this);
    const std::wstring payloadKind = DetectPayloadKind(*this);
    TraceLine(m_platform,
              {L"package folder ", m_strModuleDir, L", payload ",
               payloadKind.empty() ? L"none (neither ZA nor ZBC beside the program)" : payloadKind});

    // Read in every run, with or without a payload.
    std::wstring versionFile;
    const std::wstring region = ReadLocation(payloadKind, versionFile);

    if (EqualsNoCase(payloadKind, L"ZA")) {
        if (!EqualsNoCase(region, L"EU")) {
            if (m_platform.FileExists(versionFile)) {
                const std::wstring language = DetectManualLanguage(m_platform, versionFile);
                if (!language.empty()) {
                    UpdateLanguageFolder(*this, region, payloadKind, language);
                } else {
                    m_platform.Trace(L"no route: no installed edition");
                }
            } else {
                m_platform.Trace(L"no route: no installed version file");
            }
        } else if (m_platform.FileExists(versionFile)) {
            UpdateSubfolders(*this, payloadKind, versionFile, region);
        } else {
            m_platform.Trace(L"no route: no installed version file");
        }
    } else if (EqualsNoCase(payloadKind, L"ZBC")) {
        // Without a manual folder the route would write relative to the
        // current directory; there is nothing to update then.
        if (!m_strManualDir.empty()) {
            UpdateSubfolders(*this, payloadKind, versionFile, region);
        } else {
            m_platform.Trace(L"no route: no manual folder");
        }
    } else {
        m_platform.Trace(L"no route: no payload");
    }
    return false;
}

}  // namespace pagewell
