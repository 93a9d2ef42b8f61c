// The contract of PlatformOps' file operations as one table of rows, run
// against every implementation: SimPlatform in the unit tests, and
// Win32Platform inside the Windows check program under Wine (both builds).
//
// A row is data: steps that set up Windows state through a Stage (folders,
// files, another program holding a file, a hard link, a junction, a folder
// renamed away), operations through the platform under test on numbered
// handle slots, and checks of what is then on disk, read by path. Every
// expectation is what Windows does. Where Wine 8 does otherwise, the step
// names what Wine does and why; the Win32 run under Wine expects that and
// prints the reason. The sim follows Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Narrow.h"
#include "platform/PlatformOps.h"

namespace pagewell::contract {

// How the system a stage stands for departs from Windows (bits).
inline constexpr std::uint32_t kWine = 1;  // Wine 8
// Wine run as root: the Unix permission that stands for read-only does not
// stop root, so read-only refuses no write.
inline constexpr std::uint32_t kReadOnlyIgnored = 2;
// The stage's rename by another program ignores sharing (SimPlatform::Move
// is so), where Windows refuses to rename what a handle holds without
// delete sharing.
inline constexpr std::uint32_t kMoveIgnoresSharing = 4;

// How "another program" holds a file open.
enum class Share : std::uint8_t {
    None,       // read and write access, sharing nothing
    ReadWrite,  // read and write access, sharing read and write (not delete)
    // Read access sharing read, write and delete (an indexer, a viewer that
    // lets files be replaced).
    ReadSharingAll,
    ReadSharingRead,  // read access sharing read only
    AttributesOnly,   // attributes only, sharing everything (a scanner's look)
};

// Sets up Windows state for a row and reads it back by path, beside the
// platform under test. Paths are absolute.
class Stage {
public:
    virtual ~Stage() = default;
    virtual PlatformOps& Platform() = 0;
    // The row's own folder, existing and empty, ending in a backslash.
    virtual std::wstring Root() const = 0;
    virtual std::uint32_t Quirks() const = 0;

    virtual void MakeFolder(const std::wstring& path) = 0;
    virtual void MakeFile(const std::wstring& path, const std::string& bytes, std::uint32_t attributes) = 0;
    // Another program sets the attribute word by path.
    virtual void SetAttributes(const std::wstring& path, std::uint32_t attributes) = 0;
    virtual void MakeHardLink(const std::wstring& path, const std::wstring& existing) = 0;
    // A junction (folder) or a symbolic link to a file at path, leading to
    // target. Empty when made, else why this system cannot make one.
    virtual std::string MakeJunction(const std::wstring& path, const std::wstring& target) = 0;
    virtual std::string MakeFileSymlink(const std::wstring& path, const std::wstring& target) = 0;
    // Another program opens the file and keeps it open until the row ends.
    // Empty when held, else why this stage cannot hold it so.
    virtual std::string Hold(const std::wstring& path, Share share) = 0;
    // Another program renames from to to (MoveFileW): 0 or its error.
    virtual std::uint32_t Move(const std::wstring& from, const std::wstring& to) = 0;
    // An installer writes a value of HKEY_LOCAL_MACHINE in the view the
    // program reads, making the key; the key goes when the row ends.
    virtual void SetRegistryValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t type,
                                  const std::string& bytes) = 0;
    // A variable of the program's environment, for the row.
    virtual void SetVariable(const std::wstring& name, const std::wstring& value) = 0;

    virtual bool Exists(const std::wstring& path) = 0;
    virtual std::string Content(const std::wstring& path) = 0;       // empty when missing
    virtual std::uint32_t Attributes(const std::wstring& path) = 0;  // kInvalidFileAttributes when missing
};

// An expected result: an error code (0: success), one of two codes, or any
// failure; for the checks by path, the bytes (Content), "present" or
// "missing" (Exists), or the masked attribute word in error (AttributesAre).
struct Outcome {
    std::uint32_t error = 0;
    std::optional<std::uint32_t> orError;
    bool anyError = false;
    std::optional<std::string> bytes;
};

// What a Query must read; unset fields are not looked at.
struct QueryExpect {
    std::uint32_t mask = 0;  // attribute bits looked at
    std::uint32_t bits = 0;
    std::optional<std::uint32_t> tag;
    std::optional<std::uint32_t> links;
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> writeTime;

    QueryExpect Attributes(std::uint32_t mask_, std::uint32_t bits_) const;
    QueryExpect Tag(std::uint32_t tag_) const;
    QueryExpect Links(std::uint32_t links_) const;
    QueryExpect Size(std::uint64_t size_) const;
    QueryExpect WriteTime(std::uint64_t writeTime_) const;
};

