#include "PlatformContract.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <utility>

namespace pagewell::contract {

QueryExpect QueryExpect::Attributes(std::uint32_t mask_, std::uint32_t bits_) const {
    QueryExpect want = *this;
    want.mask = mask_;
    want.bits = bits_;
    return want;
}
QueryExpect QueryExpect::Tag(std::uint32_t tag_) const {
    QueryExpect want = *this;
    want.tag = tag_;
    return want;
}
QueryExpect QueryExpect::Links(std::uint32_t links_) const {
    QueryExpect want = *this;
    want.links = links_;
    return want;
}
QueryExpect QueryExpect::Size(std::uint64_t size_) const {
    QueryExpect want = *this;
    want.size = size_;
    return want;
}
QueryExpect QueryExpect::WriteTime(std::uint64_t writeTime_) const {
    QueryExpect want = *this;
    want.writeTime = writeTime_;
    return want;
}

Step Step::Fails(std::uint32_t error) const {
    Step step = *this;
    step.expect.error = error;
    return step;
}

Step Step::FailsWithEither(std::uint32_t error, std::uint32_t orError) const {
    Step step = Fails(error);
    step.expect.orError = orError;
    return step;
}

Step Step::FailsSomehow() const {
    Step step = *this;
    step.expect.anyError = true;
    return step;
}

Step Step::Otherwise(std::uint32_t quirk, std::uint32_t error, const char* why) const {
    Step step = *this;
    step.altQuirk = quirk;
    step.alt = Outcome{};
    step.alt.error = error;
    step.altWhy = why;
    return step;
}

Step Step::OtherwiseFails(std::uint32_t quirk, const char* why) const {
    Step step = *this;
    step.altQuirk = quirk;
    step.alt = Outcome{};
    step.alt.anyError = true;
    step.altWhy = why;
    return step;
}

Step Step::OtherwiseBytes(std::uint32_t quirk, std::string bytes, const char* why) const {
    Step step = *this;
    step.altQuirk = quirk;
    step.alt = Outcome{};
    step.alt.bytes = std::move(bytes);
    step.altWhy = why;
    return step;
}

Step Step::SkipRowOn(std::uint32_t quirk, const char* why) const {
    Step step = *this;
    step.skipQuirk = quirk;
    step.skipWhy = why;
    return step;
}

Step Step::ThroughALongPath() const {
    Step step = *this;
    step.longPath = true;
    return step;
}

Step Step::SkipRowIfFails(const char* why) const {
    Step step = *this;
    step.skipIfFails = why;
    return step;
}

namespace {

// --- Steps, as the rows write them ---------------------------------------------

Step OnPaths(Op op, std::wstring path, std::wstring path2 = {}) {
    Step step;
    step.op = op;
    step.path = std::move(path);
    step.path2 = std::move(path2);
    return step;
}
Step OnSlots(Op op, int slot, int other = 0) {
    Step step;
    step.op = op;
    step.slot = slot;
    step.other = other;
    return step;
}

Step MakeFolder(std::wstring path) {
    return OnPaths(Op::MakeFolder, std::move(path));
}
Step MakeFile(std::wstring path, std::string bytes, std::uint32_t attributes = kAttrArchive) {
    Step step = OnPaths(Op::MakeFile, std::move(path));
    step.bytes = std::move(bytes);
    step.number = attributes;
    return step;
}
Step SetAttributes(std::wstring path, std::uint32_t attributes) {
    Step step = OnPaths(Op::SetAttributes, std::move(path));
    step.number = attributes;
    return step;
}
Step HardLink(std::wstring path, std::wstring existing) {
    return OnPaths(Op::HardLink, std::move(path), std::move(existing));
}
Step Junction(std::wstring path, std::wstring target) {
    return OnPaths(Op::Junction, std::move(path), std::move(target));
}
Step FileSymlink(std::wstring path, std::wstring target) {
    return OnPaths(Op::FileSymlink, std::move(path), std::move(target));
}
Step Hold(std::wstring path, Share share) {
    Step step = OnPaths(Op::Hold, std::move(path));
    step.number = static_cast<std::uint32_t>(share);
    return step;
}
Step Move(std::wstring from, std::wstring to) {
    return OnPaths(Op::Move, std::move(from), std::move(to));
}
Step SetRegistryValue(std::wstring subKey, std::wstring name, std::uint32_t type, std::string bytes) {
    Step step = OnPaths(Op::SetRegistryValue, std::move(subKey), std::move(name));
    step.number = type;
    step.bytes = std::move(bytes);
    return step;
}
Step SetVariable(std::wstring name, std::wstring value) {
    return OnPaths(Op::SetVariable, std::move(name), std::move(value));
}
// QueryValue of name under subKey with room bytes of room.
Step QueryValue(std::wstring subKey, std::wstring name, std::uint32_t room, std::string answer) {
    Step step = OnPaths(Op::QueryValue, std::move(subKey), std::move(name));
    step.number = room;
    step.expect.bytes = std::move(answer);
    return step;
}

Step OpenPath(int slot, std::wstring path, OpenMode mode) {
    Step step = OnSlots(Op::OpenPath, slot);
    step.path = std::move(path);
    step.mode = mode;
    return step;
}
Step OpenIn(int slot, int folder, std::wstring name, OpenMode mode) {
    Step step = OnSlots(Op::OpenIn, slot, folder);
    step.path = std::move(name);
    step.mode = mode;
    return step;
}
Step Close(int slot) {
    return OnSlots(Op::Close, slot);
}
QueryExpect Want() {
    return {};
}
Step Query(int slot, QueryExpect query) {
    Step step = OnSlots(Op::Query, slot);
    step.query = query;
    return step;
}
Step SameFile(int slot, int other) {
    return OnSlots(Op::SameFile, slot, other);
}
// SameFile's "different" answer.
Step OtherFile(int slot, int other) {
    return SameFile(slot, other).Fails(1);
}
Step SetBasic(int slot, std::uint32_t attributes, std::uint64_t writeTime) {
    Step step = OnSlots(Op::SetBasic, slot);
    step.number = attributes;
    step.time = writeTime;
    return step;
}
Step CopyContent(int from, int to) {
    return OnSlots(Op::CopyContent, to, from);
}
Step Flush(int slot) {
    return OnSlots(Op::Flush, slot);
}
// The digest of bytes fed in pieces of piece bytes (0: at once).
Step Sha256Of(std::string bytes, std::uint32_t piece, std::string digest) {
    Step step = OnSlots(Op::Sha256, 0);
    step.bytes = std::move(bytes);
    step.number = piece;
    step.expect.bytes = std::move(digest);
    return step;
}
Step CopyContentHashed(int from, int to, std::string digest) {
    Step step = OnSlots(Op::CopyContentHashed, to, from);
    step.expect.bytes = std::move(digest);
    return step;
}
Step ReadSeal(std::string answer) {
    Step step = OnSlots(Op::ReadSeal, 0);
    step.expect.bytes = std::move(answer);
    return step;
}
Step RenameOver(int file, int folder, std::wstring name) {
    Step step = OnSlots(Op::RenameOver, file, folder);
    step.path = std::move(name);
    return step;
}
Step Delete(int slot) {
    return OnSlots(Op::Delete, slot);
}
// ListIn through the folder in slot, and the names Windows gives.
Step ListIn(int slot, std::wstring pattern, std::string answer) {
    Step step = OnSlots(Op::ListIn, slot);
    step.path = std::move(pattern);
    step.expect.bytes = std::move(answer);
    return step;
}
Step RenameReplacing(int file, int folder, std::wstring name) {
    Step step = OnSlots(Op::RenameReplacing, file, folder);
    step.path = std::move(name);
    return step;
}

// A path call and the answer Windows gives; an empty path is passed empty.
Step Asks(Op op, std::wstring path, std::string answer) {
    Step step = OnPaths(op, std::move(path));
    step.expect.bytes = std::move(answer);
    return step;
}

// ReadFileHead with a caller that takes one chunk only: "stopped" when
// fewer than the file's bytes were handed over.
Step StopsAfterOneChunk(std::wstring path) {
    Step step = Asks(Op::ReadFileHead, std::move(path), "stopped");
    step.number = 1;
    return step;
}

// A line longer than any one read: 300,000 bytes without a line end.
std::string LongLine() {
    std::string line;
    for (int i = 0; line.size() < 300000; ++i) line += "line " + std::to_string(i) + ". ";
    return line;
}

Step Content(std::wstring path, std::string bytes) {
    Step step = OnPaths(Op::Content, std::move(path));
    step.expect.bytes = std::move(bytes);
    return step;
}
Step Present(std::wstring path) {
    Step step = OnPaths(Op::Exists, std::move(path));
    step.expect.bytes = "present";
    return step;
}
Step Missing(std::wstring path) {
    Step step = OnPaths(Op::Exists, std::move(path));
    step.expect.bytes = "missing";
    return step;
}
// The attribute word by path, masked: Wine reports the archive bit on every
// file, so rows look at the bits they are about.
Step AttributesAre(std::wstring path, std::uint32_t mask, std::uint32_t bits) {
    Step step = OnPaths(Op::AttributesAre, std::move(path));
    step.number = mask;
    step.expect.error = bits;
    return step;
}

constexpr OpenMode kFolder = OpenMode::Folder;
constexpr OpenMode kNewFolder = OpenMode::NewFolder;
constexpr OpenMode kRead = OpenMode::Read;
constexpr OpenMode kWrite = OpenMode::Write;
constexpr OpenMode kAttributes = OpenMode::Attributes;
constexpr OpenMode kNewFile = OpenMode::NewFile;
constexpr OpenMode kRemove = OpenMode::Remove;
constexpr OpenMode kExclusive = OpenMode::Exclusive;
constexpr OpenMode kStagingFolder = OpenMode::StagingFolder;
constexpr OpenMode kRemoveFolder = OpenMode::RemoveFolder;
constexpr std::uint32_t kErrorDirNotEmpty = 145;

constexpr std::uint32_t kReadOnlyHidden = kAttrReadOnly | kAttrHidden;
constexpr std::uint32_t kPlainBits = kAttrReadOnly | kAttrHidden | kAttrSystem;
constexpr std::uint32_t kKindBits = kAttrDirectory | kAttrReparsePoint;
constexpr std::uint32_t kJunctionTag = 0xA0000003;
constexpr std::uint32_t kSymlinkTag = 0xA000000C;
constexpr std::uint64_t kSomeTime = 0x01DA000012345670;  // 2023, in 100 ns units

// Bytes no two chunks of a copy share, so a chunk written twice or at the
// wrong place shows.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Why Wine's answer differs from Windows', where it does.
constexpr const char* kWineRenamesReadOnly =
    "Wine replaces a read-only target by a rename, also run unprivileged (Windows refuses with 5)";
constexpr const char* kWineRootWrites =
    "Wine run as root ignores read-only (Windows refuses the write open with 5)";
constexpr const char* kWineRenamesByPath =
    "Wine renames by path, not through the folder handle: the rename fails and the file stays in the "
    "moved folder (Windows renames it into the moved folder)";
constexpr const char* kWineBasicUnchecked =
    "Wine 8 sets basic information through a handle without FILE_WRITE_ATTRIBUTES (Windows refuses with 5)";
constexpr const char* kWineRenameUnchecked =
    "Wine 8 renames through a handle without DELETE access (Windows refuses with 5)";
constexpr const char* kWineLosesDelete =
    "Wine 8 loses a deletion through a handle whose file another program renamed: the moved file stays "
    "(Windows deletes the file the handle is on); the file now at the old name stays, as on Windows";
constexpr const char* kWineNoRenameEx =
    "Wine 8 does not implement FileRenameInformationEx (STATUS_NOT_IMPLEMENTED): nothing is renamed, and the "
    "program takes the classic rename";
constexpr const char* kSimMoveUnshared =
    "the sim's Move (another program's rename) ignores sharing, so it cannot show Windows refusing it with "
    "32";
constexpr const char* kFolderHeld =
    "the folder cannot be renamed while the Folder handle is held (it shares no delete), as on Windows: "
    "there is no swap to follow";

// The rows' registry key; the stage removes it when the row ends.
const std::wstring kRowKey = L"SOFTWARE\\Pagewell Contract";
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;

std::vector<Row> MakeRows() {
    const std::string big = Pattern(600 * 1024 + 7);  // more than two chunks of the Win32 copy
    return {
        // --- Opening by path and relative to a folder handle -------------------
        {"OpenPath opens a folder by its absolute path; Query tells a folder",
         {MakeFolder(L"m"), OpenPath(0, L"m", kFolder),
          Query(0, Want().Attributes(kKindBits, kAttrDirectory).Tag(0).Size(0))}},
        {"OpenPath opens a drive root",
         {OpenPath(0, L"C:\\", kFolder), Query(0, Want().Attributes(kAttrDirectory, kAttrDirectory))}},
        {"OpenPath of a missing name: 2", {OpenPath(0, L"nothing", kFolder).Fails(kErrorFileNotFound)}},
        {"OpenPath below a missing folder: 3",
         {OpenPath(0, L"nothing\\a.pdf", kRead).Fails(kErrorPathNotFound)}},
        {"OpenPath takes an absolute path only: a relative one gives 161",
         {MakeFolder(L"m"), OpenPath(0, L".\\m", kFolder).Fails(161), OpenPath(0, L"C:m", kFolder).Fails(161),
          OpenPath(0, L"\\m", kFolder).Fails(161)}},
        {"OpenPath of a file as a folder: 267",
         {MakeFile(L"a.pdf", "abc"), OpenPath(0, L"a.pdf", kFolder).Fails(kErrorDirectory)}},
        {"OpenPath of a folder as a file: 5",
         {MakeFolder(L"m"), OpenPath(0, L"m", kRead).Fails(kErrorAccessDenied)}},
        {"OpenIn opens a file relative to the folder handle",
         {MakeFile(L"m\\a.pdf", "abc"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"a.pdf", kRead),
          Query(1, Want().Attributes(kKindBits, 0).Tag(0).Links(1).Size(3))}},
        {"OpenIn finds a name in another letter case",
         {MakeFile(L"m\\a.pdf", "abc"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"A.PDF", kRead),
          Query(1, Want().Size(3))}},
        {"OpenIn of a missing name: 2",
         {MakeFolder(L"m"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"a.pdf", kRead).Fails(kErrorFileNotFound)}},
        {"OpenIn of a file as a folder: 267",
         {MakeFile(L"m\\a.pdf", "abc"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"a.pdf", kFolder).Fails(kErrorDirectory)}},
        {"OpenIn of a folder as a file to read, write or remove: 5",
         {MakeFolder(L"m\\sub"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"sub", kRead).Fails(kErrorAccessDenied),
          OpenIn(1, 0, L"sub", kWrite).Fails(kErrorAccessDenied),
          OpenIn(1, 0, L"sub", kRemove).Fails(kErrorAccessDenied)}},
        {"OpenIn takes one name: a separator, a dot name or a stream name gives 123",
         {MakeFile(L"m\\sub\\a.pdf", "abc"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"sub\\a.pdf", kRead).Fails(123), OpenIn(1, 0, L"sub/a.pdf", kRead).Fails(123),
          OpenIn(1, 0, L"..", kFolder).Fails(123), OpenIn(1, 0, L".", kFolder).Fails(123),
          OpenIn(1, 0, L"sub:x", kRead).Fails(123)}},
        {"OpenIn for attributes opens a folder and a file alike",
         {MakeFile(L"m\\sub\\a.pdf", "abc"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"sub", kAttributes),
          Query(1, Want().Attributes(kAttrDirectory, kAttrDirectory)),
          OpenPath(2, L"m\\sub\\a.pdf", kAttributes),
          Query(2, Want().Attributes(kAttrDirectory, 0).Size(3))}},

        // --- Links are opened as themselves (the sim only: Wine 8 makes none) --
        {"a junction opened relative to its folder is the junction: reparse bit and tag",
         {MakeFile(L"t\\a.pdf", "target"), MakeFolder(L"m"), Junction(L"m\\j", L"t"),
          OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"j", kFolder),
          Query(1, Want().Attributes(kKindBits, kKindBits).Tag(kJunctionTag))}},
        {"a junction as the last name of OpenPath is the junction",
         {MakeFile(L"t\\a.pdf", "target"), Junction(L"m\\j", L"t"), OpenPath(0, L"m\\j", kFolder),
          Query(0, Want().Attributes(kKindBits, kKindBits).Tag(kJunctionTag)),
          OpenPath(1, L"m\\j", kAttributes), Query(1, Want().Tag(kJunctionTag))}},
        // Windows: the junction's own folder is empty, so the name is not
        // found there (2); what matters is that the target is not reached.
        {"a name opened relative to a junction's handle does not reach its target",
         {MakeFile(L"t\\a.pdf", "target"), Junction(L"m\\j", L"t"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"j", kFolder), OpenIn(2, 1, L"a.pdf", kRead).FailsSomehow()}},
        {"OpenPath follows a junction before the last name",
         {MakeFile(L"t\\a.pdf", "target"), Junction(L"m\\j", L"t"), OpenPath(0, L"m\\j\\a.pdf", kRead),
          Query(0, Want().Attributes(kAttrReparsePoint, 0).Size(6))}},
        {"a symbolic link to a file opens as the link to read, write or take attributes",
         {MakeFile(L"t\\a.pdf", "target"), MakeFolder(L"m"), FileSymlink(L"m\\l.pdf", L"t\\a.pdf"),
          OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"l.pdf", kRead),
          Query(1, Want().Attributes(kKindBits, kAttrReparsePoint).Tag(kSymlinkTag)),
          OpenIn(2, 0, L"l.pdf", kWrite), Query(2, Want().Tag(kSymlinkTag)),
          OpenIn(3, 0, L"l.pdf", kAttributes), Query(3, Want().Tag(kSymlinkTag))}},
        {"deleting a symbolic link through a Remove handle removes the link, not its target",
         {MakeFile(L"t\\a.pdf", "target"), MakeFolder(L"m"), FileSymlink(L"m\\l.pdf", L"t\\a.pdf"),
          OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"l.pdf", kRemove), Query(1, Want().Tag(kSymlinkTag)),
          Delete(1), Close(1), Missing(L"m\\l.pdf"), Content(L"t\\a.pdf", "target")}},

