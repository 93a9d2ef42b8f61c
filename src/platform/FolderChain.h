// Folders reached from the drive root down, each through its parent's
// handle: the folder a write goes into is the one that was checked, however
// its names are swapped meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "platform/PlatformOps.h"

namespace pagewell {

// Where the folders of path begin: after X:\ or \\server\share\. The root
// itself is no folder that a user can replace.
std::size_t RootLength(const std::wstring& path);

// How opening a folder's chain ended.
enum class ChainOutcome : std::uint8_t {
    Opened,   // it was there
    Created,  // the last folder was made by this call (parents perhaps too)
    Link,     // a folder of the way is a junction or symbolic link: not entered
    Failed,   // a folder is missing (error 2 or 3) or could not be opened, read or made
};

struct FolderChain {
    ChainOutcome outcome = ChainOutcome::Failed;
    Handle folder;  // the last folder, held; set when Opened or Created
    std::uint32_t error = 0;
};

// Opens folder (absolute; a trailing backslash is allowed) one name at a
// time from its root, each relative to the handle of the one above and
// never followed. With create, missing folders are made the same way (as
// SHCreateDirectoryExW would, but never through a link), refusing one of
// kMaxFolderPath characters or more as CreateDirectoryW does.
FolderChain OpenFolderChain(PlatformOps& platform, const std::wstring& folder, bool create);

// Whether a write into folder stays there: the folder and every folder
// above it, up to the drive root, is a plain folder (not a junction or a
// symbolic link) or does not exist yet. A folder that exists but whose
// status cannot be read is not vouched for. A check by name, for what is
// only read or shown; writes go through OpenFolderChain.
bool NoLinkOnTheWay(PlatformOps& platform, const std::wstring& folder);

}  // namespace pagewell
