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
// Paths are in Windows form ("C:\Program Files\..."): names compare without
// regard to case (A to Z folded), '/' counts as '\', a doubled backslash is
// one separator, a trailing backslash names a folder only, and a path without
// a drive is relative to the current directory (C:\Work unless set). "X:"
// alone is the root of X.
//
// It is as strict as Windows where a package can run into it, since the
// package check predicts a run from it:
//   - names compare without regard to case, letters beyond A to Z included
//     (Latin, Greek, Cyrillic), as NTFS compares them;
//   - a folder enumerates in NTFS order, by upper-cased name, unless a test
//     sets another order;
//   - the program declares no long-path awareness, so the Win32 calls refuse
//     a full path of kMaxPath characters or more: FileExists gives false,
//     attributes cannot be read, OpenPath fails with 3 (path not found).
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
// Handles (OpenPath, OpenIn and the operations on what they open) behave as
// NtCreateFile on NTFS:
//   - every entry, file or folder, has an id; a handle holds the id, not the
//     path, so it follows its entry through a rename or a Move, and a name
//     opened relative to a folder handle is looked up in that folder,
//     wherever it now is. A handle whose entry was removed fails every
//     operation with 5 (NTFS: STATUS_FILE_DELETED); a name opened below a
//     removed folder gives 3;
//   - OpenPath takes an absolute path ("X:\..."; else 161) of fewer than
//     kMaxPath characters (else 3), follows the names before the last and
//     opens the last as it is; OpenIn takes one name, never followed, of up
//     to 255 characters without '\', '/', ':', wildcards or control
//     characters and not "." or ".." (else 123), relative to a Folder or
//     NewFolder handle (5 for any other handle, a link opened as a folder
//     included: the sim does not parse names relative to a reparse point);
//   - a link as the last name opens as the link in every mode: a junction
//     as a folder, a symbolic link to a file as a file;
//   - each mode asks for an access and grants a share, and an open that
//     conflicts with a handle still open on the same file (through any of
//     its names) fails with 32, as IoCheckShareAccess decides:
//         mode        access                 shares
//         Folder      list (counts as read)  read, write
//         NewFolder   list, attributes       read, write
//         Read        read                   read, write
//         Write       write, attributes      read, write
//         Attributes  attributes only        everything; never conflicts
//         NewFile     write, delete, attr.   read, write
//         Remove      delete, attributes     everything
//     Query works on every handle (each asks for FILE_READ_ATTRIBUTES);
//   - a Lock is another program's handle that shares nothing: every open
//     but Attributes fails with 32, and each failed Read or Write open
//     counts towards the release as a failed copy does;
//   - the read-only bit refuses a Write open (5) and a RenameOver or Delete
//     of the file (5), and is checked then only: a Write handle opened
//     before the bit was set writes on; a read-only file may be renamed;
//   - NewFile makes an empty file with the word kAttrArchive (NTFS gives a
//     new file the archive bit), NewFolder a folder with kAttrDirectory;
//     both fail with 183 on an existing name;
//   - a write (CopyContent) sets the write time to a new tick of the clock
//     WriteTime reads and sets the archive bit, as NTFS does on a change;
//     SetBasic then sets the payload's time and word;
//   - Delete marks the name for deletion; it goes when the last handle
//     opened through it is closed. Until then it is still listed, and any
//     open of it fails with 5 (STATUS_DELETE_PENDING);
//   - RenameOver moves the file's name into the folder, replacing a file of
//     that name in one step; the name is spelt as given, not as the
//     replaced file's was, and the replaced file's other names keep their
//     content. It fails with 5, changing nothing, when the name is a
//     folder, read-only, pending deletion, or held open by a Lock or by a
//     handle other than an Attributes one; with 17 to another drive;
//   - every drive has free space (kPlentyOfSpace unless set). Only the
//     handle operations count it: a write takes what the file grows by and
//     gives back what it shrinks by, and a deleted or replaced file gives
//     its bytes back when its last name goes. A write that does not fit
//     writes from the start as far as the space allows, in place (the old
//     bytes stay beyond what was written), and fails with 112.
// The path calls (GetStatus, ReadFileHead, ...) and the set-up ignore
// handles, sharing and free space.
//
// Handle errors beyond the ones above: 6 for a handle that is closed or not
// this machine's, 1921 for a path through a loop of links, 5 for an
// operation the handle's access does not allow (CopyContent from a handle
// without read, to one without write; SetBasic without write or attribute
// access; Flush without write; RenameOver and Delete without delete).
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
//     GetAttributes -> kInvalidFileAttributes
//     GetStatus -> false             GetLinkStatus -> false
//     FindFiles -> nullptr           ReadFileHead -> false, or throws when
//     ExpandVariables -> 0                           faultReadThrows is set
//     NativeArchitecture -> false    OpenMachineKey -> nullptr
//     QueryValue -> 2                LoadText -> empty
//     ShowMessage -> no box shown (MessageBoxW failing returns at once)
//     SystemArchitecture, UserUILanguage, Wait -> no failure, only counted
//     OpenPath, OpenIn -> 5, no handle (nothing created)
//     Query, SetBasic, FreeSpace, Flush, RenameOver, Delete -> 5, no change
//     CopyContent -> writes the first half of the bytes in place (cut
//                    short), then fails with faultCopyError
// The log marks the failed call with "[fault]".
//
// Killing the process, for a sweep that stops a run at every call and then
// runs the program again on what is left: KillAtCall(n) makes call n the
// one during which the process dies. A CopyContent dies after writing the
// first half of its bytes; any other call dies before doing anything. From
// then on the machine belongs to no process: every call, numbered or not,
// changes nothing, is neither counted nor logged, and fails (1, false,
// nullptr, empty; the calls that cannot fail answer as before). Death closes the process's handles: each
// one lets go of its sharing when it is destroyed, and a name marked by
// Delete goes then, as Windows closes the handles of a dead process. The
// log marks the dying call with "[killed]". Revive() starts the next
// process on the same machine: handles left from the dead one are closed
// (their operations give 6), and the call numbers go on.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlatformOps.h"

