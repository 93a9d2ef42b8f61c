// The one way an installed file, a PDF or the version file, is replaced:
// the new content is written to a new file under a scratch name, made
// exclusively through the held destination folder or a staging folder of
// the run's own inside it; it is flushed, given its final attribute byte and
// write time, and then renamed over the installed name in one step. Nothing
// is ever written into an installed file, so a cut, a full disk, a read
// error or a refused rename leaves it whole, with its attributes. A link or
// a second name at the installed name is replaced as a name; nothing is
// written through it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/PlatformOps.h"
#include "platform/Sha256.h"

namespace pagewell {

// Scratch names: a prefix, 16 hexadecimal digits of a number no one could
// know beforehand (ScratchNumber), and the suffix. Each is made exclusively,
// so nothing planted at such a name is ever opened.
//   - a new version file, beside the installed one;
inline constexpr const wchar_t* kScratchPrefix = L"~pagewell-version-";
//   - a staging folder, in a folder that PDFs are copied into;
inline constexpr const wchar_t* kStagingFolderPrefix = L"~pagewell-staging-";
//   - a new PDF, in the staging folder (or beside, where none can be made).
inline constexpr const wchar_t* kStagedPrefix = L"~pagewell-new-";
inline constexpr const wchar_t* kScratchSuffix = L".tmp";
std::wstring ScratchName(std::uint64_t number, const wchar_t* prefix = kScratchPrefix);
bool IsScratchName(const std::wstring& name, const wchar_t* prefix = kScratchPrefix);
// A new entry at a scratch name of prefix inside folder, opened with mode
// (a new file or a staging folder), made exclusively: a name that exists (a
// user may have guessed one) is never opened; another number is drawn.
std::uint32_t CreateScratch(PlatformOps& platform, FileHandle& folder, const wchar_t* prefix, OpenMode mode,
                            Handle& out);

// A rename refused while another program holds the installed file is tried
// this many times in all, this far apart: a virus scanner or an indexer
// holds a file for milliseconds.
inline constexpr std::uint32_t kRenameAttempts = 10;
inline constexpr std::uint32_t kRenameRetryDelayMs = 50;

// The attribute byte a replaced file ends with: the installed file's, or,
// when it had none, the payload file's.
std::uint8_t FinalAttributeByte(std::uint8_t installed, std::uint32_t sourceWord);
// The word that gives a file exactly that byte.
inline std::uint32_t WordOfByte(std::uint8_t byte) {
    return byte != 0 ? byte : kAttrNormal;
}

// What is known of the installed file before it is replaced, from its
// folder's listing or a look through a handle on it.
struct InstalledFile {
    bool exists = false;
    std::wstring name;  // as the installed file spells it; the payload's for a new file
    std::uint32_t attributeWord = 0;
};

// A new file, written and final, that has not yet taken its name.
struct StagedFile {
    FileHandle* destination = nullptr;  // the held folder the name lies in
    std::wstring name;                  // the installed name, in its own spelling
    // The new file: flushed, with its final byte and time; held open until
    // it has taken its name or is removed, so that no other program changes
    // it meanwhile.
    Handle fresh;
    bool replaces = false;  // an installed file is at the name
    std::uint8_t installedByte = 0;
};

// Whether the replacing rename is offered, learnt at its first refusal as
// not offered and kept for the run: no request is made that cannot serve.
struct Renamer {
    bool classic = false;
};

// What a sealed run learns of a file as it stages it, in the one pass
// that reads it: the bytes read, counted and hashed.
struct ReadBytes {
    std::uint64_t size = 0;
    Sha256Digest sha256{};
};

// Writes the new file for installed (a name in destination) from source:
// made exclusively in scratch (destination itself or a staging folder in
// it) under a name of prefix, its content copied in one read of source,
// its final attribute byte and source's write time set, flushed. On a
// failure the new file is removed and the error returned; the installed
// file was never touched. With read, every byte copied is also counted and
// hashed there, in the same pass.
std::uint32_t StageFile(PlatformOps& platform, FileHandle& scratch, const wchar_t* prefix,
                        FileHandle& destination, const InstalledFile& installed, FileHandle& source,
                        const FileInfo& sourceInfo, StagedFile& out, ReadBytes* read = nullptr);

// Gives the staged file its installed name, replacing the installed file in
// one step: the rename with POSIX semantics and read-only ignored, or where
// that is not offered the classic rename. While another program holds the
// installed file so that it cannot be replaced, it is tried attempts times,
// kRenameRetryDelayMs apart. 0 once renamed; kErrorSharingViolation exactly
// when another program still holds it so; else the refusal's error. The
// staged file stays staged on a failure.
std::uint32_t RenameStaged(PlatformOps& platform, Renamer& renamer, StagedFile& staged,
                           std::uint32_t attempts);

// Removes a staged file that is not to take its name, read-only bit first,
// since that forbids the delete.
void DiscardStaged(PlatformOps& platform, StagedFile& staged);
// The same for any new file the run made and could not fill.
void DiscardNewFile(PlatformOps& platform, FileHandle& file);

// Removes what runs cut short left among entries, the listing of folder
// (held; folderPath ends in a backslash): a plain file with one name of a
// scratch file's pattern, and a staging folder that holds nothing but such
// files. Each is opened relative to folder, never followed, and looked at
// through its own handle; anything else is neither changed nor removed, and
// the trace names what was left alone and why.
void RemoveLeftovers(PlatformOps& platform, FileHandle& folder, const std::wstring& folderPath,
                     const std::vector<FindData>& entries);

}  // namespace pagewell
