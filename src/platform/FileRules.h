// Windows' own rules that both platforms follow, read by the Win32 layer
// (which checks them against windows.h) and by the simulated platform, as
// OpenModes.h is: the error codes the handle calls give beyond the ones
// PlatformOps.h names, the reparse tags and what one name in a folder may
// be. The seal and the package check read the name rules too.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/PlatformOps.h"

namespace pagewell {

inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNotSameDevice = 17;
inline constexpr std::uint32_t kErrorInvalidName = 123;
inline constexpr std::uint32_t kErrorDirNotEmpty = 145;
inline constexpr std::uint32_t kErrorBadPathname = 161;
inline constexpr std::uint32_t kErrorCantResolveFilename = 1921;

// Reparse tags: two links (name surrogates) and two that are not.
inline constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;  // a junction
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;
inline constexpr std::uint32_t kReparseTagDedup = 0x80000013;
inline constexpr std::uint32_t kReparseTagCloud = 0x9000001A;

// The one name an open inside a folder handle takes (else 123): a separator
// would reach below the folder unchecked, a colon a stream, and a dot name
// the folder itself or its parent.
constexpr bool IsOneName(std::wstring_view name) {
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(L"\\/:") == std::wstring_view::npos;
}

// A character no name in a Windows folder holds: a control character, a
// separator, the stream colon, a wildcard, a quote, an angle bracket, a bar.
constexpr bool IsForbiddenInName(wchar_t c) {
    return c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos;
}

// Whether no character of name is one IsForbiddenInName names.
constexpr bool HoldsNoForbidden(std::wstring_view name) {
    for (const wchar_t c : name) {
        if (IsForbiddenInName(c)) return false;
    }
    return true;
}

// One name as NTFS takes it (else STATUS_OBJECT_NAME_INVALID, 123): the Win32
// layer checks IsOneName and leaves the rest to NtCreateFile, which the
// simulated platform stands in for.
constexpr bool NtfsTakesName(std::wstring_view name) {
    return IsOneName(name) && name.size() <= 255 && HoldsNoForbidden(name);
}

// A name Windows gives a file or folder as it is written: it drops a trailing
// dot or space (which also leaves out "." and "..") and takes no forbidden
// character.
constexpr bool WindowsKeepsName(std::wstring_view name) {
    return !name.empty() && name.back() != L'.' && name.back() != L' ' && HoldsNoForbidden(name);
}

}  // namespace pagewell