namespace pagewell::sim {

inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;

// Reparse tags: two links (name surrogates) and two that are not.
inline constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;  // a junction
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;
inline constexpr std::uint32_t kReparseTagDedup = 0x80000013;
inline constexpr std::uint32_t kReparseTagCloud = 0x9000001A;

inline constexpr std::uint64_t kForever = std::numeric_limits<std::uint64_t>::max();

// Free space of a drive for which a test set none.
inline constexpr std::uint64_t kPlentyOfSpace = std::uint64_t{1} << 40;

// Errors the handle operations give besides the ones PlatformOps names.
inline constexpr std::uint32_t kErrorInvalidFunction = 1;  // every call of a dead process
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNotSameDevice = 17;
inline constexpr std::uint32_t kErrorInvalidName = 123;
inline constexpr std::uint32_t kErrorBadPathname = 161;
inline constexpr std::uint32_t kErrorCantResolveFilename = 1921;

// Which attempts of an operation on one path a hook hits, counted from 1 for
// that path and operation.
struct When {
    std::uint64_t first = 1;
    std::uint64_t count = kForever;

    static When Always() { return {}; }
    static When Once() { return {1, 1}; }
    static When Nth(std::uint64_t n) { return {n, 1}; }
    static When From(std::uint64_t n) { return {n, kForever}; }
    bool Hits(std::uint64_t attempt) const { return attempt >= first && attempt - first < count; }
};

struct Message {
    std::wstring text;
    std::wstring title;
    std::uint32_t style = 0;
};

// One CopyContent call as the machine saw it.
struct CopyRecord {
    std::wstring source;
    std::wstring target;
    std::uint32_t result = 0;
    // The target's attribute word when the copy began; kInvalidFileAttributes
    // when there was no target.
    std::uint32_t targetAttributesBefore = kInvalidFileAttributes;
    // Where the source was read, links followed (empty when it could not be).
    std::wstring read = {};
};

// A path the program asked to change through a handle (a new file or
// folder, a content or attribute write, a rename, a deletion), whether or
// not the change happened.
struct WriteRecord {
    std::wstring operation;
    std::wstring path;
    // Where the change went: path with every link on it followed as the
    // operation follows it. Differs from path only through a link.
    std::wstring lands;
};

// Text for test messages: ASCII as it is, anything else as \uXXXX.
std::string Narrow(std::wstring_view text);

class SimPlatform : public PlatformOps {
public:
    // A 32-bit program on x64 Windows with system drive C:, UI language
    // English (United States), the thirteen warning texts in its string
    // table, started as D:\pkg\Pagewell.exe. The drives C: and D: exist.
    SimPlatform();
    ~SimPlatform() override;

