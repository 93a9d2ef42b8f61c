// The simulated machine's file system: drives, folders and files with
// bytes, an attribute word and a write time; paths resolved as Windows
// resolves them; junctions, symbolic links, hard links and other reparse
// points; handles with their access and sharing, another program's locks,
// deletion on close, renames; and the free space of each drive. Its
// operations are the file calls of PlatformOps, each a numbered call of the
// CallRecorder it is given. SimPlatform.h states the semantics.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/FileRules.h"
#include "platform/PlatformOps.h"
#include "platform/sim/CallRecorder.h"

namespace pagewell::sim {

inline constexpr std::uint64_t kForever = std::numeric_limits<std::uint64_t>::max();

// Free space of a drive for which a test set none.
inline constexpr std::uint64_t kPlentyOfSpace = std::uint64_t{1} << 40;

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

// Another program's open handle on a file: the access it asked for and the
// sharing it grants. With neither read nor write it holds the attributes
// only, and takes no part in sharing.
struct OtherOpen {
    bool read = false;
    bool write = false;
    bool shareRead = false;
    bool shareWrite = false;
    bool shareDelete = false;
};

class SimFiles {
public:
    // Drives C: and D:, current directory C:\Work.
    explicit SimFiles(CallRecorder& calls);
    ~SimFiles();
    SimFiles(const SimFiles&) = delete;
    SimFiles& operator=(const SimFiles&) = delete;

    // --- Set-up (SimPlatform.h says what each does) -------------------------
    void AddFolder(const std::wstring& path, std::uint32_t attributes = kAttrDirectory);
    void AddFile(const std::wstring& path, std::string content = {}, std::uint32_t attributes = kAttrArchive);
    void Remove(const std::wstring& path);
    void AddLink(const std::wstring& path, const std::wstring& target, std::uint32_t tag);
    void AddHardLink(const std::wstring& path, const std::wstring& existing);
    void SetWord(const std::wstring& path, std::uint32_t attributes);
    void SetReparseTag(const std::wstring& path, std::uint32_t tag);
    void SetEnumerationOrder(const std::wstring& folder, const std::vector<std::wstring>& names);
    void Move(const std::wstring& from, const std::wstring& to);
    void SetFreeSpace(const std::wstring& drive, std::uint64_t bytes);
    // Closes the handles a dead process left.
    void CloseAll();

    // --- Hooks -----------------------------------------------------------------
    void Lock(const std::wstring& path, std::uint64_t releaseAfterFailedCopies);
    void Unlock(const std::wstring& path);
    // Another program keeps the file open so for good.
    void Hold(const std::wstring& path, OtherOpen open);
    void FailCopiesTo(const std::wstring& target, std::uint32_t error, When when);
    void FailStatusReads(const std::wstring& path, When when);
    void FailAttributeWrites(const std::wstring& path, When when);
    void RaiseOnReads(const std::wstring& path, When when);
    // How a failed CopyContent and a failed ReadFileHead fail.
    std::uint32_t faultCopyError = kErrorAccessDenied;
    bool faultReadThrows = false;
    // The bytes ReadFileHead hands over at a time.
    std::size_t readChunk = 4096;
    // Windows offers the rename with POSIX semantics (10 1809 and later, on
    // NTFS); false answers kErrorNotSupported.
    bool posixRenames = true;

    // --- Observing -------------------------------------------------------------
    bool Exists(const std::wstring& path) const;
    bool IsFolder(const std::wstring& path) const;
    std::uint32_t Attributes(const std::wstring& path) const;
    std::string Content(const std::wstring& path) const;
    std::uint64_t WriteTime(const std::wstring& path) const;
    std::uint32_t LinkCount(const std::wstring& path) const;
    std::vector<std::wstring> List(const std::wstring& folder) const;
    int OpenFinds() const { return openFinds_; }
    int OpenHandles() const { return static_cast<int>(handles_.size()); }
    std::wstring EntryPathOf(const FileHandle& handle) const;
    std::uint64_t FreeBytes(const std::wstring& drive) const;
    bool SamePath(const std::wstring& a, const std::wstring& b) const;
    bool IsWithin(const std::wstring& path, const std::wstring& folder) const;
    std::wstring Canonical(const std::wstring& path) const;
    bool Fits(const std::wstring& path) const;