        // --- The names of a file, read on a handle -----------------------------
        {"a hard-linked file counts two names through either name, and both handles are one file",
         {MakeFile(L"m\\a.pdf", "abc"), HardLink(L"m\\b.pdf", L"m\\a.pdf"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"a.pdf", kRead), OpenIn(2, 0, L"b.pdf", kAttributes),
          Query(1, Want().Links(2).Size(3)), Query(2, Want().Links(2).Size(3)), SameFile(1, 2)}},
        {"a Write handle counts the names too",
         {MakeFile(L"m\\a.pdf", "abc"), HardLink(L"m\\b.pdf", L"m\\a.pdf"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"b.pdf", kWrite), Query(1, Want().Links(2))}},
        {"a file with one name counts 1, and two files are two",
         {MakeFile(L"m\\a.pdf", "abc"), MakeFile(L"m\\b.pdf", "abc"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"a.pdf", kRead), OpenIn(2, 0, L"b.pdf", kRead), Query(1, Want().Links(1)),
          OtherFile(1, 2)}},

        // --- Creating ------------------------------------------------------------
        {"NewFile makes an empty file with the archive bit, its name there at once",
         {MakeFolder(L"m"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"new.pdf", kNewFile),
          Query(1, Want().Attributes(kKindBits | kPlainBits | kAttrArchive, kAttrArchive).Links(1).Size(0)),
          Present(L"m\\new.pdf")}},
        {"a new file made read-only and hidden through its own handle after its copy: the handle still "
         "flushes, the word and time stay; a later open for writing: 5",
         {MakeFile(L"m\\s.pdf", "new"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"s.pdf", kRead),
          OpenIn(2, 0, L"new.pdf", kNewFile), CopyContent(1, 2),
          SetBasic(2, kAttrReadOnly | kAttrHidden, kSomeTime), Flush(2),
          Query(2, Want().Attributes(kPlainBits, kAttrReadOnly | kAttrHidden).WriteTime(kSomeTime)), Close(2),
          Content(L"m\\new.pdf", "new"),
          AttributesAre(L"m\\new.pdf", kPlainBits, kAttrReadOnly | kAttrHidden),
          OpenIn(3, 0, L"new.pdf", kWrite)
              .Fails(kErrorAccessDenied)
              .Otherwise(kReadOnlyIgnored, 0, "root's Wine opens a read-only file for writing")}},
        {"NewFile on an existing file: 183, the file as it was",
         {MakeFile(L"m\\a.pdf", "abc"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"a.pdf", kNewFile).Fails(kErrorAlreadyExists),
          OpenIn(1, 0, L"A.pdf", kNewFile).Fails(kErrorAlreadyExists), Content(L"m\\a.pdf", "abc")}},
        {"NewFile on an existing folder: 183",
         {MakeFolder(L"m\\sub"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"sub", kNewFile).Fails(kErrorAlreadyExists)}},
        {"NewFolder makes a folder, and names are made in it through its handle",
         {MakeFolder(L"m"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"n", kNewFolder),
          Query(1, Want().Attributes(kKindBits, kAttrDirectory)), OpenIn(2, 1, L"x.pdf", kNewFile), Close(2),
          Present(L"m\\n\\x.pdf")}},
        {"NewFolder on an existing folder or file: 183",
         {MakeFile(L"m\\a.pdf", "abc"), MakeFolder(L"m\\sub"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"sub", kNewFolder).Fails(kErrorAlreadyExists),
          OpenIn(1, 0, L"a.pdf", kNewFolder).Fails(kErrorAlreadyExists)}},
        {"NewFolder sets the new folder's own attributes",
         {MakeFolder(L"m"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"n", kNewFolder),
          SetBasic(1, kAttrDirectory | kAttrHidden, 0),
          AttributesAre(L"m\\n", kAttrDirectory | kAttrHidden, kAttrDirectory | kAttrHidden)}},