    // --- File system set-up ------------------------------------------------
    // Missing parent folders are created with the plain folder word.
    void AddFolder(const std::wstring& path, std::uint32_t attributes = kAttrDirectory);
    // A word without any bit is stored as kAttrNormal, as Windows reports it.
    void AddFile(const std::wstring& path, std::string content = {}, std::uint32_t attributes = kAttrArchive);
    void Remove(const std::wstring& path);  // a folder with everything below it
    // A link at path leading to target (absolute; it need not exist): a
    // junction by default, or a symbolic link. It is a folder link unless
    // it is a symbolic link to a file.
    void AddLink(const std::wstring& path, const std::wstring& target,
                 std::uint32_t tag = kReparseTagMountPoint);
    // A second name at path for the existing file existing.
    void AddHardLink(const std::wstring& path, const std::wstring& existing);
    // Sets an existing entry's attribute word as SetFileAttributesW would
    // (the bits that describe the entry stay): another program's change,
    // not a call of the program.
    void SetWord(const std::wstring& path, std::uint32_t attributes);
    // Makes an existing entry a reparse point that leads nowhere else, such
    // as a deduplicated (kReparseTagDedup) or cloud file (kReparseTagCloud).
    void SetReparseTag(const std::wstring& path, std::uint32_t tag);
    // Enumeration order of a folder: the named entries first, in this order,
    // then the rest in NTFS order (the default).
    void SetEnumerationOrder(const std::wstring& folder, const std::vector<std::wstring>& names);
    void SetCurrentDirectory(const std::wstring& path);
    // Another user renames the entry at from (a file, or a folder with
    // everything below it; a link as itself) to the path to, whose missing
    // parents are made. Ids, handles on it and a Lock on it go along;
    // sharing is ignored. Throws when nothing is at from or something at to.
    void Move(const std::wstring& from, const std::wstring& to);
    // Free bytes of a drive ("C:").
    void SetFreeSpace(const std::wstring& drive, std::uint64_t bytes);

    // --- Hooks ---------------------------------------------------------------
    // Another program holds the file open without sharing: it cannot be
    // opened for reading, nor through a handle in any mode but Attributes.
    // It lets go after that many Read and Write opens failed on it (never,
    // by default).
    void Lock(const std::wstring& path, std::uint64_t releaseAfterFailedCopies = kForever);
    void Unlock(const std::wstring& path);
    // A CopyContent into the file now at target fails with error (once its
    // handles are found fit), writing nothing.
    void FailCopiesTo(const std::wstring& target, std::uint32_t error, When when = When::Always());
    // GetStatus and GetLinkStatus report false for the path (one count), and
    // Query of a handle on the entry now at the path fails with 5.
    void FailStatusReads(const std::wstring& path, When when = When::Always());
    // SetBasic through a handle on the entry now at the path fails with 5,
    // changing nothing.
    void FailAttributeWrites(const std::wstring& path, When when = When::Always());
    // ReadFileHead opens the file, then raises FileException while reading.
    void RaiseOnReads(const std::wstring& path, When when = When::Always());

