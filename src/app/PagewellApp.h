// The application object and the update run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/Seal.h"
#include "app/WinApp.h"
#include "copy/CopyAttempt.h"
#include "platform/PlatformOps.h"

namespace pagewell {

class CPagewellApp : public CWinApp {
public:
    explicit CPagewellApp(PlatformOps& platform) : m_platform(platform) {}

    // The whole update, in one pass; false so that no message loop runs.
    bool InitInstance() override;

    // Region code; sets m_strManualDir and fills versionFile (any of the
    // three may stay empty). Defined with the rest of the discovery.
    std::wstring ReadLocation(const std::wstring& payloadKind, std::wstring& versionFile);

    PlatformOps& Platform() const { return m_platform; }
    void Report(const CopyAttempt& attempt) const {
        if (m_observer) m_observer->Attempted(attempt);
    }
    void ReportFolderNotRead(const std::wstring& folder, bool link) const {
        if (m_observer) m_observer->FolderNotRead(folder, link);
    }
    void Observe(RunObserver* observer) { m_observer = observer; }

    std::wstring m_strModuleDir;  // executable's folder, trailing backslash
    std::wstring m_strManualDir;  // installed manual, trailing backslash, or empty
    std::int32_t m_bCancel = 0;   // set once a locked PDF stayed locked; never cleared
    // The program's seal, read once at the start of the run: when it carries
    // one, only the files it names are installed, each only with the size
    // and SHA-256 it gives. None: every payload file the routes read.
    std::optional<Seal> m_seal;

private:
    PlatformOps& m_platform;
    RunObserver* m_observer = nullptr;
};

// Sets m_strModuleDir: the executable's folder with its trailing backslash,
// or empty when its path holds no backslash.
void GetModuleDir(CPagewellApp& app);

// "ZA", "ZBC" (a folder or a file of that name beside the executable) or
// empty; "ZA" wins when both exist.
std::wstring DetectPayloadKind(const CPagewellApp& app);

}  // namespace pagewell