        // --- The hash and the seal -------------------------------------------------
        // FIPS 180-2's vectors and the empty string, at once and in pieces
        // (one byte, and pieces that straddle SHA-256's 64-byte blocks).
        {"SHA-256 of the standard vectors, at once and fed in pieces",
         {Sha256Of("", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
          Sha256Of("abc", 0, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
          Sha256Of("abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
          Sha256Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 0,
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"),
          Sha256Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7,
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"),
          Sha256Of(std::string(1000000, 'a'), 0,
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"),
          Sha256Of(std::string(1000000, 'a'), 100003,
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0")}},
        // A million a's: many chunks of the Win32 copy, each hashed as read.
        {"CopyContentHashed copies the file whole and hashes exactly what it copied",
         {MakeFile(L"m\\s.pdf", std::string(1000000, 'a')), MakeFile(L"m\\a.pdf", "old and longer"),
          MakeFile(L"m\\e.pdf", ""), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"s.pdf", kRead),
          OpenIn(2, 0, L"a.pdf", kWrite),
          CopyContentHashed(1, 2, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"),
          Query(2, Want().Size(1000000)), Close(2), Content(L"m\\a.pdf", std::string(1000000, 'a')),
          OpenIn(3, 0, L"e.pdf", kRead), OpenIn(4, 0, L"t.tmp", kNewFile),
          CopyContentHashed(3, 4, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
          Close(4), Content(L"m\\t.tmp", "")}},
        {"CopyContentHashed needs read access on the source, as CopyContent: 5",
         {MakeFile(L"m\\s.pdf", "new"), MakeFile(L"m\\a.pdf", "old"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"s.pdf", kAttributes), OpenIn(2, 0, L"a.pdf", kWrite),
          CopyContentHashed(1, 2, "error 5"), Close(2), Content(L"m\\a.pdf", "old")}},
        {"ReadSeal gives the program's own seal resource, byte for byte", {ReadSeal(kContractSeal)}},

        // --- Copying the content --------------------------------------------------
        {"CopyContent over a longer file cuts it where the source ends",
         {MakeFile(L"m\\s.pdf", "new"), MakeFile(L"m\\a.pdf", "old and much longer"),
          OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"s.pdf", kRead), OpenIn(2, 0, L"a.pdf", kWrite),
          CopyContent(1, 2), Query(2, Want().Size(3)), Close(2), Content(L"m\\a.pdf", "new")}},
        {"CopyContent over a shorter file extends it",
         {MakeFile(L"m\\s.pdf", "the new and longer content"), MakeFile(L"m\\a.pdf", "old"),
          OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"s.pdf", kRead), OpenIn(2, 0, L"a.pdf", kWrite),
          CopyContent(1, 2), Close(2), Content(L"m\\a.pdf", "the new and longer content")}},
        {"CopyContent from an empty file empties the target",
         {MakeFile(L"m\\s.pdf", ""), MakeFile(L"m\\a.pdf", "old"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"s.pdf", kRead), OpenIn(2, 0, L"a.pdf", kWrite), CopyContent(1, 2), Close(2),
          Content(L"m\\a.pdf", "")}},
        {"CopyContent of a file of several chunks arrives whole",
         {MakeFile(L"m\\s.pdf", big), MakeFile(L"m\\a.pdf", "x"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"s.pdf", kRead), OpenIn(2, 0, L"a.pdf", kWrite), CopyContent(1, 2),
          Query(2, Want().Size(big.size())), Close(2), Content(L"m\\a.pdf", big)}},
        {"CopyContent into a new file; a second copy writes it again from the start",
         {MakeFile(L"m\\s.pdf", "new"), MakeFolder(L"m"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"s.pdf", kRead), OpenIn(2, 0, L"t.tmp", kNewFile), CopyContent(1, 2),
          CopyContent(1, 2), Close(2), Content(L"m\\t.tmp", "new")}},
        {"CopyContent needs read access on the source and write access on the target: 5",
         {MakeFile(L"m\\s.pdf", "new"), MakeFile(L"m\\a.pdf", "old"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"s.pdf", kWrite), OpenIn(2, 0, L"a.pdf", kWrite),
          CopyContent(1, 2).Fails(kErrorAccessDenied), OpenIn(3, 0, L"s.pdf", kRead),
          OpenIn(4, 0, L"a.pdf", kRead), CopyContent(3, 4).Fails(kErrorAccessDenied), Close(2),
          Content(L"m\\a.pdf", "old")}},

        // --- Attributes and times through a handle ------------------------------
        {"SetBasic sets the attribute word and the write time; Query reads them back",
         {MakeFile(L"m\\a.pdf", "abc"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"a.pdf", kAttributes),
          SetBasic(1, kReadOnlyHidden, kSomeTime),
          Query(1, Want().Attributes(kPlainBits, kReadOnlyHidden).WriteTime(kSomeTime)),
          AttributesAre(L"m\\a.pdf", kPlainBits, kReadOnlyHidden)}},
        {"SetBasic with 0 leaves the word as it is; the normal word clears it",
         {MakeFile(L"m\\a.pdf", "abc", kReadOnlyHidden | kAttrArchive), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"a.pdf", kAttributes), SetBasic(1, 0, 0),
          AttributesAre(L"m\\a.pdf", kPlainBits, kReadOnlyHidden), SetBasic(1, kAttrNormal, 0),
          AttributesAre(L"m\\a.pdf", kPlainBits, 0)}},
        {"SetBasic after the last write keeps its time",
         {MakeFile(L"m\\s.pdf", "new"), MakeFile(L"m\\a.pdf", "old"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"s.pdf", kRead), OpenIn(2, 0, L"a.pdf", kWrite), CopyContent(1, 2),
          SetBasic(2, kAttrHidden, kSomeTime),
          Query(2, Want().Attributes(kPlainBits, kAttrHidden).WriteTime(kSomeTime)), Close(2),
          OpenIn(3, 0, L"a.pdf", kAttributes), Query(3, Want().WriteTime(kSomeTime))}},
        {"SetBasic through the other handles that may write attributes: Write (the time too) and Remove; "
         "through a Folder handle, which may only read them: 5",
         {MakeFile(L"m\\a.pdf", "abc"), MakeFolder(L"m\\f"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"a.pdf", kWrite), SetBasic(1, kAttrHidden, kSomeTime),
          Query(1, Want().Attributes(kPlainBits, kAttrHidden).WriteTime(kSomeTime)), Close(1),
          OpenIn(2, 0, L"a.pdf", kRemove), SetBasic(2, kAttrNormal, 0),
          AttributesAre(L"m\\a.pdf", kPlainBits, 0), OpenIn(3, 0, L"f", kFolder),
          SetBasic(3, kAttrHidden, 0).Fails(kErrorAccessDenied).Otherwise(kWine, 0, kWineBasicUnchecked),
          AttributesAre(L"m\\f", kAttrHidden, 0).Otherwise(kWine, kAttrHidden, kWineBasicUnchecked)}},
        {"SetBasic through a Read handle: 5",
         {MakeFile(L"m\\a.pdf", "abc"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"a.pdf", kRead),
          SetBasic(1, kAttrHidden, 0).Fails(kErrorAccessDenied).Otherwise(kWine, 0, kWineBasicUnchecked),
          AttributesAre(L"m\\a.pdf", kPlainBits, 0).Otherwise(kWine, kAttrHidden, kWineBasicUnchecked)}},

        // --- Renaming over -----------------------------------------------------------
        {"RenameOver replaces the file at the name in one step",
         {MakeFile(L"m\\a.pdf", "old"), MakeFile(L"m\\s.pdf", "new"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"s.pdf", kRead), OpenIn(2, 0, L"t.tmp", kNewFile), CopyContent(1, 2),
          RenameOver(2, 0, L"a.pdf"), Close(2), Content(L"m\\a.pdf", "new"), Missing(L"m\\t.tmp")}},
        {"RenameOver to a free name",
         {MakeFolder(L"m"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"t.tmp", kNewFile),
          RenameOver(1, 0, L"a.pdf"), Close(1), Present(L"m\\a.pdf"), Missing(L"m\\t.tmp")}},
        {"RenameOver through a Remove handle moves an existing file into another folder",
         {MakeFile(L"m\\a.pdf", "abc"), MakeFolder(L"n"), OpenPath(0, L"m", kFolder),
          OpenPath(1, L"n", kFolder), OpenIn(2, 0, L"a.pdf", kRemove), RenameOver(2, 1, L"b.pdf"), Close(2),
          Content(L"n\\b.pdf", "abc"), Missing(L"m\\a.pdf")}},
        {"RenameOver renames a read-only file through its Remove handle: the bit refuses its replacement, "
         "not "
         "its own move",
         {MakeFile(L"m\\ro.pdf", "ro", kAttrReadOnly | kAttrArchive), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"ro.pdf", kRemove), RenameOver(1, 0, L"renamed.pdf"), Close(1),
          Content(L"m\\renamed.pdf", "ro"), Missing(L"m\\ro.pdf"),
          AttributesAre(L"m\\renamed.pdf", kAttrReadOnly, kAttrReadOnly)}},
        {"RenameOver refuses a read-only target: 5, both as they were",
         {MakeFile(L"m\\a.pdf", "old", kAttrReadOnly | kAttrArchive), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"t.tmp", kNewFile),
          RenameOver(1, 0, L"a.pdf").Fails(kErrorAccessDenied).Otherwise(kWine, 0, kWineRenamesReadOnly),
          Close(1), Content(L"m\\a.pdf", "old").OtherwiseBytes(kWine, "", kWineRenamesReadOnly),
          Present(L"m\\t.tmp").OtherwiseBytes(kWine, "missing", kWineRenamesReadOnly)}},
        {"RenameOver refuses a target another program holds open sharing nothing: 5 (or 32)",
         {MakeFile(L"m\\a.pdf", "old"), OpenPath(0, L"m", kFolder), Hold(L"m\\a.pdf", Share::None),
          OpenIn(1, 0, L"t.tmp", kNewFile),
          RenameOver(1, 0, L"a.pdf").FailsWithEither(kErrorAccessDenied, kErrorSharingViolation), Close(1),
          Present(L"m\\t.tmp")}},
        {"RenameOver refuses a target another program holds open sharing read and write: 5 (or 32)",
         {MakeFile(L"m\\a.pdf", "old"), OpenPath(0, L"m", kFolder), Hold(L"m\\a.pdf", Share::ReadWrite),
          OpenIn(1, 0, L"t.tmp", kNewFile),
          RenameOver(1, 0, L"a.pdf").FailsWithEither(kErrorAccessDenied, kErrorSharingViolation), Close(1),
          Content(L"m\\a.pdf", "old"), Present(L"m\\t.tmp")}},
        {"RenameOver refuses a target that a handle of this process holds, one for its attributes alone "
         "too: 5 (or 32)",
         {MakeFile(L"m\\a.pdf", "old"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"a.pdf", kAttributes),
          OpenIn(2, 0, L"t.tmp", kNewFile),
          RenameOver(2, 0, L"a.pdf").FailsWithEither(kErrorAccessDenied, kErrorSharingViolation), Close(1),
          OpenIn(3, 0, L"a.pdf", kRead),
          RenameOver(2, 0, L"a.pdf").FailsWithEither(kErrorAccessDenied, kErrorSharingViolation), Close(3),
          RenameOver(2, 0, L"a.pdf"), Close(2), Missing(L"m\\t.tmp")}},
        {"RenameOver over a hard-linked name replaces that name only; the other keeps its content",
         {MakeFile(L"m\\a.pdf", "old"), HardLink(L"m\\b.pdf", L"m\\a.pdf"), MakeFile(L"m\\s.pdf", "new"),
          OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"s.pdf", kRead), OpenIn(2, 0, L"t.tmp", kNewFile),
          CopyContent(1, 2), RenameOver(2, 0, L"a.pdf"), Close(2), Content(L"m\\a.pdf", "new"),
          Content(L"m\\b.pdf", "old"), OpenIn(3, 0, L"b.pdf", kAttributes), Query(3, Want().Links(1))}},
        {"RenameOver onto a folder's name: 5",
         {MakeFolder(L"m\\sub"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"t.tmp", kNewFile),
          RenameOver(1, 0, L"sub").Fails(kErrorAccessDenied), Close(1), Present(L"m\\t.tmp")}},
        {"RenameOver through a handle without delete access (Write): 5",
         {MakeFile(L"m\\s.pdf", "abc"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"s.pdf", kWrite),
          RenameOver(1, 0, L"a.pdf").Fails(kErrorAccessDenied).Otherwise(kWine, 0, kWineRenameUnchecked),
          Close(1), Present(L"m\\s.pdf").OtherwiseBytes(kWine, "missing", kWineRenameUnchecked),
          Missing(L"m\\a.pdf").OtherwiseBytes(kWine, "present", kWineRenameUnchecked)}},

        // --- The replacing rename: POSIX semantics, read-only ignored -------------------
        {"RenameReplacing replaces the file at the name in one step",
         {MakeFile(L"m\\a.pdf", "old"), MakeFile(L"m\\s.pdf", "new"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"s.pdf", kRead), OpenIn(2, 0, L"t.tmp", kNewFile), CopyContent(1, 2),
          RenameReplacing(2, 0, L"a.pdf").Otherwise(kWine, kErrorNotSupported, kWineNoRenameEx), Close(2),
          Content(L"m\\a.pdf", "new").OtherwiseBytes(kWine, "old", kWineNoRenameEx),
          Missing(L"m\\t.tmp").OtherwiseBytes(kWine, "present", kWineNoRenameEx)}},
        {"RenameReplacing replaces a read-only file; the result has the new file's word",
         {MakeFile(L"m\\a.pdf", "old", kAttrReadOnly | kAttrArchive), MakeFile(L"m\\s.pdf", "new"),
          OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"s.pdf", kRead), OpenIn(2, 0, L"t.tmp", kNewFile),
          CopyContent(1, 2),
          RenameReplacing(2, 0, L"a.pdf").Otherwise(kWine, kErrorNotSupported, kWineNoRenameEx), Close(2),
          Content(L"m\\a.pdf", "new").OtherwiseBytes(kWine, "old", kWineNoRenameEx),
          AttributesAre(L"m\\a.pdf", kAttrReadOnly, 0).Otherwise(kWine, kAttrReadOnly, kWineNoRenameEx)}},
        {"RenameReplacing replaces a file another program reads sharing read, write and delete",
         {MakeFile(L"m\\a.pdf", "old"), OpenPath(0, L"m", kFolder), Hold(L"m\\a.pdf", Share::ReadSharingAll),
          OpenIn(1, 0, L"t.tmp", kNewFile),
          RenameReplacing(1, 0, L"a.pdf").Otherwise(kWine, kErrorNotSupported, kWineNoRenameEx), Close(1),
          Content(L"m\\a.pdf", "").OtherwiseBytes(kWine, "old", kWineNoRenameEx)}},
        {"RenameReplacing replaces a file another program holds for its attributes only",
         {MakeFile(L"m\\a.pdf", "old"), OpenPath(0, L"m", kFolder), Hold(L"m\\a.pdf", Share::AttributesOnly),
          OpenIn(1, 0, L"t.tmp", kNewFile),
          RenameReplacing(1, 0, L"a.pdf").Otherwise(kWine, kErrorNotSupported, kWineNoRenameEx), Close(1),
          Content(L"m\\a.pdf", "").OtherwiseBytes(kWine, "old", kWineNoRenameEx)}},
        {"RenameReplacing refuses a file another program reads sharing read only: 32 (or 5), both as they "
         "were",
         {MakeFile(L"m\\a.pdf", "old"), OpenPath(0, L"m", kFolder), Hold(L"m\\a.pdf", Share::ReadSharingRead),
          OpenIn(1, 0, L"t.tmp", kNewFile),
          RenameReplacing(1, 0, L"a.pdf")
              .FailsWithEither(kErrorSharingViolation, kErrorAccessDenied)
              .Otherwise(kWine, kErrorNotSupported, kWineNoRenameEx),
          Close(1), Content(L"m\\a.pdf", "old"), Present(L"m\\t.tmp")}},
        {"RenameReplacing onto a folder's name: 5 (or 183), the folder as it was",
         {MakeFolder(L"m\\sub"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"t.tmp", kNewFile),
          RenameReplacing(1, 0, L"sub")
              .FailsWithEither(kErrorAccessDenied, kErrorAlreadyExists)
              .Otherwise(kWine, kErrorNotSupported, kWineNoRenameEx),
          Close(1), Present(L"m\\t.tmp"), Present(L"m\\sub\\")}},
        {"the classic RenameOver under a holder of the attributes alone: 5 (or 32), the old file as it was",
         {MakeFile(L"m\\a.pdf", "old"), OpenPath(0, L"m", kFolder), Hold(L"m\\a.pdf", Share::AttributesOnly),
          OpenIn(1, 0, L"t.tmp", kNewFile),
          RenameOver(1, 0, L"a.pdf").FailsWithEither(kErrorAccessDenied, kErrorSharingViolation), Close(1),
          Content(L"m\\a.pdf", "old")}},

        // --- Telling a holder from other refusals ---------------------------------------
        {"an Exclusive open meets every holder that reads or writes, whatever it shares: 32",
         {MakeFile(L"m\\a.pdf", "old"), MakeFile(L"m\\b.pdf", "old"), MakeFile(L"m\\c.pdf", "old"),
          OpenPath(0, L"m", kFolder), Hold(L"m\\a.pdf", Share::ReadSharingAll),
          Hold(L"m\\b.pdf", Share::None), Hold(L"m\\c.pdf", Share::ReadWrite),
          OpenIn(1, 0, L"a.pdf", kExclusive).Fails(kErrorSharingViolation),
          OpenIn(1, 0, L"b.pdf", kExclusive).Fails(kErrorSharingViolation),
          OpenIn(1, 0, L"c.pdf", kExclusive).Fails(kErrorSharingViolation)}},
        {"an Exclusive open answers beside a holder of the attributes alone, and on a read-only file",
         {MakeFile(L"m\\a.pdf", "old"), MakeFile(L"m\\r.pdf", "old", kAttrReadOnly | kAttrArchive),
          OpenPath(0, L"m", kFolder), Hold(L"m\\a.pdf", Share::AttributesOnly),
          OpenIn(1, 0, L"a.pdf", kExclusive), Close(1), OpenIn(2, 0, L"r.pdf", kExclusive), Close(2),
          Content(L"m\\a.pdf", "old"), Content(L"m\\r.pdf", "old")}},
        {"a Remove open meets a holder that shares no delete (32), not one that shares it",
         {MakeFile(L"m\\a.pdf", "old"), MakeFile(L"m\\b.pdf", "old"), OpenPath(0, L"m", kFolder),
          Hold(L"m\\a.pdf", Share::ReadSharingAll), Hold(L"m\\b.pdf", Share::ReadSharingRead),
          OpenIn(1, 0, L"a.pdf", kRemove), Close(1),
          OpenIn(2, 0, L"b.pdf", kRemove).Fails(kErrorSharingViolation)}},

        // --- A staging folder ---------------------------------------------------------
        {"a StagingFolder is made, refuses a Delete while it holds a file (145), and goes once emptied",
         {MakeFolder(L"m"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"st", kStagingFolder),
          OpenIn(2, 1, L"t.tmp", kNewFile), Delete(1).FailsWithEither(kErrorDirNotEmpty, kErrorAccessDenied),
          RenameOver(2, 0, L"a.pdf"), Close(2), Present(L"m\\a.pdf"), Delete(1), Present(L"m\\st\\"),
          Close(1), Missing(L"m\\st")}},
        {"a StagingFolder at a name that exists: 183",
         {MakeFolder(L"m\\st"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"st", kStagingFolder).Fails(kErrorAlreadyExists)}},
        {"a RemoveFolder open lists an existing folder and deletes it once emptied; a file at the name: 267",
         {MakeFile(L"m\\st\\t.tmp", "x"), MakeFile(L"m\\f.tmp", "x"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"f.tmp", kRemoveFolder).Fails(kErrorDirectory), OpenIn(1, 0, L"st", kRemoveFolder),
          ListIn(1, L"*", "t.tmp"), OpenIn(2, 1, L"t.tmp", kRemove), Delete(2), Close(2), Delete(1), Close(1),
          Missing(L"m\\st")}},
        {"the classic RenameOver under a holder sharing read, write and delete: 5 (or 32)",
         {MakeFile(L"m\\a.pdf", "old"), OpenPath(0, L"m", kFolder), Hold(L"m\\a.pdf", Share::ReadSharingAll),
          OpenIn(1, 0, L"t.tmp", kNewFile),
          RenameOver(1, 0, L"a.pdf").FailsWithEither(kErrorAccessDenied, kErrorSharingViolation), Close(1),
          Content(L"m\\a.pdf", "old")}},

        // --- The exclusive create --------------------------------------------------------
        {"NewFile at a hard link's name: 183, neither name nor its file changed",
         {MakeFile(L"m\\a.pdf", "abc", kAttrReadOnly | kAttrArchive), HardLink(L"m\\t.tmp", L"m\\a.pdf"),
          OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"t.tmp", kNewFile).Fails(kErrorAlreadyExists),
          Content(L"m\\t.tmp", "abc"), AttributesAre(L"m\\a.pdf", kAttrReadOnly, kAttrReadOnly)}},