    // --- Registry (HKEY_LOCAL_MACHINE), names without regard to case ---------
    void AddKey(const std::wstring& subKey);
    void RemoveKey(const std::wstring& subKey);
    // Creates the key when missing; any type, any number of bytes.
    void SetValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t type,
                  std::vector<std::uint8_t> bytes);
    void SetDword(const std::wstring& subKey, const std::wstring& name, std::uint32_t value);
    void RemoveValue(const std::wstring& subKey, const std::wstring& name);

    // --- Environment, system, user interface -------------------------------
    void SetEnv(const std::wstring& name, const std::wstring& value);
    void UnsetEnv(const std::wstring& name);
    bool failExpansion = false;  // every ExpandVariables returns 0

    bool hasNativeSystemInfo = true;  // kernel32 exports GetNativeSystemInfo
    std::uint16_t nativeArchitecture = kArchitectureAmd64;
    std::uint16_t systemArchitecture = 0;  // what GetSystemInfo tells a WOW64 process

    std::uint16_t uiLanguage = 0x0409;
    void SetText(std::uint32_t id, const std::wstring& text);
    void RemoveText(std::uint32_t id);
    // Runs while the box is up, before the user's OK returns to the program.
    std::function<void(const Message&)> onMessage;
    // Each trace line passes through it: nullopt drops the line. Shows
    // that nothing but people read the trace.
    std::function<std::optional<std::wstring>(const std::wstring&)> rewriteTrace;

    std::wstring modulePath = L"D:\\pkg\\Pagewell.exe";

    // --- Fault injection (see the top of this file) ----------------------------
    void FailCall(std::uint64_t callNumber) { failAt_ = callNumber; }
    std::uint32_t faultCopyError = kErrorAccessDenied;
    bool faultReadThrows = false;
    std::uint64_t CallCount() const { return calls_; }
    void KillAtCall(std::uint64_t callNumber) { killAt_ = callNumber; }
    bool Dead() const { return dead_; }
    void Revive();

    // --- Observing -----------------------------------------------------------
    bool Exists(const std::wstring& path) const;
    bool IsFolder(const std::wstring& path) const;
    std::uint32_t Attributes(const std::wstring& path) const;  // kInvalidFileAttributes when missing
    std::string Content(const std::wstring& path) const;       // empty when missing
    // Last-write stamp: set when a file is added, a new tick on a write
    // through a handle, or what SetBasic set.
    std::uint64_t WriteTime(const std::wstring& path) const;
    std::uint32_t LinkCount(const std::wstring& path) const;  // names of the file; 0 when missing
    // The entry names of a folder in enumeration order, without dot entries.
    std::vector<std::wstring> List(const std::wstring& folder) const;

    // "#12 OpenIn C:\Manual\ + a.pdf Write = 32"
    const std::vector<std::wstring>& Log() const { return log_; }
    std::string LogText() const;  // the log, one call a line, for failure messages
    const std::vector<CopyRecord>& Copies() const { return copies_; }
    const std::vector<WriteRecord>& Writes() const { return writes_; }
    // Every pattern FindFiles was asked for, in call order.
    const std::vector<std::wstring>& FindPatterns() const { return findPatterns_; }
    const std::vector<Message>& Messages() const { return messages_; }
    const std::vector<std::uint32_t>& Waits() const { return waits_; }
    // The program's trace lines, without the prefix the platform adds.
    const std::vector<std::wstring>& TraceLines() const { return trace_; }
    int OpenKeys() const { return openKeys_; }  // keys opened and not yet closed
    int KeysOpened() const { return keysOpened_; }
    int OpenFinds() const { return openFinds_; }                           // enumerations not yet closed
    int OpenHandles() const { return static_cast<int>(handles_.size()); }  // handles not yet closed
    // Where the handle's entry is now; empty when it is gone or the handle
    // closed.
    std::wstring PathOf(const FileHandle& handle) const;
    std::uint64_t FreeBytes(const std::wstring& drive) const;
    // Both paths name the same place on this machine.
    bool SamePath(const std::wstring& a, const std::wstring& b) const;
    // path is folder or lies below it.
    bool IsWithin(const std::wstring& path, const std::wstring& folder) const;
    // The path of an existing entry as it was first created (the names'
    // own letter case, single separators); empty when nothing is there.
    std::wstring Canonical(const std::wstring& path) const;
    // The full path of path is short enough for the Win32 file calls.
    bool Fits(const std::wstring& path) const;

