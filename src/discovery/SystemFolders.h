// The two base folders below which a manual is installed. Nothing is
// cached: every call asks the environment afresh.
#pragma once

#include <string>

#include "platform/PlatformOps.h"

namespace pagewell {

// Native Program Files folder with a trailing backslash, or empty when the
// expansion failed or would not fit in 260 characters.
std::wstring GetProgramFilesDir(PlatformOps& platform);

// Root of the system drive with a trailing backslash, or empty (as above).
std::wstring GetSystemDriveDir(PlatformOps& platform);

// Clears the flag, then sets it when the native processor is x64.
void IsNative64Bit(PlatformOps& platform, bool& native64);

}  // namespace pagewell