        // --- Sharing ---------------------------------------------------------------------
        {"a file another program holds sharing nothing: Read, Write and Remove opens give 32, an Attributes "
         "open answers",
         {MakeFile(L"m\\a.pdf", "abc"), OpenPath(0, L"m", kFolder), Hold(L"m\\a.pdf", Share::None),
          OpenIn(1, 0, L"a.pdf", kWrite).Fails(kErrorSharingViolation),
          OpenIn(1, 0, L"a.pdf", kRead).Fails(kErrorSharingViolation),
          OpenIn(1, 0, L"a.pdf", kRemove).Fails(kErrorSharingViolation), OpenIn(1, 0, L"a.pdf", kAttributes),
          Query(1, Want().Links(1).Size(3))}},
        {"a file another program holds sharing read and write: Read and Write open, Remove gives 32",
         {MakeFile(L"m\\a.pdf", "abc"), OpenPath(0, L"m", kFolder), Hold(L"m\\a.pdf", Share::ReadWrite),
          OpenIn(1, 0, L"a.pdf", kRead), OpenIn(2, 0, L"a.pdf", kWrite),
          OpenIn(3, 0, L"a.pdf", kRemove).Fails(kErrorSharingViolation)}},
        {"a Read handle shares read and write: a second Read and a Write open, and a Read beside the Write",
         {MakeFile(L"m\\a.pdf", "abc"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"a.pdf", kRead),
          OpenIn(2, 0, L"a.pdf", kRead), OpenIn(3, 0, L"a.pdf", kWrite), OpenIn(4, 0, L"a.pdf", kRead)}},
        {"a Remove handle meets every open that shares no delete: Read and Write give 32, a second Remove "
         "and "
         "an Attributes open go through; a Read handle refuses a Remove open; closing lets go",
         {MakeFile(L"m\\a.pdf", "abc"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"a.pdf", kRemove),
          OpenIn(2, 0, L"a.pdf", kRead).Fails(kErrorSharingViolation),
          OpenIn(2, 0, L"a.pdf", kWrite).Fails(kErrorSharingViolation), OpenIn(2, 0, L"a.pdf", kRemove),
          OpenIn(3, 0, L"a.pdf", kAttributes), Close(1), Close(2), OpenIn(4, 0, L"a.pdf", kRead),
          OpenIn(5, 0, L"a.pdf", kRemove).Fails(kErrorSharingViolation), OpenIn(1, 0, L"a.pdf", kWrite),
          Close(4), Close(1), OpenIn(5, 0, L"a.pdf", kRemove)}},
        {"sharing holds through every name of a file: a Write handle on one refuses a Remove open of the "
         "other "
         "(32), and lets a Read and an Attributes open of it in",
         {MakeFile(L"m\\a.pdf", "abc"), HardLink(L"m\\b.pdf", L"m\\a.pdf"), OpenPath(0, L"m\\a.pdf", kWrite),
          OpenPath(1, L"m\\b.pdf", kRemove).Fails(kErrorSharingViolation), OpenPath(2, L"m\\b.pdf", kRead),
          OpenPath(3, L"m\\b.pdf", kAttributes)}},
        {"a new file's handle shares no delete: no reader comes in (32) while it is open; its folder held, "
         "the "
         "folder still opens for its attributes",
         {MakeFolder(L"m"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"new.pdf", kNewFile),
          OpenIn(2, 0, L"new.pdf", kRead).Fails(kErrorSharingViolation), OpenPath(3, L"m", kAttributes),
          Close(1), OpenIn(2, 0, L"new.pdf", kRemove)}},
        {"a Write handle shares no delete: a Remove open gives 32",
         {MakeFile(L"m\\a.pdf", "abc"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"a.pdf", kWrite),
          OpenIn(2, 0, L"a.pdf", kRemove).Fails(kErrorSharingViolation)}},
        {"a file held by a Write handle cannot be renamed by another program: 32",
         {MakeFile(L"m\\a.pdf", "abc"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"a.pdf", kWrite),
          Move(L"m\\a.pdf", L"m\\b.pdf")
              .Fails(kErrorSharingViolation)
              .SkipRowOn(kMoveIgnoresSharing, kSimMoveUnshared),
          Present(L"m\\a.pdf")}},
        {"an Attributes handle shares everything: a Remove open and a Delete go through",
         {MakeFile(L"m\\a.pdf", "abc"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"a.pdf", kAttributes),
          OpenIn(2, 0, L"a.pdf", kRemove), Delete(2), Close(2), Close(1), Missing(L"m\\a.pdf")}},
        {"a held Folder handle refuses a rename of its folder: 32 (it shares no delete)",
         {MakeFile(L"m\\a.pdf", "abc"), OpenPath(0, L"m", kFolder),
          Move(L"m", L"moved").Fails(kErrorSharingViolation).SkipRowOn(kMoveIgnoresSharing, kSimMoveUnshared),
          Present(L"m\\a.pdf"), Missing(L"moved")}},

