// A simulated Windows machine behind PlatformOps: the unit tests' platform,
// and the modeled machine on which the package check runs the core.
//
// It holds a file system (files with bytes and an attribute word, folders),
// the HKEY_LOCAL_MACHINE registry, environment variables, the processor
// architecture, the UI language, the program's string table and the message
// boxes the user answers. It follows Windows where Windows and Wine differ
// (a read-only file refuses a write open, a new file gets the archive bit),
// so the tests pin the semantics the program is written for.
//
// Paths are in Windows form ("C:\Program Files\..."): '/' counts as '\', a
// doubled backslash is one separator, a trailing backslash names a folder
// only, a path without a drive is relative to the current directory
// (C:\Work), and "X:" alone is the root of X.
//
// It is as strict as Windows where a package can run into it, since the
// package check predicts a run from it:
//   - names compare without regard to case, letters beyond A to Z included
//     (Latin, Greek, Cyrillic), as NTFS compares them;
//   - a folder enumerates in NTFS order, by upper-cased name, unless a test
//     sets another order;
//   - a search (FindFiles, ListIn) matches a name by its 8.3 short name too,
//     as on a volume that keeps short names (the system drive's default):
//     a name that is no 8.3 name has one made of its first six characters,
//     "~1" and the first three characters after its last dot, upper-cased,
//     so "*.pdf" finds "Guide.pdfx" (GUIDE~1.PDF), "Setup.pdf~" and
//     "Notes.pdf_old", not "x.pdf.bak";
//   - the program declares no long-path awareness, so the Win32 calls refuse
//     a full path of kMaxPath characters or more: FileExists gives false,
//     OpenPath fails with 3 (path not found).
//     The status read, the line reading and the enumeration refuse the
//     string as passed, as MFC does, from kMaxPath characters on.
//
// Links behave as on NTFS. A junction or symbolic link (AddLink) is followed
// wherever it stands inside a path; as the last name of a path it is
// followed by the line reading and the enumeration of its contents, and not
// by the existence test, the attribute and status calls, which see the link
// itself. A hard link (AddHardLink) is a second name of one file: content,
// attributes and times are shared, and GetLinkStatus counts the names. The
// observers (Exists, Content, ...) look at the named entry itself, List at
// what a folder link leads to; each write record tells where it landed.
//
// Handles behave as NtCreateFile on NTFS, as PlatformOps.h, OpenModes.h
// (rights, sharing, links opened as themselves) and FileRules.h (one name
// in a folder) state them. What the sim adds:
//   - every entry, file or folder, has an id; a handle holds the id, not the
//     path. A handle whose entry was removed fails every operation with 5
//     (NTFS: STATUS_FILE_DELETED); a name opened below a removed folder
//     gives 3. OpenPath wants "X:\..." (else 161) and fewer than kMaxPath
//     characters (else 3); OpenIn wants a Folder or NewFolder handle (else
//     5, a link opened as a folder included: the sim parses no name
//     relative to a reparse point);
//   - the read-only bit refuses a Write open, a RenameOver onto the file
//     and a Delete (5), checked then only; a read-only file may be renamed;
//   - NewFile makes an empty file with kAttrArchive, NewFolder a folder
//     with kAttrDirectory; a write (CopyContent) sets the write time to a
//     new tick of the clock WriteTime reads and sets the archive bit;
//   - Delete marks the name; it goes when the last handle opened through
//     it closes, and until then it is listed and every open of it gives 5
//     (STATUS_DELETE_PENDING); a folder that holds anything gives 145;
//   - RenameOver spells the name as given, not as the replaced file's was;
//     the replaced file's other names keep their content. It gives 5 for a
//     folder, a read-only or deletion-pending file, or one held open by
//     anyone (an Attributes handle included), 17 to another drive.
//     RenameReplacing's holder that shares delete or holds only attributes
//     keeps the old file, which has no name any more;
//   - ListIn records the listing (FindPatterns); a link's own handle lists
//     nothing, as a junction's own folder is empty on NTFS;
//   - every drive has free space (kPlentyOfSpace unless set), counted by the
//     handle operations only: a write takes what the file grows by and gives
//     back what it shrinks by, a file gives its bytes back when its last
//     name goes, and a write that does not fit writes in place from the
//     start as far as the space allows and fails with 112.
// ReadFileHead hands the content over in chunks of readChunk bytes. The
// other path calls
// ask for nothing that sharing refuses, and the set-up ignores handles,
// sharing and free space. A handle that is closed or not this machine's
// gives 6, a path through a loop of links 1921, an operation the handle's
// rights do not allow 5.
//
// The machine is made of parts: SimFiles (the file system, SimFiles.cpp, and
// its handles, SimHandles.cpp), SimRegistry (HKEY_LOCAL_MACHINE) and
// CallRecorder (the numbered calls, fault injection, the kill and the call
// records); SimPlatform composes them with the environment, the system and
// the user interface, and is the one the tests and the package check use.
//
// Setting up a machine takes a few lines:
//     SimPlatform sim;
//     sim.AddFile(L"D:\\pkg\\ZA\\JP\\EN\\a.pdf", "new");
//     sim.AddFile(L"C:\\Manual\\a.pdf", "old", kAttrReadOnly | kAttrArchive);
//     sim.Lock(L"C:\\Manual\\a.pdf", 3);   // the first three opens for writing fail with 32
//     sim.SetDword(kLocationKey, L"dwLocation", 4316);
//
// Fault injection, for a sweep over every platform call of a run:
//     1. Run the scenario once on a fresh SimPlatform; CallCount() is N.
//     2. For n in 1..N: a fresh SimPlatform with the same set-up, FailCall(n),
//        run again and check the invariants.
// Every PlatformOps method and RegistryKey::QueryValue is one numbered call
// (FileFind::Next and Trace are not: neither can fail on Windows).
// The failed call fails the way Windows fails it:
//     ModulePath -> empty            FileExists -> false
//     GetStatus -> false             GetLinkStatus -> false
//     FindFiles -> nullptr           ReadFileHead -> 5, or throws when
//     ExpandVariables -> 0                           faultReadThrows is set
//     NativeArchitecture -> false    OpenMachineKey -> nullptr
//     QueryValue -> 2                LoadText -> empty
//     ShowMessage -> no box shown (MessageBoxW failing returns at once)
//     SystemArchitecture, UserUILanguage, Wait -> no failure, only counted
//     OpenPath, OpenIn -> 5, no handle (nothing created)
//     Query, SetBasic, Flush, RenameOver, RenameReplacing, Delete,
//     ListIn -> 5, no change (ListIn: no entry)
//     CopyContent -> writes the first half of the bytes in place (cut
//                    short), then fails with faultCopyError; a hashed
//                    copy has hashed the half it wrote
//     ReadSeal -> 13, no bytes       StartSha256 -> 8, no hash
// Calls() holds a record of every numbered call (what it was about, its
// result, whether it was failed or killed); the log is written from it and
// marks the failed call with "[fault]".
//
// Killing the process, for a sweep that stops a run at every call and then
// runs the program again on what is left: KillAtCall(n) makes call n the
// one during which the process dies. A CopyContent dies after writing the
// first half of its bytes; any other call dies before doing anything. From
// then on the machine belongs to no process: every call, numbered or not,
// changes nothing, is neither counted nor logged, and fails (1, false,
// nullptr, empty; the calls that cannot fail answer as before). Death
// closes the process's handles: each one lets go of its sharing when it is
// destroyed, and a name marked by Delete goes then, as Windows closes the
// handles of a dead process. The
// log marks the dying call with "[killed]". Revive() starts the next
// process on the same machine: handles left from the dead one are closed
// (their operations give 6), and the call numbers go on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/PlatformOps.h"
#include "platform/sim/CallRecorder.h"
#include "platform/sim/SimFiles.h"
#include "platform/sim/SimRegistry.h"
#include "platform/sim/SimText.h"

