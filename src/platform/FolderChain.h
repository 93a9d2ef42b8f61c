// Folders reached from the drive root down, each through its parent's
// handle: the folder a write goes into is the one that was checked, however
// its names are swapped meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The entry name inside folder, opened in mode relative to its handle and
// never followed, then looked at through the new handle: the open's error,
// or the look's; out is set whenever the open succeeded.
std::uint32_t OpenAndLook(PlatformOps& platform, FileHandle& folder, const std::wstring& name, OpenMode mode,
                          Handle& out, FileInfo& info);

// The folder name below parent, opened relative to its handle and never
// followed, then looked at through the new handle: link tells whether it
// is a junction or symbolic link. The open's error, or the look's; out is
// set whenever the open succeeded, so a caller tells the two apart.
std::uint32_t OpenFolderIn(PlatformOps& platform, FileHandle& parent, const std::wstring& name, Handle& out,
                           bool& link);

// --- The package side ---------------------------------------------------------
// The folders of a payload path below the package folder, each held while
// it is read. The package folder and the folders above it are the user's
// and are reached by path, as the program was started through them.
struct HeldFolders {
    ChainOutcome outcome = ChainOutcome::Failed;  // never Created: nothing is made here
    std::vector<Handle> folders;                  // from the top down; all of them when Opened
    std::uint32_t error = 0;
    // Where it stopped: the folder that is a link or could not be opened
    // (the whole path when Opened).
    std::wstring where;

    // The folder the path names, held; null unless Opened.
    FileHandle* Last() const {
        return outcome == ChainOutcome::Opened && !folders.empty() ? folders.back().get() : nullptr;
    }
};

// Opens folder, which lies below packageDir (a trailing backslash each),
// from the package folder down: its first folder there by path (the names
// above it followed, its own not), every one below relative to the handle
// of the one above, none followed. A folder that is a junction, a symbolic
// link or has a volume mounted on it is not entered (Link). Empty names (a
// doubled backslash) are no step; ".." is refused. A folder that does not
// lie below packageDir is opened by its own path, itself not followed.
HeldFolders OpenPackageFolders(PlatformOps& platform, const std::wstring& packageDir,
                               const std::wstring& folder);

// Whether a write into folder stays there: the folder and every folder
// above it, up to the drive root, is a plain folder (not a junction or a
// symbolic link) or does not exist yet. A folder that exists but whose
// status cannot be read is not vouched for. A check by name, for what is
// only read or shown; writes go through OpenFolderChain.
bool NoLinkOnTheWay(PlatformOps& platform, const std::wstring& folder);

}  // namespace pagewell