        // --- Deleting ---------------------------------------------------------------------
        {"Delete through a Remove handle: the name goes when the handle closes",
         {MakeFile(L"m\\a.pdf", "abc"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"a.pdf", kRemove),
          Delete(1), Present(L"m\\a.pdf"), Close(1), Missing(L"m\\a.pdf")}},
        {"Delete through a NewFile handle takes the new file back",
         {MakeFolder(L"m"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"t.tmp", kNewFile), Delete(1), Close(1),
          Missing(L"m\\t.tmp")}},
        {"Delete of a read-only file: 5; cleared through the Remove handle, it goes",
         {MakeFile(L"m\\a.pdf", "abc", kAttrReadOnly | kAttrArchive), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"a.pdf", kRemove), Delete(1).Fails(kErrorAccessDenied), SetBasic(1, kAttrNormal, 0),
          Delete(1), Close(1), Missing(L"m\\a.pdf")}},
        {"Delete through a handle without delete access (Read): 5",
         {MakeFile(L"m\\a.pdf", "abc"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"a.pdf", kRead),
          Delete(1).Fails(kErrorAccessDenied), Close(1), Present(L"m\\a.pdf")}},

        // --- Flushing -------------------------------------------------------------------------
        {"Flush works through Write and NewFile handles, gives 5 through Attributes and Read handles",
         {MakeFile(L"m\\a.pdf", "abc"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"a.pdf", kWrite), Flush(1),
          OpenIn(2, 0, L"t.tmp", kNewFile), Flush(2), OpenIn(3, 0, L"a.pdf", kAttributes),
          Flush(3).Fails(kErrorAccessDenied), OpenIn(4, 0, L"a.pdf", kRead),
          Flush(4).Fails(kErrorAccessDenied)}},

        // --- Read-only, checked when a file is opened -----------------------------------------
        {"a Write open of a read-only file: 5",
         {MakeFile(L"m\\a.pdf", "abc", kAttrReadOnly | kAttrArchive), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"a.pdf", kWrite)
              .Fails(kErrorAccessDenied)
              .Otherwise(kReadOnlyIgnored, 0, kWineRootWrites)}},
        {"a Write handle opened before the read-only bit was set writes on",
         {MakeFile(L"m\\s.pdf", "new"), MakeFile(L"m\\a.pdf", "old"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"s.pdf", kRead), OpenIn(2, 0, L"a.pdf", kWrite),
          SetAttributes(L"m\\a.pdf", kAttrReadOnly | kAttrArchive), CopyContent(1, 2), Flush(2), Close(2),
          Content(L"m\\a.pdf", "new"), AttributesAre(L"m\\a.pdf", kPlainBits, kAttrReadOnly)}},
        {"an Attributes open of a read-only file works and clears the bit",
         {MakeFile(L"m\\a.pdf", "abc", kReadOnlyHidden | kAttrArchive), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"a.pdf", kAttributes), SetBasic(1, kAttrNormal, 0),
          AttributesAre(L"m\\a.pdf", kPlainBits, 0)}},

        // --- A handle follows what it was opened on ---------------------------------------------
        {"a Folder handle follows its folder renamed away: relative opens and creates reach the moved folder",
         {MakeFile(L"m\\a.pdf", "orig"), OpenPath(0, L"m", kFolder),
          Move(L"m", L"moved").SkipRowIfFails(kFolderHeld), MakeFile(L"m\\a.pdf", "impostor"),
          OpenIn(1, 0, L"a.pdf", kRead), Query(1, Want().Size(4)), OpenIn(2, 0, L"b.pdf", kNewFile), Close(2),
          Present(L"moved\\b.pdf"), Missing(L"m\\b.pdf")}},
        {"RenameOver through a Folder handle whose folder was renamed away lands in the moved folder",
         {MakeFile(L"m\\a.pdf", "orig"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"t.tmp", kNewFile),
          Move(L"m", L"moved").SkipRowIfFails(kFolderHeld), MakeFile(L"m\\a.pdf", "impostor"),
          RenameOver(1, 0, L"a.pdf").OtherwiseFails(kWine, kWineRenamesByPath), Close(1),
          Content(L"m\\a.pdf", "impostor"),
          Content(L"moved\\a.pdf", "").OtherwiseBytes(kWine, "orig", kWineRenamesByPath)}},
        {"a Remove handle follows its file renamed away: Delete removes the moved file, not the one now at "
         "its name",
         {MakeFile(L"m\\a.pdf", "orig"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"a.pdf", kRemove),
          Move(L"m\\a.pdf", L"m\\moved.pdf"), MakeFile(L"m\\a.pdf", "impostor"), Query(1, Want().Size(4)),
          Delete(1), Close(1), Missing(L"m\\moved.pdf").OtherwiseBytes(kWine, "present", kWineLosesDelete),
          Content(L"m\\a.pdf", "impostor")}},
        {"an Attributes handle follows its file renamed away: SetBasic reaches the moved file",
         {MakeFile(L"m\\a.pdf", "orig"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"a.pdf", kAttributes),
          Move(L"m\\a.pdf", L"m\\moved.pdf"), MakeFile(L"m\\a.pdf", "impostor"), SetBasic(1, kAttrHidden, 0),
          AttributesAre(L"m\\moved.pdf", kPlainBits, kAttrHidden),
          AttributesAre(L"m\\a.pdf", kPlainBits, 0)}},

        // --- Listing a held folder ------------------------------------------------------
        {"ListIn lists the entries of a held folder that match, folders marked, without the dot entries",
         {MakeFile(L"m\\a.pdf", "x"), MakeFile(L"m\\B.PDF", "x"), MakeFile(L"m\\c.txt", "x"),
          MakeFolder(L"m\\sub"), MakeFolder(L"m\\old.pdf"), OpenPath(0, L"m", kFolder),
          ListIn(0, L"*.pdf", "B.PDF a.pdf old.pdf/"), OpenPath(1, L"m", kFolder),
          ListIn(1, L"*", "B.PDF a.pdf c.txt old.pdf/ sub/"), OpenPath(2, L"m", kFolder),
          ListIn(2, L"*.doc", "none"), OpenPath(3, L"m\\sub", kFolder), ListIn(3, L"*", "none")}},
        {"ListIn through a folder opened relative to another lists that folder",
         {MakeFile(L"m\\sub\\a.pdf", "x"), MakeFile(L"m\\b.pdf", "x"), OpenPath(0, L"m", kFolder),
          OpenIn(1, 0, L"sub", kFolder), ListIn(1, L"*.pdf", "a.pdf")}},
        {"ListIn matches a name by its 8.3 short name, as FindFiles does: \"*.pdf\" finds Guide.pdfx, "
         "Setup.pdf~ and Notes.pdf_old, not x.pdf.bak",
         {MakeFile(L"m\\a.pdf", "x"), MakeFile(L"m\\Guide.pdfx", "x"), MakeFile(L"m\\Setup.pdf~", "x"),
          MakeFile(L"m\\Notes.pdf_old", "x"), MakeFile(L"m\\Guide.PDFA", "x"), MakeFile(L"m\\x.pdf.bak", "x"),
          MakeFile(L"m\\longname.pdf.old", "x"), MakeFile(L"m\\short.pdx", "x"), OpenPath(0, L"m", kFolder),
          ListIn(0, L"*.pdf", "Guide.PDFA Guide.pdfx Notes.pdf_old Setup.pdf~ a.pdf"),
          Asks(Op::FindFiles, L"m\\*.pdf", "Guide.PDFA Guide.pdfx Notes.pdf_old Setup.pdf~ a.pdf")}},
        {"ListIn follows its folder renamed away: it lists the moved folder, not the one now at its name",
         {MakeFile(L"m\\a.pdf", "orig"), OpenPath(0, L"m", kFolder),
          Move(L"m", L"moved").SkipRowIfFails(kFolderHeld), MakeFile(L"m\\impostor.pdf", "impostor"),
          ListIn(0, L"*.pdf", "a.pdf")}},
        {"ListIn through a handle that may not list the folder (Attributes): 5",
         {MakeFile(L"m\\a.pdf", "x"), OpenPath(0, L"m", kAttributes), ListIn(0, L"*", "error 5")}},
        {"ListIn through a junction's own handle does not list its target",
         {MakeFile(L"t\\a.pdf", "target"), Junction(L"m\\j", L"t"), OpenPath(0, L"m", kFolder),
          ListIn(0, L"*", "j/ tag 0xA0000003"), OpenIn(1, 0, L"j", kFolder), ListIn(1, L"*", "none")}},

        // --- The path calls ---------------------------------------------------------
        {"FileExists: a file, a folder with its backslash; not a missing file, not the empty path",
         {MakeFile(L"source.pdf", "new"), MakeFolder(L"sub"), Asks(Op::FileExists, L"source.pdf", "true"),
          Asks(Op::FileExists, L"sub\\", "true"), Asks(Op::FileExists, L"missing.pdf", "false"),
          Asks(Op::FileExists, L"", "false")}},
        {"GetStatus reads the attribute byte of a file, of a file held open and of a folder; false when "
         "missing or through a path of 260+ characters",
         {MakeFile(L"plain.pdf", "x"), MakeFile(L"hidden.pdf", "x", kReadOnlyHidden | kAttrArchive),
          MakeFile(L"locked.pdf", "x"), Hold(L"locked.pdf", Share::None), MakeFolder(L"sub"),
          Asks(Op::GetStatus, L"plain.pdf", "0x20"), Asks(Op::GetStatus, L"hidden.pdf", "0x23"),
          Asks(Op::GetStatus, L"locked.pdf", "0x20"), Asks(Op::GetStatus, L"sub", "0x10"),
          Asks(Op::GetStatus, L"missing.pdf", "false"),
          Asks(Op::GetStatus, L"plain.pdf", "false").ThroughALongPath()}},
        {"GetLinkStatus reads the byte, the tag and the names of the entry itself, also of a file held open; "
         "false where GetStatus is",
         {MakeFile(L"single.pdf", "x"), MakeFile(L"linked.pdf", "x", kAttrReadOnly | kAttrArchive),
          HardLink(L"second name.pdf", L"linked.pdf"), MakeFile(L"held.pdf", "x"),
          Hold(L"held.pdf", Share::None), MakeFolder(L"sub"),
          Asks(Op::GetLinkStatus, L"single.pdf", "0x20 tag 0x00 names 1"),
          Asks(Op::GetLinkStatus, L"linked.pdf", "0x21 tag 0x00 names 2"),
          Asks(Op::GetLinkStatus, L"second name.pdf", "0x21 tag 0x00 names 2"),
          Asks(Op::GetLinkStatus, L"held.pdf", "0x20 tag 0x00 names 1"),
          Asks(Op::GetLinkStatus, L"sub", "0x10 tag 0x00"),
          Asks(Op::GetLinkStatus, L"sub\\", "0x10 tag 0x00"),
          Asks(Op::GetLinkStatus, L"missing.pdf", "false"),
          Asks(Op::GetLinkStatus, L"single.pdf", "false").ThroughALongPath()}},
        {"FindFiles matches the last name's wildcards, lists the dot entries with *.*, marks folders, and "
         "finds "
         "nothing in a missing folder or through a pattern of 260+ characters",
         {MakeFolder(L"find\\old.pdf"), MakeFile(L"find\\a.pdf", "x"), MakeFile(L"find\\b.pdf", "x"),
          MakeFile(L"find\\c.txt", "x"), Asks(Op::FindFiles, L"find\\*.pdf", "a.pdf b.pdf old.pdf/"),
          Asks(Op::FindFiles, L"find\\c.txt", "c.txt"),
          Asks(Op::FindFiles, L"find\\*.*", "../ ./ a.pdf b.pdf c.txt old.pdf/"),
          Asks(Op::FindFiles, L"find\\old.pdf", "old.pdf/"), Asks(Op::FindFiles, L"find\\*.doc", "none"),
          Asks(Op::FindFiles, L"missing\\*.pdf", "none"), Asks(Op::FindFiles, L"find\\\\c.txt", "c.txt"),
          Asks(Op::FindFiles, L"find\\*.pdf", "none").ThroughALongPath()}},
        {"ReadFileHead hands over the whole file from its start, raw and in order, however long",
         {MakeFile(L"crlf.txt", "EN 1.0\r\nJ second\n"),
          Asks(Op::ReadFileHead, L"crlf.txt", "EN 1.0\r\nJ second\n"), MakeFile(L"eof.txt", "EN\x1AJ\n"),
          Asks(Op::ReadFileHead, L"eof.txt", "EN\x1AJ\n"), MakeFile(L"nolf.txt", "Version KR"),
          Asks(Op::ReadFileHead, L"nolf.txt", "Version KR"), MakeFile(L"empty.txt", ""),
          Asks(Op::ReadFileHead, L"empty.txt", ""), MakeFile(L"zero.txt", std::string("J\0EN\nC", 6)),
          Asks(Op::ReadFileHead, L"zero.txt", std::string("J\0EN\nC", 6)),
          MakeFile(L"long.txt", LongLine() + "CS\nrest"),
          Asks(Op::ReadFileHead, L"long.txt", LongLine() + "CS\nrest")}},
        {"ReadFileHead reads no further once the caller has what it needs",
         {MakeFile(L"long.txt", LongLine()), StopsAfterOneChunk(L"long.txt")}},
        {"ReadFileHead opens no missing file (2), no folder (5), and nothing through a path of 260+ "
         "characters (3)",
         {MakeFolder(L"sub"), MakeFile(L"short.txt", "EN\n"),
          Asks(Op::ReadFileHead, L"missing.txt", "error 2"), Asks(Op::ReadFileHead, L"sub", "error 5"),
          Asks(Op::ReadFileHead, L"short.txt", "EN\n"),
          Asks(Op::ReadFileHead, L"short.txt", "error 3").ThroughALongPath()}},
        {"ReadFileHead shares read, write and delete: only a holder that shares no reading refuses it (32)",
         {MakeFile(L"none.txt", "EN\n"), Hold(L"none.txt", Share::None),
          Asks(Op::ReadFileHead, L"none.txt", "error 32"), MakeFile(L"rw.txt", "EN\n"),
          Hold(L"rw.txt", Share::ReadWrite), Asks(Op::ReadFileHead, L"rw.txt", "EN\n"),
          MakeFile(L"all.txt", "EN\n"), Hold(L"all.txt", Share::ReadSharingAll),
          Asks(Op::ReadFileHead, L"all.txt", "EN\n"), MakeFile(L"read.txt", "EN\n"),
          Hold(L"read.txt", Share::ReadSharingRead), Asks(Op::ReadFileHead, L"read.txt", "EN\n"),
          MakeFile(L"attr.txt", "EN\n"), Hold(L"attr.txt", Share::AttributesOnly),
          Asks(Op::ReadFileHead, L"attr.txt", "EN\n")}},
        {"ReadFileHead is not refused by this process's own handles, which all share reading",
         {MakeFile(L"m\\v.txt", "EN\n"), OpenPath(0, L"m", kFolder), OpenIn(1, 0, L"v.txt", kRead),
          Asks(Op::ReadFileHead, L"m\\v.txt", "EN\n"), OpenIn(2, 0, L"v.txt", kWrite),
          Asks(Op::ReadFileHead, L"m\\v.txt", "EN\n"), Close(1), Close(2), OpenIn(3, 0, L"v.txt", kRemove),
          Asks(Op::ReadFileHead, L"m\\v.txt", "EN\n"), OpenIn(4, 0, L"v.txt", kAttributes),
          Asks(Op::ReadFileHead, L"m\\v.txt", "EN\n")}},

        // --- Registry and environment -------------------------------------------------
        {"QueryValue reads type, size and bytes as RegQueryValueExW; 234 and the need when the room is "
         "short, "
         "the buffer left as it was; 2 for a missing value; keys and names without regard to case",
         {SetRegistryValue(kRowKey, L"Four", kRegDword, std::string("\x44\x33\x22\x11", 4)),
          SetRegistryValue(kRowKey, L"Six", kRegBinary, std::string("\x01\x02\x03\x04\x05\x06", 6)),
          SetRegistryValue(kRowKey, L"Two", kRegBinary, std::string("\x07\x08", 2)),
          SetRegistryValue(kRowKey, L"text", kRegSz,
                           std::string("4\0"
                                       "3\0"
                                       "1\0"
                                       "6\0\0\0",
                                       10)),
          QueryValue(kRowKey, L"Four", 4, "0 type 4 size 4 data 44 33 22 11"),
          QueryValue(kRowKey, L"four", 4, "0 type 4 size 4 data 44 33 22 11"),
          QueryValue(L"software\\PAGEWELL CONTRACT", L"Four", 4, "0 type 4 size 4 data 44 33 22 11"),
          QueryValue(kRowKey, L"Six", 4, "234 type 3 size 6 data 09 09 09 09"),
          QueryValue(kRowKey, L"Two", 4, "0 type 3 size 2 data 07 08 09 09"),
          QueryValue(kRowKey, L"text", 4, "234 type 1 size 10 data 09 09 09 09"),
          QueryValue(kRowKey, L"None", 4, "2 type 0 size 4 data 09 09 09 09"),
          QueryValue(L"SOFTWARE\\Pagewell Contract Missing", L"Four", 4, "no key")}},
        {"ExpandVariables as ExpandEnvironmentStringsW into 260 characters: the count with the terminator, "
         "names without regard to case, an undefined variable left as written, the count alone past 260",
         {SetVariable(L"PAGEWELL_ROW_DRIVE", L"C:"),
          SetVariable(L"PAGEWELL_ROW_259", std::wstring(259, L'v')),
          SetVariable(L"PAGEWELL_ROW_260", std::wstring(260, L'v')),
          Asks(Op::ExpandVariables, L"%PAGEWELL_ROW_DRIVE%", "3 C:"),
          Asks(Op::ExpandVariables, L"%pagewell_row_drive%\\x", "5 C:\\x"),
          Asks(Op::ExpandVariables, L"%PAGEWELL_ROW_UNSET%", "21 %PAGEWELL_ROW_UNSET%"),
          Asks(Op::ExpandVariables, L"100%", "5 100%"),
          Asks(Op::ExpandVariables, L"%PAGEWELL_ROW_259%", "260 " + std::string(259, 'v')),
          Asks(Op::ExpandVariables, L"%PAGEWELL_ROW_260%", "261")}},
    };
}