enum class Op : std::uint8_t {
    // Set-up through the stage.
    MakeFolder,
    MakeFile,
    SetAttributes,
    HardLink,
    Junction,
    FileSymlink,
    Hold,
    Move,
    SetRegistryValue,
    SetVariable,
    // The platform under test, on handle slots.
    OpenPath,
    OpenIn,
    Close,
    Query,
    SameFile,
    SetBasic,
    CopyContent,
    Flush,
    RenameOver,
    Delete,
    // ListIn through a slot with the pattern in path; answers in words as
    // FindFiles does, or "error N".
    ListIn,
    RenameReplacing,  // as RenameOver
    // The platform under test, by path: each answers in words (Outcome's
    // bytes) so that a row states the answer as data.
    FileExists,     // "true" or "false"
    GetStatus,      // the attribute byte, "0x21"; "false"
    GetLinkStatus,  // "0x21 tag 0x00 names 2" (no names for a folder); "false"
    FindFiles,      // the names found, sorted, a folder's with '/'; "none"
    // The bytes handed over, all of them; "error N", "(raised)". With
    // number N, the caller takes N chunks only: "stopped" when that left
    // bytes of the file unread, else "read on".
    ReadFileHead,
    // "0 type 4 size 4 data 44 33 22 11": the status, type, size and the
    // room's bytes of a buffer of 09s after the query; "no key".
    QueryValue,
    // "3 C:": the characters needed and the expansion; the count alone
    // when it does not fit in 260.
    ExpandVariables,
    // The hash: step.bytes fed in pieces of number bytes (0: at once);
    // answers its digest in hex, or "error N".
    Sha256,
    // CopyContentHashed, as CopyContent; answers the digest of what it
    // copied in hex, or "error N".
    CopyContentHashed,
    // The program's own seal: its bytes, or "error N".
    ReadSeal,
    // Checks by path, through the stage.
    Content,
    Exists,
    AttributesAre,
};

struct Step {
    Op op = Op::MakeFolder;
    int slot = 0;   // the handle acted on (OpenPath, OpenIn: the one opened)
    int other = 0;  // the folder of OpenIn and RenameOver, the source of CopyContent, the second of SameFile
    std::wstring path;  // below the row's folder unless it starts with a drive, '\\' or '.'
    std::wstring path2;
    OpenMode mode = OpenMode::Folder;
    std::string bytes;
    std::uint32_t number = 0;  // attributes, mask, share
    std::uint64_t time = 0;
    QueryExpect query;
    Outcome expect;
    // What a system with the quirk does instead, and why.
    std::uint32_t altQuirk = 0;
    Outcome alt;
    const char* altWhy = nullptr;
    // A failure of this step means the rest of the row cannot happen on
    // this system: the row is skipped with this reason instead.
    const char* skipIfFails = nullptr;
    // On a system with this quirk the row cannot be shown: skipped, why.
    std::uint32_t skipQuirk = 0;
    const char* skipWhy = nullptr;
    // A path call given the path through a detour ("sub\..\" over and
    // over after the row's folder) that makes it 260 characters or more:
    // the string the program passes, whatever it leads to.
    bool longPath = false;

    Step Fails(std::uint32_t error) const;
    Step FailsWithEither(std::uint32_t error, std::uint32_t orError) const;
    Step FailsSomehow() const;
    // A system with quirk gives error (or, for a check, bytes) instead.
    Step Otherwise(std::uint32_t quirk, std::uint32_t error, const char* why) const;
    Step OtherwiseFails(std::uint32_t quirk, const char* why) const;
    Step OtherwiseBytes(std::uint32_t quirk, std::string bytes, const char* why) const;
    Step SkipRowIfFails(const char* why) const;
    Step SkipRowOn(std::uint32_t quirk, const char* why) const;
    Step ThroughALongPath() const;
};

struct Row {
    const char* name;
    std::vector<Step> steps;
};

const std::vector<Row>& Rows();

// The seal every stage's program carries: the Windows check program has it
// as its resource (tests/contract/ContractSeal.txt), the sim stage sets it.
inline constexpr const char* kContractSeal =
    "pagewell-seal 1\n"
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad 3 ZA\\EU\\Guide.pdf\n";

struct Verdict {
    enum Kind { Pass, Fail, Skip } kind = Pass;
    std::string detail;              // what failed, or why the row was skipped
    std::vector<std::string> notes;  // each quirk expected instead of Windows, and why
};

Verdict RunRow(const Row& row, Stage& stage);

using pagewell::Narrow;

}  // namespace pagewell::contract