namespace pagewell::sim {

struct Message {
    std::wstring text;
    std::wstring title;
    std::uint32_t style = 0;
};

class SimPlatform : public PlatformOps {
    // The parts, first: the public fault settings below refer to them.
    CallRecorder calls_;
    SimFiles files_{calls_};
    SimRegistry registry_{calls_};

public:
    // A 32-bit program on x64 Windows with system drive C:, UI language
    // English (United States), the thirteen warning texts in its string
    // table, started as D:\pkg\Pagewell.exe. The drives C: and D: exist.
    SimPlatform();
    ~SimPlatform() override;
    SimPlatform(const SimPlatform&) = delete;
    SimPlatform& operator=(const SimPlatform&) = delete;

    // --- File system set-up ------------------------------------------------
    // Missing parent folders are created with the plain folder word.
    void AddFolder(const std::wstring& path, std::uint32_t attributes = kAttrDirectory) {
        files_.AddFolder(path, attributes);
    }
    // A word without any bit is stored as kAttrNormal, as Windows reports it.
    void AddFile(const std::wstring& path, std::string content = {},
                 std::uint32_t attributes = kAttrArchive) {
        files_.AddFile(path, std::move(content), attributes);
    }
    void Remove(const std::wstring& path) { files_.Remove(path); }  // a folder with everything below it
    // A link at path leading to target (absolute; it need not exist): a
    // junction by default, or a symbolic link. It is a folder link unless
    // it is a symbolic link to a file.
    void AddLink(const std::wstring& path, const std::wstring& target,
                 std::uint32_t tag = kReparseTagMountPoint) {
        files_.AddLink(path, target, tag);
    }
    // A second name at path for the existing file existing.
    void AddHardLink(const std::wstring& path, const std::wstring& existing) {
        files_.AddHardLink(path, existing);
    }
    // Sets an existing entry's attribute word as SetFileAttributesW would
    // (the bits that describe the entry stay): another program's change,
    // not a call of the program.
    void SetWord(const std::wstring& path, std::uint32_t attributes) { files_.SetWord(path, attributes); }
    // Makes an existing entry a reparse point that leads nowhere else, such
    // as a deduplicated (kReparseTagDedup) or cloud file (kReparseTagCloud).
    void SetReparseTag(const std::wstring& path, std::uint32_t tag) { files_.SetReparseTag(path, tag); }
    // Enumeration order of a folder: the named entries first, in this order,
    // then the rest in NTFS order (the default).
    void SetEnumerationOrder(const std::wstring& folder, const std::vector<std::wstring>& names) {
        files_.SetEnumerationOrder(folder, names);
    }
    // Another user renames the entry at from (a file, or a folder with
    // everything below it; a link as itself) to the path to, whose missing
    // parents are made. Ids, handles on it and a Lock on it go along;
    // sharing is ignored. Throws when nothing is at from or something at to.
    void Move(const std::wstring& from, const std::wstring& to) { files_.Move(from, to); }
    // Free bytes of a drive ("C:").
    void SetFreeSpace(const std::wstring& drive, std::uint64_t bytes) { files_.SetFreeSpace(drive, bytes); }