// --- Running a row ------------------------------------------------------------------------

const std::string ModeName(OpenMode mode) {
    return Narrow(RightsOf(mode).name);
}

std::string Describe(const Step& step) {
    const std::string path = Narrow(step.path);
    const std::string slot = std::to_string(step.slot);
    const std::string other = std::to_string(step.other);
    switch (step.op) {
        case Op::MakeFolder:
            return "make folder " + path;
        case Op::MakeFile:
            return "make file " + path;
        case Op::SetAttributes:
            return "set attributes of " + path;
        case Op::HardLink:
            return "hard link " + path + " to " + Narrow(step.path2);
        case Op::Junction:
            return "junction " + path + " to " + Narrow(step.path2);
        case Op::FileSymlink:
            return "symbolic link " + path + " to " + Narrow(step.path2);
        case Op::Hold:
            return "another program holds " + path;
        case Op::Move:
            return "another program renames " + path + " to " + Narrow(step.path2);
        case Op::SetRegistryValue:
            return "an installer sets " + path + "\\" + Narrow(step.path2);
        case Op::SetVariable:
            return "the environment has " + path;
        case Op::QueryValue:
            return "QueryValue " + path + "\\" + Narrow(step.path2);
        case Op::ExpandVariables:
            return "ExpandVariables " + path;
        case Op::OpenPath:
            return "OpenPath #" + slot + " " + path + " " + ModeName(step.mode);
        case Op::OpenIn:
            return "OpenIn #" + slot + " = #" + other + "\\" + path + " " + ModeName(step.mode);
        case Op::Close:
            return "close #" + slot;
        case Op::Query:
            return "Query #" + slot;
        case Op::SameFile:
            return "same file #" + slot + " #" + other;
        case Op::SetBasic:
            return "SetBasic #" + slot;
        case Op::CopyContent:
            return "CopyContent #" + other + " -> #" + slot;
        case Op::Sha256:
            return "SHA-256 of " + std::to_string(step.bytes.size()) + " bytes in pieces of " +
                   std::to_string(step.number);
        case Op::CopyContentHashed:
            return "CopyContentHashed #" + other + " -> #" + slot;
        case Op::ReadSeal:
            return "ReadSeal";
        case Op::Flush:
            return "Flush #" + slot;
        case Op::RenameOver:
            return "RenameOver #" + slot + " to #" + other + "\\" + path;
        case Op::Delete:
            return "Delete #" + slot;
        case Op::ListIn:
            return "ListIn #" + slot + " " + path;
        case Op::RenameReplacing:
            return "RenameReplacing #" + slot + " to #" + other + "\\" + path;
        case Op::FileExists:
            return "FileExists " + path;
        case Op::GetStatus:
            return "GetStatus " + path;
        case Op::GetLinkStatus:
            return "GetLinkStatus " + path;
        case Op::FindFiles:
            return "FindFiles " + path;
        case Op::ReadFileHead:
            return "ReadFileHead " + path;
        case Op::Content:
            return "content of " + path;
        case Op::Exists:
            return "presence of " + path;
        case Op::AttributesAre:
            return "attributes of " + path;
    }
    return "?";
}