    // --- The file calls of PlatformOps -------------------------------------------
    bool FileExists(const std::wstring& path);
    bool GetStatus(const std::wstring& path, FileStatus& status);
    bool GetLinkStatus(const std::wstring& path, FileStatus& status);
    std::unique_ptr<FileFind> FindFiles(const std::wstring& pattern);
    std::uint32_t ReadFileHead(const std::wstring& path, const std::function<bool(std::string_view)>& take);
    std::uint32_t OpenPath(const std::wstring& path, OpenMode mode, Handle& out);
    std::uint32_t OpenIn(FileHandle& folder, const std::wstring& name, OpenMode mode, Handle& out);
    std::uint32_t Query(FileHandle& handle, FileInfo& info);
    std::uint32_t SetBasic(FileHandle& handle, std::uint32_t attributes, std::uint64_t writeTime);
    // hash, when given, is fed the bytes written.
    std::uint32_t CopyContent(FileHandle& from, FileHandle& to, Sha256* hash = nullptr);
    std::uint32_t Flush(FileHandle& handle);
    std::uint32_t RenameOver(FileHandle& file, FileHandle& folder, const std::wstring& name);
    std::uint32_t Delete(FileHandle& handle);
    std::uint32_t ListIn(FileHandle& folder, const std::wstring& pattern, std::vector<FindData>& entries);
    std::uint32_t RenameReplacing(FileHandle& file, FileHandle& folder, const std::wstring& name);

private:
    class Find;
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

    // --- Paths and entries (SimFiles.cpp) ----------------------------------------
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
    Node& MakeNode(const Resolved& where, bool folder);
    // The indexes by entry id and by file (its names): every entry of
    // nodes_ is in both, under its key, so neither look-up scans.
    void Index(const std::wstring& key, const Node& node);
    void Unindex(const std::wstring& key, const Node& node);
    void MakeParents(const Resolved& where);
    std::vector<const Node*> Children(const std::wstring& folderKey) const;
    bool HookHits(std::map<std::wstring, Hook>& hooks, const std::wstring& path, bool followLast);
    bool LockedCopyFails(const std::wstring& key);
    // Notes in the call's record where a change asked for at path lands.
    void Wrote(const std::wstring& path, bool followLast);
    // What SetFileAttributesW leaves on a file or folder that had old.
    static std::uint32_t StoredWord(bool folder, std::uint32_t old, std::uint32_t requested);