    // --- Hooks ---------------------------------------------------------------
    // Another program holds the file open without sharing: it cannot be
    // opened for reading, nor through a handle in any mode but Attributes.
    // It lets go after that many Read, Write, Exclusive and Remove opens
    // (and ReadFileHead calls) failed on it (never, by default): a copy that
    // could not read it, or a look for its holder after a rename over it was
    // refused.
    void Lock(const std::wstring& path, std::uint64_t releaseAfterFailedCopies = kForever) {
        files_.Lock(path, releaseAfterFailedCopies);
    }
    void Unlock(const std::wstring& path) { files_.Unlock(path); }
    // Another program keeps the file open with this access and sharing;
    // unlike a Lock it never lets go.
    void Hold(const std::wstring& path, OtherOpen open) { files_.Hold(path, open); }
    // A CopyContent into the file now at target fails with error (once its
    // handles are found fit), writing nothing; so does one into a new file
    // below target's folder from a file of target's name, which is to take
    // that name (a staged copy).
    void FailCopiesTo(const std::wstring& target, std::uint32_t error, When when = When::Always()) {
        files_.FailCopiesTo(target, error, when);
    }
    // GetStatus and GetLinkStatus report false for the path (one count), and
    // Query of a handle on the entry now at the path fails with 5.
    void FailStatusReads(const std::wstring& path, When when = When::Always()) {
        files_.FailStatusReads(path, when);
    }
    // SetBasic through a handle on the entry now at the path fails with 5,
    // changing nothing.
    void FailAttributeWrites(const std::wstring& path, When when = When::Always()) {
        files_.FailAttributeWrites(path, when);
    }
    // ReadFileHead opens the file, then raises FileException while reading.
    void RaiseOnReads(const std::wstring& path, When when = When::Always()) {
        files_.RaiseOnReads(path, when);
    }