std::string Show(const Outcome& outcome) {
    if (outcome.bytes) {
        return outcome.bytes->size() > 40 ? std::to_string(outcome.bytes->size()) + " bytes"
                                          : "\"" + *outcome.bytes + "\"";
    }
    if (outcome.anyError) return "an error";
    std::string text = std::to_string(outcome.error);
    if (outcome.orError) text += " or " + std::to_string(*outcome.orError);
    return text;
}

bool Matches(const Outcome& expected, const Outcome& actual) {
    if (expected.bytes) return actual.bytes == expected.bytes;
    if (expected.anyError) return actual.error != 0;
    return actual.error == expected.error || (expected.orError && actual.error == *expected.orError);
}

std::string CheckQuery(const QueryExpect& want, const FileInfo& info) {
    std::string wrong;
    const auto field = [&](bool ok, const char* name, std::uint64_t value) {
        if (!ok) wrong += std::string(wrong.empty() ? "" : ", ") + name + " " + std::to_string(value);
    };
    field((info.attributeWord & want.mask) == want.bits, "attributes", info.attributeWord);
    field(!want.tag || info.reparseTag == *want.tag, "tag", info.reparseTag);
    field(!want.links || info.linkCount == *want.links, "links", info.linkCount);
    field(!want.size || info.size == *want.size, "size", info.size);
    field(!want.writeTime || info.writeTime == *want.writeTime, "write time", info.writeTime);
    return wrong;
}

class Run {
public:
    explicit Run(Stage& stage) : m_stage(stage), m_platform(stage.Platform()) {}

    Verdict Go(const Row& row) {
        Verdict verdict;
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            const Step& step = row.steps[i];
            const std::string where = "step " + std::to_string(i + 1) + " (" + Describe(step) + ")";
            if (m_stage.Quirks() & step.skipQuirk) return Skipped(verdict, where + ": " + step.skipWhy);
            m_unsupported.clear();
            m_detail.clear();
            const Outcome actual = Do(step);
            if (!m_unsupported.empty()) return Skipped(verdict, where + ": " + m_unsupported);

            Outcome expected = step.expect;
            if (step.altQuirk && (m_stage.Quirks() & step.altQuirk)) {
                expected = step.alt;
                verdict.notes.push_back(where + ": " + step.altWhy);
            }
            if (!Matches(expected, actual) || !m_detail.empty()) {
                const std::string got = m_detail.empty() ? Show(actual) : Show(actual) + ", " + m_detail;
                if (step.skipIfFails)
                    return Skipped(verdict, where + " gave " + got + ": " + step.skipIfFails);
                verdict.kind = Verdict::Fail;
                verdict.detail = where + ": expected " + Show(expected) + ", got " + got;
                break;
            }
        }
        // Handles close before the stage cleans up.
        for (Handle& handle : m_slots) handle.reset();
        return verdict;
    }