    // --- Handles (SimHandles.cpp) ------------------------------------------------
    std::map<std::wstring, Node>::iterator EntryOf(std::uint64_t id);
    const Node* NodeById(std::uint64_t id) const;
    // The handle was opened to list its folder (Folder, NewFolder).
    static bool CanList(const Open& handle);
    // The handle when it is an open one of this machine.
    Open* Ours(FileHandle& handle);
    // The handle and its entry, or the error every operation on it gives:
    // 6 when it is not an open one of this machine, 5 when its entry is gone.
    std::uint32_t Reach(FileHandle& handle, Open*& open, Node*& node);
    // The handle's entry as the log names it: its path, "(gone)" after it,
    // or "(closed handle)".
    std::wstring LogNameOf(const FileHandle& handle) const;
    // Its entry's path, where it last was when gone; empty when closed.
    std::wstring LastPathOf(const FileHandle& handle) const;
    // What a call on a handle is about beyond the handle itself.
    struct Aim {
        // A name below the folder handle (OpenIn, ListIn's pattern, the
        // name a rename gives): the call's path and arguments go on with it.
        std::optional<std::wstring> name = {};
        std::wstring more = {};  // the arguments after the handle's and the name
        bool changes = false;    // notes where the change lands: the entry, or name below it
        // The answer when the handle's entry is gone: 5, or 3 for a name
        // below a folder that is gone.
        std::uint32_t gone = kErrorAccessDenied;
    };
    // The handle reached by a call that began, and the answer already
    // decided: 5 for the call FailCall picked, else the handle's own error
    // (see Reach and Aim::gone), else 0.
    struct Reached {
        Open* open = nullptr;
        Node* node = nullptr;
        std::uint32_t error = 0;
    };
    // The opening steps of every call on a handle: the call entered, about
    // the handle's entry, its arguments the handle's description (after any
    // the call brings); the handle reached. False when the process is dead.
    bool Begin(Call call, FileHandle& handle, const Aim& aim, Reached& at);
    // Ends a handle call with its result, as the record and the log show it.
    std::uint32_t Settle(std::uint32_t result);
    std::uint32_t OpenEntry(const std::wstring& key, const std::wstring& path, OpenMode mode, Handle& out);
    bool SharingConflicts(const Node& node, std::uint32_t access, std::uint32_t share) const;
    // A Lock on any name of node's file.
    std::map<std::wstring, std::uint64_t>::iterator LockOn(const Node& node);
    // Held by any handle, one for the attributes alone included, or by
    // another program: what refuses a classic rename over it.
    bool HeldOpen(const Node& node) const;
    // Held by a handle or another program that reads or writes it and
    // shares no delete: what refuses a rename with POSIX semantics.
    bool HeldWithoutDeleteSharing(const Node& node) const;
    // Whether test(access, share) holds for an open on any name of node's
    // file: one of the program's handles or another program's open.
    bool AnyOpenOn(const Node& node, const std::function<bool(std::uint32_t, std::uint32_t)>& test) const;
    // Another program's open on any name of node's file, or end.
    std::map<std::wstring, OtherOpen>::const_iterator OtherOpenOn(const Node& node) const;
    // What RenameOver and RenameReplacing share; posix: the latter's rules.
    std::uint32_t Rename(const wchar_t* operation, FileHandle& file, FileHandle& folder,
                         const std::wstring& name, bool posix);
    void Close(Open& handle);
    // The name goes; the file's bytes return to the free space with its last name.
    void Unlink(std::wstring key);  // a copy: the caller's may be the erased entry's own
    // Gives key and everything below it the new key and path.
    void Rekey(const std::wstring& fromKey, const std::wstring& toKey, const std::wstring& toPath);
    std::uint64_t& Free(const std::wstring& key);
    // Writes bytes into node from its start, making their end the file's end
    // when whole, else in place. Returns 112 when the free space cut it short.
    std::uint32_t WriteBytes(Node& node, std::string_view bytes, bool whole);

    CallRecorder& calls_;
    std::map<std::wstring, Node> nodes_;                                       // by folded path
    std::unordered_map<std::uint64_t, std::wstring> keyOfEntry_;               // by Node::id
    std::unordered_map<std::uint64_t, std::vector<std::wstring>> keysOfFile_;  // by Node::fileId
    std::map<std::wstring, std::vector<std::wstring>> order_;
    const std::wstring currentDirectory_ = L"C:\\Work";
    std::uint64_t clock_ = 0;
    std::uint64_t files_ = 0;
    std::uint64_t entries_ = 0;

    std::map<std::wstring, std::uint64_t> locks_;   // failed copies still to come
    std::map<std::wstring, OtherOpen> otherOpens_;  // by folded path
    std::map<std::wstring, Hook> copyHooks_, statusReadHooks_, attributeWriteHooks_, readHooks_;

    std::vector<Open*> handles_;                       // open, in opening order
    std::map<std::wstring, std::uint64_t> freeSpace_;  // by folded drive
    int openFinds_ = 0;
};

}  // namespace pagewell::sim
