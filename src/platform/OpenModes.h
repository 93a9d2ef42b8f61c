// How PlatformOps opens an entry: each mode with the rights it asks for and
// the sharing it grants, in one table that the Win32 layer turns into
// NtCreateFile's arguments and the simulated platform decides sharing and
// refusals by. No Windows type appears here.
//
// Every mode opens the entry itself: a junction or a symbolic link as the
// last name is opened as the link, never followed (FILE_OPEN_REPARSE_POINT);
// Query tells what it is. An open that conflicts with a handle still open on
// the same file, through any of its names, fails with 32: only reading (a
// folder's listing counts), writing and deleting take part, on both sides,
// so an open for the attributes alone neither conflicts nor restricts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace pagewell {

enum class OpenMode : std::uint8_t {
    Folder,
    NewFolder,
    Read,
    Write,
    Attributes,
    NewFile,
    Remove,
    Exclusive,
    StagingFolder,
    RemoveFolder,
};

// What an open asks to do through its handle.
inline constexpr std::uint32_t kRightList = 0x01;      // list a folder, open names below it
inline constexpr std::uint32_t kRightReadData = 0x02;  // read the content
// Write, extend and truncate the content, and flush.
inline constexpr std::uint32_t kRightWriteData = 0x04;
inline constexpr std::uint32_t kRightDelete = 0x08;           // delete or rename the entry through the handle
inline constexpr std::uint32_t kRightReadAttributes = 0x10;   // Query
inline constexpr std::uint32_t kRightWriteAttributes = 0x20;  // SetBasic
inline constexpr std::uint32_t kRightsAttributes = kRightReadAttributes | kRightWriteAttributes;

// What an open lets other opens of the same file do meanwhile.
inline constexpr std::uint32_t kShareRead = 0x01;
inline constexpr std::uint32_t kShareWrite = 0x02;
inline constexpr std::uint32_t kShareDelete = 0x04;
inline constexpr std::uint32_t kShareAll = kShareRead | kShareWrite | kShareDelete;

// What the entry must be.
enum class OpenKind : std::uint8_t { Folder, File, Either };

struct OpenModeRights {
    OpenMode mode;
    const wchar_t* name;
    std::uint32_t rights;
    std::uint32_t share;
    bool create;  // a new entry (FILE_CREATE): 183 when the name exists
    OpenKind kind;
};

inline constexpr OpenModeRights kOpenModes[] = {
    // An existing folder, to open names below it. Shares read and write but
    // not delete: while it is held, nobody can rename or delete the folder.
    {OpenMode::Folder, L"Folder", kRightList | kRightReadAttributes, kShareRead | kShareWrite, false,
     OpenKind::Folder},
    // A new folder, opened as Folder, that also sets its own attributes.
    {OpenMode::NewFolder, L"NewFolder", kRightList | kRightsAttributes, kShareRead | kShareWrite, true,
     OpenKind::Folder},
    // An existing file, to read its content; shares read and write, as
    // CopyFileW opens its source: 32 when another program holds it without
    // sharing read.
    {OpenMode::Read, L"Read", kRightReadData | kRightReadAttributes, kShareRead | kShareWrite, false,
     OpenKind::File},
    // An existing file, to write its content and attributes; shares read
    // and write, as CopyFileW opens its target: 32 when another program
    // holds it without sharing both; 5 when it is read-only (the read-only
    // bit is checked here only: a handle opened before the bit was set
    // writes on).
    {OpenMode::Write, L"Write", kRightWriteData | kRightsAttributes, kShareRead | kShareWrite, false,
     OpenKind::File},
    // An existing file or folder, to read and set its attributes only;
    // shares everything, so a file held open by another program answers.
    {OpenMode::Attributes, L"Attributes", kRightsAttributes, kShareAll, false, OpenKind::Either},
    // A new file, to write, and to delete or rename through this handle;
    // shares read only: while it is held, nobody else can change the bytes
    // the run wrote (and hashed) before they take their name.
    {OpenMode::NewFile, L"NewFile", kRightWriteData | kRightDelete | kRightsAttributes, kShareRead, true,
     OpenKind::File},
    // An existing file (not a folder), to delete it or rename it through
    // this handle, and to set its attributes (a read-only file cannot be
    // deleted); shares everything. A link opens as itself, so deleting it
    // removes the link, never its target.
    {OpenMode::Remove, L"Remove", kRightDelete | kRightsAttributes, kShareAll, false, OpenKind::File},
    // An existing file, opened only to learn whether another program holds
    // it: delete and its attributes, sharing nothing, so 32 when any other
    // open reads, writes or deletes it (one for the attributes alone takes
    // no part). Asks for no data, so the file's own read-only bit or an
    // unreadable content does not refuse it.
    {OpenMode::Exclusive, L"Exclusive", kRightDelete | kRightReadAttributes, 0, false, OpenKind::File},
    // A new folder of the run's own inside a destination, where new files
    // are written before they take their names: listed, and deleted through
    // this handle once empty; shares no delete while it is held.
    {OpenMode::StagingFolder, L"StagingFolder", kRightList | kRightDelete | kRightsAttributes,
     kShareRead | kShareWrite, true, OpenKind::Folder},
    // An existing folder, to list it and delete it once it is empty (what a
    // run cut short left of its staging folder).
    {OpenMode::RemoveFolder, L"RemoveFolder", kRightList | kRightDelete | kRightReadAttributes,
     kShareRead | kShareWrite, false, OpenKind::Folder},
};

constexpr const OpenModeRights& RightsOf(OpenMode mode) {
    return kOpenModes[static_cast<std::size_t>(mode)];
}

// Each row sits at its mode's place, so RightsOf is an index.
constexpr bool OpenModesInOrder() {
    for (std::size_t i = 0; i < std::size(kOpenModes); ++i)
        if (static_cast<std::size_t>(kOpenModes[i].mode) != i) return false;
    return std::size(kOpenModes) == static_cast<std::size_t>(OpenMode::RemoveFolder) + 1;
}
static_assert(OpenModesInOrder());

}  // namespace pagewell