    // --- Registry (HKEY_LOCAL_MACHINE), names without regard to case ---------
    void AddKey(const std::wstring& subKey) { registry_.AddKey(subKey); }
    void RemoveKey(const std::wstring& subKey) { registry_.RemoveKey(subKey); }
    // Creates the key when missing; any type, any number of bytes.
    void SetValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t type,
                  std::vector<std::uint8_t> bytes) {
        registry_.SetValue(subKey, name, type, std::move(bytes));
    }
    void SetDword(const std::wstring& subKey, const std::wstring& name, std::uint32_t value) {
        registry_.SetDword(subKey, name, value);
    }

    // --- Environment, system, user interface -------------------------------
    void SetEnv(const std::wstring& name, const std::wstring& value);
    void UnsetEnv(const std::wstring& name);
    bool failExpansion = false;  // every ExpandVariables returns 0

    bool hasNativeSystemInfo = true;  // kernel32 exports GetNativeSystemInfo
    std::uint16_t nativeArchitecture = kArchitectureAmd64;
    std::uint16_t systemArchitecture = 0;  // what GetSystemInfo tells a WOW64 process

    std::uint16_t uiLanguage = 0x0409;
    void RemoveText(std::uint32_t id);
    // The program's seal resource: nullopt (the default) for a program that
    // carries none, else its bytes as the release put them in.
    std::optional<std::string> seal;
    // Runs while the box is up, before the user's OK returns to the program.
    std::function<void(const Message&)> onMessage;
    // Runs as a rename of the program's begins: another user's change then.
    std::function<void()> beforeRename;
    // Each trace line passes through it: nullopt drops the line. Shows
    // that nothing but people read the trace.
    std::function<std::optional<std::wstring>(const std::wstring&)> rewriteTrace;

    std::wstring modulePath = L"D:\\pkg\\Pagewell.exe";

    // --- Rename, run lock -----------------------------------------------------
    // The rename with POSIX semantics is offered; false: it answers
    // kErrorNotSupported, as Wine 8 does.
    bool& posixRenames = files_.posixRenames;
    // Who holds the machine's run lock when this process asks for it.
    enum class RunLockHolder : std::uint8_t {
        Nobody,
        OtherRun,  // another run of the program: LockRun waits until it ends
        Squatter,  // an object no administrator made holds the name
    };
    RunLockHolder runLockHolder = RunLockHolder::Nobody;
    // Runs while LockRun waits for the other run, which then ends.
    std::function<void()> whileWaitingForRun;
    // This process holds the run lock now.
    bool HoldsRunLock() const { return runLockHeld_; }
    // The id ScratchNumber puts in its high half; the next process (Revive)
    // gets the next one.
    std::uint32_t processId = 0x1A4;
    // The number the next ScratchNumber call gives, for a test that plants
    // something at the name it makes.
    std::uint64_t PeekScratchNumber() const {
        return (std::uint64_t{processId} << 32) | ((scratchCount_ + 1) * 0x9E3779B1u);
    }

