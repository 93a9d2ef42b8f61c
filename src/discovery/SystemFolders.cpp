#include "discovery/SystemFolders.h"

#include <cstdint>

namespace pagewell {
namespace {

// The expansion followed by suffix, or empty. A result longer than the
// 260-character buffer is no folder at all, so it counts as a failure.
std::wstring ExpandFolder(PlatformOps& platform, const wchar_t* variable, const wchar_t* suffix) {
    std::wstring expanded;
    const std::uint32_t count = platform.ExpandVariables(variable, expanded);
    if (count == 0 || count > kMaxPath) return {};
    return expanded + suffix;
}

}  // namespace

void IsNative64Bit(PlatformOps& platform, bool& native64) {
    native64 = false;
    std::uint16_t architecture = 0;
    if (!platform.NativeArchitecture(architecture)) architecture = platform.SystemArchitecture();
    if (architecture == kArchitectureAmd64) native64 = true;
}

std::wstring GetSystemDriveDir(PlatformOps& platform) {
    return ExpandFolder(platform, L"%SystemDrive%", L"\\");
}

std::wstring GetProgramFilesDir(PlatformOps& platform) {
    bool native64 = false;
    IsNative64Bit(platform, native64);
    // A 32-bit process on x64 sees the 32-bit folder in %ProgramFiles%, so
    // the native one is built from the system drive instead.
    if (native64) return ExpandFolder(platform, L"%SystemDrive%", L"\\Program Files\\");
    return ExpandFolder(platform, L"%ProgramFiles%", L"\\");
}

}  // namespace pagewell
