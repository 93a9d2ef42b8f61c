// Folders reached from the drive root down, each through its parent's
// handle: the folder a write goes into is the one that was checked, however
// its names are swapped meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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
    Handle folder;  // the last folder, held; OpenFolderChain sets it only when Opened or Created
    std::uint32_t error = 0;
};

// Opens folder (absolute; a trailing backslash is allowed) from its root
// down (WalkDown), held when Opened or Created. With create, missing
// folders are made the same way (as SHCreateDirectoryExW would, but never
// through a link).
FolderChain OpenFolderChain(PlatformOps& platform, const std::wstring& folder, bool create);

// An entry opened relative to a held folder and never followed, then looked
// at through its new handle.
struct Look {
    std::uint32_t error = 0;  // the open's, or the look's
    Handle handle;            // set whenever the open succeeded, so a caller tells the two apart
    FileInfo info;            // read when error is 0
    bool leadsElsewhere = false;
};

// The one open-then-look of the core: the entry name inside folder, in mode.
Look OpenAndLook(PlatformOps& platform, FileHandle& folder, const std::wstring& name, OpenMode mode);

// What each step of a walk does with the folder name below the one held.
enum class FolderStep : std::uint8_t {
    Open,          // it must be there
    OpenOrCreate,  // a missing one is made, and so is every one below it
};

// How a walk goes, beside its step.
struct FolderWalk {
    FolderStep step = FolderStep::Open;
    // Characters of the whole path before the relative one: a folder whose
    // path has kMaxFolderPath characters or more is not made, as
    // CreateDirectoryW refuses it without long-path awareness.
    std::size_t pathStart = 0;
    // When set, each folder the walk leaves for the one below is kept here,
    // from the top down.
    std::vector<Handle>* passed = nullptr;
    // When set, each name stepped into is added behind a backslash.
    std::wstring* where = nullptr;
};

// Carries from down relative, one name at a time, each opened relative to
// the folder above through OpenAndLook and never followed; one that leads
// elsewhere is not entered (Link). Empty names (a doubled backslash) and
// "." are no step; ".." is refused. The result holds the last folder the
// walk opened (the link itself when Link, the one above the failed step
// when Failed); none when that is from itself.
FolderChain WalkDown(PlatformOps& platform, FileHandle& from, std::wstring_view relative,
                     const FolderWalk& walk);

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
// above it followed, its own not), every one below by WalkDown. A folder
// that is a junction, a symbolic link or has a volume mounted on it is not
// entered (Link). Empty names (a doubled backslash) are no step; ".." is
// refused. A folder that does not lie below packageDir is opened by its own
// path, itself not followed.
HeldFolders OpenPackageFolders(PlatformOps& platform, const std::wstring& packageDir,
                               const std::wstring& folder);

// Whether a write into folder stays there: the folder and every folder
// above it, up to the drive root, is a plain folder (not a junction or a
// symbolic link) or does not exist yet. A folder that exists but whose
// status cannot be read is not vouched for. A check by name, for what is
// only read or shown; writes go through OpenFolderChain.
bool NoLinkOnTheWay(PlatformOps& platform, const std::wstring& folder);

}  // namespace pagewell