    // --- PlatformOps -----------------------------------------------------------
    std::wstring ModulePath() override;
    bool FileExists(const std::wstring& path) override;
    std::uint32_t GetAttributes(const std::wstring& path) override;
    bool GetStatus(const std::wstring& path, FileStatus& status) override;
    bool GetLinkStatus(const std::wstring& path, FileStatus& status) override;
    std::unique_ptr<FileFind> FindFiles(const std::wstring& pattern) override;
    bool ReadFileHead(const std::wstring& path, std::string& bytes) override;
    std::uint32_t OpenPath(const std::wstring& path, OpenMode mode, Handle& out) override;
    std::uint32_t OpenIn(FileHandle& folder, const std::wstring& name, OpenMode mode, Handle& out) override;
    std::uint32_t CreateIn(FileHandle& folder, const std::wstring& name, std::uint32_t attributes,
                           Handle& out) override;
    std::uint32_t Query(FileHandle& handle, FileInfo& info) override;
    std::uint32_t SetBasic(FileHandle& handle, std::uint32_t attributes, std::uint64_t writeTime) override;
    std::uint32_t FreeSpace(FileHandle& handle, std::uint64_t& bytes) override;
    std::uint32_t CopyContent(FileHandle& from, FileHandle& to) override;
    std::uint32_t Flush(FileHandle& handle) override;
    std::uint32_t RenameOver(FileHandle& file, FileHandle& folder, const std::wstring& name) override;
    std::uint32_t Delete(FileHandle& handle) override;
    std::uint32_t ExpandVariables(const std::wstring& text, std::wstring& out) override;
    bool NativeArchitecture(std::uint16_t& processorArchitecture) override;
    std::uint16_t SystemArchitecture() override;
    std::unique_ptr<RegistryKey> OpenMachineKey(const std::wstring& subKey) override;
    std::uint16_t UserUILanguage() override;
    std::wstring LoadText(std::uint32_t id) override;
    void ShowMessage(const std::wstring& text, const std::wstring& title, std::uint32_t style) override;
    void Wait(std::uint32_t milliseconds) override;
    // Recorded, not a numbered call: OutputDebugStringW cannot fail.
    void Trace(const std::wstring& line) override;

private:
    class Find;
    class Key;
    class Open;

    struct Node {
        std::wstring path;  // as first created, for logs and listings
        bool folder = false;
        std::string content;
        std::uint32_t attributes = 0;
        std::uint64_t added = 0;  // enumeration order
        std::uint64_t writeTime = 0;
        std::uint64_t id = 0;          // the entry's own, kept through a rename
        std::uint64_t fileId = 0;      // a file's names share it (hard links)
        bool deletePending = false;    // goes when the last handle opened through it closes
        std::uint32_t reparseTag = 0;  // with kAttrReparsePoint in attributes
        std::wstring linkTarget;       // a link: the absolute path it leads to
    };
    struct Resolved {
        std::wstring path;        // absolute, single separators, no trailing backslash
        std::wstring key;         // path folded
        bool folderOnly = false;  // written with a trailing backslash
    };
    struct Hook {
        When when;
        std::uint32_t error = 0;
        std::uint64_t attempts = 0;
        bool Hit() { return when.Hits(++attempts); }
    };
    struct Value {
        std::uint32_t type = 0;
        std::vector<std::uint8_t> bytes;
    };