    // --- Fault injection (see the top of this file) ----------------------------
    void FailCall(std::uint64_t callNumber) { calls_.FailCall(callNumber); }
    std::uint32_t& faultCopyError = files_.faultCopyError;
    bool& faultReadThrows = files_.faultReadThrows;
    std::size_t& readChunk = files_.readChunk;
    std::uint64_t CallCount() const { return calls_.CallCount(); }
    void KillAtCall(std::uint64_t callNumber) { calls_.KillAtCall(callNumber); }
    bool Dead() const { return calls_.Dead(); }
    void Revive();

    // --- Observing -----------------------------------------------------------
    bool Exists(const std::wstring& path) const { return files_.Exists(path); }
    bool IsFolder(const std::wstring& path) const { return files_.IsFolder(path); }
    // kInvalidFileAttributes when missing
    std::uint32_t Attributes(const std::wstring& path) const { return files_.Attributes(path); }
    std::string Content(const std::wstring& path) const {
        return files_.Content(path);
    }  // empty when missing
    // Last-write stamp: set when a file is added, a new tick on a write
    // through a handle, or what SetBasic set.
    std::uint64_t WriteTime(const std::wstring& path) const { return files_.WriteTime(path); }
    // Names of the file; 0 when missing.
    std::uint32_t LinkCount(const std::wstring& path) const { return files_.LinkCount(path); }
    // The entry names of a folder in enumeration order, without dot entries.
    std::vector<std::wstring> List(const std::wstring& folder) const { return files_.List(folder); }

    // Every numbered call, in order.
    const std::vector<Call>& Calls() const { return calls_.Calls(); }
    // Calls() keeps only the listings from now on (FindPatterns() is whole;
    // Copies(), Writes() and the log are not).
    void KeepOnlyListings() { calls_.KeepOnlyListings(); }
    // The calls as text, one a line: "#12 OpenIn C:\Manual\ + a.pdf Write = 32".
    const std::vector<std::wstring>& Log() const { return calls_.Log(); }
    std::string LogText() const { return calls_.LogText(); }  // the log, for failure messages
    // Views of Calls() (see CallRecorder.h).
    std::vector<CopyRecord> Copies() const { return CopiesIn(calls_.Calls()); }
    std::vector<WriteRecord> Writes() const { return WritesIn(calls_.Calls()); }
    std::vector<std::wstring> FindPatterns() const { return FindPatternsIn(calls_.Calls()); }
    const std::vector<Message>& Messages() const { return messages_; }
    const std::vector<std::uint32_t>& Waits() const { return waits_; }
    // The program's trace lines, without the prefix the platform adds.
    const std::vector<std::wstring>& TraceLines() const { return trace_; }
    int OpenKeys() const { return registry_.OpenKeys(); }  // keys opened and not yet closed
    int KeysOpened() const { return registry_.KeysOpened(); }
    int OpenFinds() const { return files_.OpenFinds(); }      // enumerations not yet closed
    int OpenHandles() const { return files_.OpenHandles(); }  // handles not yet closed
    // Where the handle's entry is now; empty when it is gone or the handle
    // closed.
    std::wstring EntryPathOf(const FileHandle& handle) const { return files_.EntryPathOf(handle); }
    std::uint64_t FreeBytes(const std::wstring& drive) const { return files_.FreeBytes(drive); }
    // Both paths name the same place on this machine.
    bool SamePath(const std::wstring& a, const std::wstring& b) const { return files_.SamePath(a, b); }
    // path is folder or lies below it.
    bool IsWithin(const std::wstring& path, const std::wstring& folder) const {
        return files_.IsWithin(path, folder);
    }
    // The path of an existing entry as it was first created (the names'
    // own letter case, single separators); empty when nothing is there.
    std::wstring Canonical(const std::wstring& path) const { return files_.Canonical(path); }
    // The full path of path is short enough for the Win32 file calls.
    bool Fits(const std::wstring& path) const { return files_.Fits(path); }