private:
    Verdict Skipped(Verdict& verdict, std::string why) {
        for (Handle& handle : m_slots) handle.reset();
        verdict.kind = Verdict::Skip;
        verdict.detail = std::move(why);
        return verdict;
    }

    // A step's path is taken as written when it names a drive or begins
    // with '\\' or '.', and is below the row's folder otherwise.
    std::wstring Absolute(const std::wstring& path) const {
        const bool asWritten =
            (path.size() >= 2 && path[1] == L':') || path.starts_with(L'\\') || path.starts_with(L'.');
        return asWritten ? path : m_stage.Root() + path;
    }

    // The handle in a slot; a step on an empty slot fails the row.
    FileHandle* At(int slot) {
        FileHandle* handle = m_slots.at(static_cast<std::size_t>(slot)).get();
        if (!handle) m_detail = "no handle in #" + std::to_string(slot);
        return handle;
    }

    static Outcome Code(std::uint32_t error) {
        Outcome outcome;
        outcome.error = error;
        return outcome;
    }
    // The platform's hash of bytes, fed in pieces of piece bytes.
    std::string DigestOf(const std::string& bytes, std::size_t piece) {
        std::unique_ptr<Sha256> hash;
        if (const std::uint32_t error = m_platform.StartSha256(hash)) return "error " + std::to_string(error);
        if (piece == 0) piece = bytes.size();
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            if (const std::uint32_t error = hash->Add(bytes.data() + at, std::min(piece, bytes.size() - at)))
                return "error " + std::to_string(error);
        }
        Sha256Digest digest{};
        if (const std::uint32_t error = hash->Finish(digest)) return "error " + std::to_string(error);
        return HexDigest(digest);
    }
    static Outcome Bytes(std::string bytes) {
        Outcome outcome;
        outcome.bytes = std::move(bytes);
        return outcome;
    }

    Outcome Do(const Step& step) {
        const std::wstring path = Absolute(step.path);
        switch (step.op) {
            case Op::MakeFolder:
                m_stage.MakeFolder(path);
                return {};
            case Op::MakeFile:
                m_stage.MakeFile(path, step.bytes, step.number);
                return {};
            case Op::SetAttributes:
                m_stage.SetAttributes(path, step.number);
                return {};
            case Op::HardLink:
                m_stage.MakeHardLink(path, Absolute(step.path2));
                return {};
            case Op::Junction:
                m_unsupported = m_stage.MakeJunction(path, Absolute(step.path2));
                return {};
            case Op::FileSymlink:
                m_unsupported = m_stage.MakeFileSymlink(path, Absolute(step.path2));
                return {};
            case Op::Hold:
                m_unsupported = m_stage.Hold(path, static_cast<Share>(step.number));
                return {};
            case Op::Move:
                return Code(m_stage.Move(path, Absolute(step.path2)));
            case Op::SetRegistryValue:
                m_stage.SetRegistryValue(step.path, step.path2, step.number, step.bytes);
                return {};
            case Op::SetVariable:
                m_stage.SetVariable(step.path, step.path2);
                return {};
            case Op::QueryValue:
                return Bytes(QueryValueOf(step));
            case Op::ExpandVariables: {
                std::wstring out = L"sentinel";
                const std::uint32_t count = m_platform.ExpandVariables(step.path, out);
                if (count == 0 || count > kMaxPath) return Bytes(std::to_string(count));
                return Bytes(std::to_string(count) + " " + Narrow(out));
            }

            case Op::OpenPath:
                return Code(m_platform.OpenPath(path, step.mode, Slot(step.slot)));
            case Op::OpenIn: {
                FileHandle* folder = At(step.other);
                if (!folder) return {};
                return Code(m_platform.OpenIn(*folder, step.path, step.mode, Slot(step.slot)));
            }
            case Op::Close:
                Slot(step.slot).reset();
                return {};
            case Op::Query: {
                FileHandle* handle = At(step.slot);
                if (!handle) return {};
                FileInfo info;
                const std::uint32_t error = m_platform.Query(*handle, info);
                if (error == 0) m_detail = CheckQuery(step.query, info);
                return Code(error);
            }
            case Op::SameFile: {
                FileHandle* first = At(step.slot);
                FileHandle* second = At(step.other);
                if (!first || !second) return {};
                FileInfo a, b;
                const std::uint32_t error = m_platform.Query(*first, a);
                if (error) return Code(error);
                const std::uint32_t error2 = m_platform.Query(*second, b);
                if (error2) return Code(error2);
                return Code(a.fileId == b.fileId ? 0 : 1);
            }
            case Op::SetBasic: {
                FileHandle* handle = At(step.slot);
                return handle ? Code(m_platform.SetBasic(*handle, step.number, step.time)) : Outcome{};
            }
            case Op::CopyContent: {
                FileHandle* from = At(step.other);
                FileHandle* to = At(step.slot);
                return from && to ? Code(m_platform.CopyContent(*from, *to)) : Outcome{};
            }
            case Op::Flush: {
                FileHandle* handle = At(step.slot);
                return handle ? Code(m_platform.Flush(*handle)) : Outcome{};
            }
            case Op::Sha256:
                return Bytes(DigestOf(step.bytes, step.number));
            case Op::CopyContentHashed: {
                FileHandle* from = At(step.other);
                FileHandle* to = At(step.slot);
                if (!from || !to) return {};
                std::unique_ptr<Sha256> hash;
                if (const std::uint32_t error = m_platform.StartSha256(hash))
                    return Bytes("error " + std::to_string(error));
                if (const std::uint32_t error = m_platform.CopyContentHashed(*from, *to, *hash))
                    return Bytes("error " + std::to_string(error));
                Sha256Digest digest{};
                if (const std::uint32_t error = hash->Finish(digest))
                    return Bytes("error " + std::to_string(error));
                return Bytes(HexDigest(digest));
            }
            case Op::ReadSeal: {
                std::string bytes = "sentinel";
                const std::uint32_t error = m_platform.ReadSeal(bytes);
                return Bytes(error == 0 ? bytes : "error " + std::to_string(error));
            }
            case Op::RenameOver: {
                FileHandle* file = At(step.slot);
                FileHandle* folder = At(step.other);
                return file && folder ? Code(m_platform.RenameOver(*file, *folder, step.path)) : Outcome{};
            }
            case Op::Delete: {
                FileHandle* handle = At(step.slot);
                return handle ? Code(m_platform.Delete(*handle)) : Outcome{};
            }
            case Op::ListIn: {
                FileHandle* handle = At(step.slot);
                if (!handle) return {};
                std::vector<FindData> entries{{L"sentinel"}};
                const std::uint32_t error = m_platform.ListIn(*handle, step.path, entries);
                if (error != 0) {
                    if (!entries.empty()) m_detail = "entries left after an error";
                    return Bytes("error " + std::to_string(error));
                }
                return Bytes(Names(entries));
            }
            case Op::RenameReplacing: {
                FileHandle* file = At(step.slot);
                FileHandle* folder = At(step.other);
                return file && folder ? Code(m_platform.RenameReplacing(*file, *folder, step.path))
                                      : Outcome{};
            }

            case Op::FileExists:
            case Op::GetStatus:
            case Op::GetLinkStatus:
            case Op::FindFiles:
            case Op::ReadFileHead:
                return Bytes(AskByPath(step));

            case Op::Content:
                return Bytes(m_stage.Content(path));
            case Op::Exists:
                return Bytes(m_stage.Exists(path) ? "present" : "missing");
            case Op::AttributesAre:
                return Code(m_stage.Attributes(path) & step.number);
        }
        return {};
    }

    // The path a path call is given: empty as written, or through the
    // detour of 260 characters or more.
    std::wstring PathCallPath(const Step& step) const {
        if (step.path.empty()) return {};
        if (!step.longPath) return Absolute(step.path);
        std::wstring path = m_stage.Root();
        while (path.size() + step.path.size() < 270) path += L"sub\\..\\";
        return path + step.path;
    }

    std::string AskByPath(const Step& step) {
        const std::wstring path = PathCallPath(step);
        switch (step.op) {
            case Op::FileExists:
                return m_platform.FileExists(path) ? "true" : "false";
            case Op::GetStatus: {
                FileStatus status;
                return m_platform.GetStatus(path, status) ? Hex(AttributeByte(status.attributeWord))
                                                          : "false";
            }
            case Op::GetLinkStatus: {
                FileStatus status;
                status.reparseTag = 0xFFFFFFFF;
                if (!m_platform.GetLinkStatus(path, status)) return "false";
                // The status read of the same entry reads the same word.
                FileStatus plain;
                if (!m_platform.GetStatus(path, plain) || plain.attributeWord != status.attributeWord)
                    m_detail = "the status read gives " + Hex(plain.attributeWord);
                std::string answer =
                    Hex(AttributeByte(status.attributeWord)) + " tag " + Hex(status.reparseTag);
                if (!(status.attributeWord & kAttrDirectory))
                    answer += " names " + std::to_string(status.linkCount);
                return answer;
            }
            case Op::FindFiles: {
                std::unique_ptr<FileFind> find = m_platform.FindFiles(path);
                if (!find) return "none";
                std::vector<FindData> entries;
                std::string steps;  // what Next() said at each entry
                for (bool more = true; more;) {
                    more = find->Next();
                    entries.push_back(find->Current());
                    steps += more ? 'T' : 'F';
                }
                // Next() is true at every entry but the last, as CFileFind's is.
                if (steps != std::string(entries.size() - 1, 'T') + 'F') m_detail = "Next() said " + steps;
                return Names(entries);
            }
            case Op::ReadFileHead: {
                std::string bytes;
                std::size_t chunks = 0;
                bool emptyChunk = false;
                const auto take = [&](std::string_view chunk) {
                    emptyChunk = emptyChunk || chunk.empty();
                    bytes.append(chunk);
                    return step.number == 0 || ++chunks < step.number;
                };
                try {
                    const std::uint32_t error = m_platform.ReadFileHead(path, take);
                    if (emptyChunk) m_detail = "an empty chunk was handed over";
                    if (error != 0) return "error " + std::to_string(error);
                    if (step.number == 0) return bytes;
                    return bytes.size() < m_stage.Content(path).size() ? "stopped" : "read on";
                } catch (const FileException&) {
                    return "(raised)";
                }
            }
            default:
                return {};
        }
    }

    // The names found, sorted (only NTFS keeps names in its order, and
    // Wine's is another), a folder's with '/', a reparse point's with its
    // tag; "none" for no entry.
    static std::string Names(const std::vector<FindData>& entries) {
        std::vector<std::string> names;
        for (const FindData& entry : entries) {
            std::string name = Narrow(entry.name);
            if (entry.attributes & kAttrDirectory) name += '/';
            if (entry.reparseTag != 0) name += " tag " + Hex(entry.reparseTag);
            names.push_back(std::move(name));
        }
        std::sort(names.begin(), names.end());
        std::string answer;
        for (const std::string& name : names) answer += (answer.empty() ? "" : " ") + name;
        return answer.empty() ? "none" : answer;
    }

    std::string QueryValueOf(const Step& step) {
        std::unique_ptr<RegistryKey> key = m_platform.OpenMachineKey(step.path);
        if (!key) return "no key";
        std::vector<std::uint8_t> data(step.number, 0x09);
        std::uint32_t type = 0, size = step.number;
        const std::uint32_t status = key->QueryValue(step.path2, &type, data.data(), &size);
        std::string answer = std::to_string(status) + " type " + std::to_string(type) + " size " +
                             std::to_string(size) + " data";
        for (const std::uint8_t byte : data) {
            char text[4];
            std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(byte));
            answer += std::string(" ") + text;
        }
        return answer;
    }

    static std::string Hex(std::uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
        return text;
    }

    Handle& Slot(int slot) { return m_slots.at(static_cast<std::size_t>(slot)); }

    Stage& m_stage;
    PlatformOps& m_platform;
    std::array<Handle, 6> m_slots;
    std::string m_unsupported;  // why the stage cannot set this step up
    std::string m_detail;       // what else was wrong
};

}  // namespace

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = MakeRows();
    return rows;
}

Verdict RunRow(const Row& row, Stage& stage) {
    return Run(stage).Go(row);
}

}  // namespace pagewell::contract