    std::optional<Resolved> Resolve(std::wstring_view path) const;
    // where with the links on it followed: every one before the last name,
    // and the last name's too when followLast. Empty for a loop of links.
    std::optional<Resolved> Follow(const Resolved& where, bool followLast) const;
    std::optional<Resolved> Physical(std::wstring_view path, bool followLast) const;
    Node* Lookup(std::wstring_view path, bool followLast = false);
    const Node* Lookup(std::wstring_view path, bool followLast = false) const;
    // Gives every other name of node's file node's content, attributes and time.
    void Share(const Node& node);
    std::uint32_t Names(const Node& node) const;
    void Wrote(const std::wstring& operation, const std::wstring& path, bool followLast);
    Node& MakeNode(const Resolved& where, bool folder);
    void MakeParents(const Resolved& where);
    std::vector<const Node*> Children(const std::wstring& folderKey) const;
    bool HookHits(std::map<std::wstring, Hook>& hooks, const std::wstring& path, bool followLast);
    bool LockedCopyFails(const std::wstring& key);

    std::map<std::wstring, Node>::iterator EntryOf(std::uint64_t id);
    const Node* NodeById(std::uint64_t id) const;
    // The handle when it is an open one of this machine.
    Open* Ours(FileHandle& handle);
    // The handle and its entry, or the error every operation on it gives:
    // 6 when it is not an open one of this machine, 5 when its entry is gone.
    std::uint32_t Reach(FileHandle& handle, Open*& open, Node*& node);
    std::wstring Describe(const FileHandle& handle) const;
    std::uint32_t OpenEntry(const std::wstring& key, const std::wstring& path, OpenMode mode, Handle& out,
                            std::uint32_t newAttributes = 0);
    bool SharingConflicts(const Node& node, unsigned access, unsigned share) const;
    // A Lock on any name of node's file.
    std::map<std::wstring, std::uint64_t>::iterator LockOn(const Node& node);
    bool HeldOpen(const Node& node) const;  // by a handle that is not Attributes-only
    void Close(Open& handle);
    // The name goes; the file's bytes return to the free space with its last name.
    void Unlink(std::wstring key);  // a copy: the caller's may be the erased entry's own
    // Gives key and everything below it the new key and path.
    void Rekey(const std::wstring& fromKey, const std::wstring& toKey, const std::wstring& toPath);
    std::uint64_t& Free(const std::wstring& key);
    // Writes bytes into node from its start, making their end the file's end
    // when whole, else in place. Returns 112 when the free space cut it short.
    std::uint32_t WriteBytes(Node& node, std::string_view bytes, bool whole);

    // Starts a numbered call; false when the process is dead or dies in it.
    bool Enter(const std::wstring& call);
    bool Faulted() const { return failAt_ != 0 && calls_ == failAt_; }
    void Record(const std::wstring& entry);

    std::map<std::wstring, Node> nodes_;  // by folded path
    std::map<std::wstring, std::vector<std::wstring>> order_;
    std::wstring currentDirectory_ = L"C:\\Work";
    std::uint64_t clock_ = 0;
    std::uint64_t files_ = 0;

    std::map<std::wstring, std::uint64_t> locks_;  // failed copies still to come
    std::map<std::wstring, Hook> copyHooks_, statusReadHooks_, attributeWriteHooks_, readHooks_;

    std::map<std::wstring, std::map<std::wstring, Value>> registry_;             // folded key -> folded name
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> environment_;  // folded name -> name, value
    std::map<std::uint32_t, std::wstring> texts_;

    std::uint64_t calls_ = 0;
    std::uint64_t failAt_ = 0;
    std::uint64_t killAt_ = 0;
    bool dead_ = false;
    std::uint64_t entries_ = 0;
    std::vector<Open*> handles_;                       // open, in opening order
    std::map<std::wstring, std::uint64_t> freeSpace_;  // by folded drive
    std::vector<std::wstring> log_;
    std::vector<CopyRecord> copies_;
    std::vector<WriteRecord> writes_;
    std::vector<std::wstring> findPatterns_;
    std::vector<Message> messages_;
    std::vector<std::uint32_t> waits_;
    std::vector<std::wstring> trace_;
    int openKeys_ = 0;
    int keysOpened_ = 0;
    int openFinds_ = 0;
};

}  // namespace pagewell::sim