    // --- PlatformOps -----------------------------------------------------------
    std::wstring ModulePath() override;
    bool FileExists(const std::wstring& path) override { return files_.FileExists(path); }
    bool GetStatus(const std::wstring& path, FileStatus& status) override {
        return files_.GetStatus(path, status);
    }
    bool GetLinkStatus(const std::wstring& path, FileStatus& status) override {
        return files_.GetLinkStatus(path, status);
    }
    std::unique_ptr<FileFind> FindFiles(const std::wstring& pattern) override {
        return files_.FindFiles(pattern);
    }
    std::uint32_t ReadFileHead(const std::wstring& path,
                               const std::function<bool(std::string_view)>& take) override {
        return files_.ReadFileHead(path, take);
    }
    std::uint32_t OpenPath(const std::wstring& path, OpenMode mode, Handle& out) override {
        return files_.OpenPath(path, mode, out);
    }
    std::uint32_t OpenIn(FileHandle& folder, const std::wstring& name, OpenMode mode, Handle& out) override {
        return files_.OpenIn(folder, name, mode, out);
    }
    std::uint32_t Query(FileHandle& handle, FileInfo& info) override { return files_.Query(handle, info); }
    std::uint32_t SetBasic(FileHandle& handle, std::uint32_t attributes, std::uint64_t writeTime) override {
        return files_.SetBasic(handle, attributes, writeTime);
    }
    std::uint32_t CopyContent(FileHandle& from, FileHandle& to) override {
        return files_.CopyContent(from, to);
    }
    // Recorded as a CopyContent: the same copy, its bytes hashed on the way.
    std::uint32_t CopyContentHashed(FileHandle& from, FileHandle& to, Sha256& hash) override {
        return files_.CopyContent(from, to, &hash);
    }
    std::uint32_t Flush(FileHandle& handle) override { return files_.Flush(handle); }
    std::uint32_t RenameOver(FileHandle& file, FileHandle& folder, const std::wstring& name) override {
        if (beforeRename && !Dead()) beforeRename();
        return files_.RenameOver(file, folder, name);
    }
    std::uint32_t Delete(FileHandle& handle) override { return files_.Delete(handle); }
    std::uint32_t ListIn(FileHandle& folder, const std::wstring& pattern,
                         std::vector<FindData>& entries) override {
        return files_.ListIn(folder, pattern, entries);
    }
    std::uint32_t ExpandVariables(const std::wstring& text, std::wstring& out) override;
    bool NativeArchitecture(std::uint16_t& processorArchitecture) override;
    std::uint16_t SystemArchitecture() override;
    std::unique_ptr<RegistryKey> OpenMachineKey(const std::wstring& subKey) override {
        return registry_.OpenMachineKey(subKey);
    }
    std::uint16_t UserUILanguage() override;
    std::wstring LoadText(std::uint32_t id) override;
    void ShowMessage(const std::wstring& text, const std::wstring& title, std::uint32_t style) override;
    void Wait(std::uint32_t milliseconds) override;
    // Recorded, not a numbered call: OutputDebugStringW cannot fail.
    void Trace(const std::wstring& line) override;
    std::uint32_t RenameReplacing(FileHandle& file, FileHandle& folder, const std::wstring& name) override {
        if (beforeRename && !Dead()) beforeRename();
        return files_.RenameReplacing(file, folder, name);
    }
    // Counted, never failed: the random bits come from a counter here.
    std::uint64_t ScratchNumber() override;
    // A failed call is Unavailable.
    RunLockOutcome LockRun(std::unique_ptr<RunLock>& out) override;
    // The seal above; a failed call is 13 (a resource that cannot be read).
    std::uint32_t ReadSeal(std::string& bytes) override;
    // The host's SHA-256 (libcrypto); a failed call is 8, no hash.
    std::uint32_t StartSha256(std::unique_ptr<Sha256>& out) override;

private:
    class HeldRunLock;
    bool runLockHeld_ = false;
    std::uint32_t scratchCount_ = 0;
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> environment_;  // folded name -> name, value
    std::map<std::uint32_t, std::wstring> texts_;
    std::vector<Message> messages_;
    std::vector<std::uint32_t> waits_;
    std::vector<std::wstring> trace_;
};

}  // namespace pagewell::sim
