/*
 * Plays the part of Windows file handles over an in-memory tree of entries, with NTFS-like
 * sharing, delete-on-close and rename rules. An open checks the name, then any lock and the opens
 * already on the file, and on success makes an Open that registers itself in handles_. Calls on a
 * handle find its entry again by id, so handles survive renames and notice when the entry is gone.
 * Most of them start in Begin, which logs the call and reaches the entry, and finish by recording
 * a result; CopyContent instead enters its call after the bytes are written. Closing a handle
 * undoes its sharing and may remove the name, which gives space back to the volume.
 */
#include <algorithm>
#include <type_traits>

#include "platform/sim/SimFiles.h"
#include "platform/sim/SimText.h"

namespace pagewell::sim {
namespace {

// What a handle may do and what it lets others do: the mode's row of
// kOpenModes, or another program's open.
struct Rights {
    std::uint32_t access = 0;
    std::uint32_t share = 0;
};

const wchar_t* ModeName(OpenMode mode) {
    return RightsOf(mode).name;
}

bool OpensAFolder(OpenMode mode) {
    return RightsOf(mode).kind == OpenKind::Folder;
}

// IoCheckShareAccess: only reading (listing a folder counts), writing and
// deleting take part, so an open for the attributes alone neither conflicts
// nor restricts.
bool Conflict(const Rights& held, const Rights& wanted) {
    // Opens are weighed against each other only if both touch data or deletion; an attributes-only
    // open on either side ends the test before any share flag is looked at.
    const auto takesPart = [](std::uint32_t access) {
        return (access & (kRightList | kRightReadData | kRightWriteData | kRightDelete)) != 0;
    };
    if (!takesPart(held.access) || !takesPart(wanted.access)) return false;
    const auto refuses = [](const Rights& asking, const Rights& granting) {
        return ((asking.access & (kRightList | kRightReadData)) && !(granting.share & kShareRead)) ||
               ((asking.access & kRightWriteData) && !(granting.share & kShareWrite)) ||
               ((asking.access & kRightDelete) && !(granting.share & kShareDelete));
    };
    // Sharing must hold both ways. If the held open reads and shares only reading, a wanted write
    // is refused by the first test; if the held open writes and the wanted one shares only
    // reading, the second test refuses it.
    return refuses(wanted, held) || refuses(held, wanted);
}

// Takes a drive letter, a colon and a slash of either kind, so "C:\" passes while "C:", "C:a" and
// paths starting with two backslashes do not. The size test comes first because the indexing
// relies on it.
bool IsAbsolute(const std::wstring& path) {
    return path.size() >= 3 &&
           ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
           path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
}

}  // namespace

// An open file or folder. Closing (the destructor, or Revive for a dead
// process's handles) lets go of its sharing and carries out a Delete.
class SimFiles::Open : public FileHandle {
public:
    // Rights and sharing are copied from the mode's row, so later checks need only the handle.
    // handles_ keeps a plain pointer and owns nothing: the caller holds the object, and it must
    // stay at one address until it is closed.
    Open(SimFiles& owner, const Node& node, OpenMode how)
        : sim(&owner),
          entry(node.id),
          mode(how),
          access(RightsOf(how).rights),
          share(RightsOf(how).share),
          lastPath(node.path) {
        sim->handles_.push_back(this);
    }
    ~Open() override {
        // After CloseAll, or once the SimFiles object is gone, sim is null and there is nothing
        // left to close.
        if (sim) sim->Close(*this);
    }

    SimFiles* sim;  // null once closed
    // An id rather than a key or a pointer: a rename changes the key, and an unlinked entry must
    // be found missing instead of leaving a dangling pointer.
    std::uint64_t entry;
    OpenMode mode;
    std::uint32_t access;
    std::uint32_t share;
    // Mutable because LogNameOf, a const method, refreshes it while the entry still exists.
    mutable std::wstring lastPath;  // for the log once the entry is gone
};

// Handles may outlive this object. Cutting their link keeps their destructors from calling Close
// on it; pending deletes are not carried out here.
SimFiles::~SimFiles() {
    for (Open* handle : handles_) handle->sim = nullptr;
}

void SimFiles::CloseAll() {
    // Close erases from handles_, which would invalidate a loop running over it, so the loop walks
    // a copy.
    const std::vector<Open*> left = handles_;
    for (Open* handle : left) Close(*handle);
}

// Gives an empty string for a closed handle, one of another SimFiles, or one whose entry is gone.
// LastPathOf differs in the last case, where it falls back on the remembered path.
std::wstring SimFiles::EntryPathOf(const FileHandle& handle) const {
    const auto* open = dynamic_cast<const Open*>(&handle);
    const Node* node = open && open->sim == this ? NodeById(open->entry) : nullptr;
    return node ? node->path : std::wstring();
}

// Goes from id to key to node, and gives nodes_.end() when either step finds nothing. Callers that
// use the result without a test have already reached the node.
std::map<std::wstring, SimFiles::Node>::iterator SimFiles::EntryOf(std::uint64_t id) {
    const auto key = keyOfEntry_.find(id);
    return key == keyOfEntry_.end() ? nodes_.end() : nodes_.find(key->second);
}

const SimFiles::Node* SimFiles::NodeById(std::uint64_t id) const {
    const auto key = keyOfEntry_.find(id);
    if (key == keyOfEntry_.end()) return nullptr;
    const auto entry = nodes_.find(key->second);
    return entry == nodes_.end() ? nullptr : &entry->second;
}

// Null for another class of handle, a closed one, or one that belongs to another SimFiles.
SimFiles::Open* SimFiles::Ours(FileHandle& handle) {
    auto* open = dynamic_cast<Open*>(&handle);
    return open && open->sim == this ? open : nullptr;
}

// Sets both outputs even when it fails, so a caller can still log what was found. A handle that is
// not ours is invalid; a good handle whose entry is gone is "access denied", which Begin may
// exchange for another error.
std::uint32_t SimFiles::Reach(FileHandle& handle, Open*& open, Node*& node) {
    open = Ours(handle);
    const auto entry = open ? EntryOf(open->entry) : nodes_.end();
    node = entry == nodes_.end() ? nullptr : &entry->second;
    if (!open) return kErrorInvalidHandle;
    return node ? 0 : kErrorAccessDenied;
}

// Returning false means the call did not take place: the caller must leave at once and record
// nothing. On true, at.error holds the refusal so far, and at.open and at.node may be relied on
// only when it is 0.
bool SimFiles::Begin(Call call, FileHandle& handle, const Aim& aim, Reached& at) {
    call.path = LastPathOf(handle);
    std::wstring arguments = call.arguments.value_or(L"") + LogNameOf(handle);
    if (aim.name) {
        call.path += L"\\" + *aim.name;
        arguments += L"\\ + " + *aim.name;
    }
    call.arguments = arguments + aim.more;
    if (!calls_.Enter(std::move(call))) return false;
    at.error = Reach(handle, at.open, at.node);
    if (at.node && aim.changes) calls_.Lands(at.node->path + (aim.name ? L"\\" + *aim.name : L""));
    // Reach gives "access denied" only for an entry that is gone, so this swaps exactly that case
    // for the caller's choice. The injected fault is applied afterwards; in the other order its
    // error would be swapped too.
    if (at.error == kErrorAccessDenied) at.error = aim.gone;
    if (calls_.Faulted()) at.error = kErrorAccessDenied;
    return true;
}

// Prefers the entry's current path, so a renamed file shows under its new name. Once the entry is
// gone it gives the path noted at the open or by the latest LogNameOf.
std::wstring SimFiles::LastPathOf(const FileHandle& handle) const {
    const auto* open = dynamic_cast<const Open*>(&handle);
    if (!open || open->sim != this) return {};
    const Node* node = NodeById(open->entry);
    return node ? node->path : open->lastPath;
}

bool SimFiles::CanList(const Open& handle) {
    return OpensAFolder(handle.mode);
}

std::wstring SimFiles::LogNameOf(const FileHandle& handle) const {
    const auto* open = dynamic_cast<const Open*>(&handle);
    if (!open || open->sim != this) return L"(closed handle)";
    const Node* node = NodeById(open->entry);
    if (!node) return open->lastPath + L" (gone)";
    // Noted now, while the node can still be found, for log lines written after the entry has
    // gone.
    open->lastPath = node->path;
    return node->path;
}

namespace {

// Another program's open never asks for the delete right here. With neither read nor write set it
// holds only attribute rights, which conflict with nothing.
Rights RightsOfOther(const OtherOpen& open) {
    const std::uint32_t access =
        (open.read ? kRightReadData : 0u) | (open.write ? kRightWriteData : 0u) | kRightsAttributes;
    const std::uint32_t share = (open.shareRead ? kShareRead : 0u) | (open.shareWrite ? kShareWrite : 0u) |
                                (open.shareDelete ? kShareDelete : 0u);
    return {access, share};
}

// Reads, writes or deletes: an Attributes-only open refuses nothing.
bool UsesData(std::uint32_t access) {
    return (access & (kRightList | kRightReadData | kRightWriteData | kRightDelete)) != 0;
}

}  // namespace

// otherOpens_ is keyed by name, but sharing belongs to the file. Comparing file ids makes an open
// through one hard link count for the file's other names; a key that no longer names an entry is
// skipped.
std::map<std::wstring, OtherOpen>::const_iterator SimFiles::OtherOpenOn(const Node& node) const {
    return std::find_if(otherOpens_.begin(), otherOpens_.end(), [&](const auto& open) {
        const auto named = nodes_.find(open.first);
        return named != nodes_.end() && named->second.fileId == node.fileId;
    });
}

// Runs the test on another program's open and then on our own handles, and stops at the first hit.
// The test receives the access and then the sharing of the open being looked at.
bool SimFiles::AnyOpenOn(const Node& node,
                         const std::function<bool(std::uint32_t, std::uint32_t)>& test) const {
    const auto other = OtherOpenOn(node);
    if (other != otherOpens_.end()) {
        const Rights rights = RightsOfOther(other->second);
        if (test(rights.access, rights.share)) return true;
    }
    return std::any_of(handles_.begin(), handles_.end(), [&](const Open* open) {
        // A handle whose entry has been unlinked finds no node and so holds nothing, even if a new
        // file now stands at its old path.
        const Node* held = NodeById(open->entry);
        return held && held->fileId == node.fileId && test(open->access, open->share);
    });
}

bool SimFiles::SharingConflicts(const Node& node, std::uint32_t access, std::uint32_t share) const {
    return AnyOpenOn(node, [&](std::uint32_t heldAccess, std::uint32_t heldShare) {
        return Conflict(Rights{heldAccess, heldShare}, Rights{access, share});
    });
}

// What a replacing rename has to ask: an open that reads, writes or deletes without sharing delete
// blocks it, while an attributes-only open does not, whatever it shares.
bool SimFiles::HeldWithoutDeleteSharing(const Node& node) const {
    return AnyOpenOn(node, [](std::uint32_t access, std::uint32_t share) {
        return UsesData(access) && !(share & kShareDelete);
    });
}

// Matches by file id as OtherOpenOn does, so a lock set on one name also covers the file's other
// hard links.
std::map<std::wstring, std::uint64_t>::iterator SimFiles::LockOn(const Node& node) {
    return std::find_if(locks_.begin(), locks_.end(), [&](const auto& lock) {
        const auto named = nodes_.find(lock.first);
        return named != nodes_.end() && named->second.fileId == node.fileId;
    });
}

// Counts attributes-only opens as well, which makes it stricter than HeldWithoutDeleteSharing; the
// plain rename relies on that.
bool SimFiles::HeldOpen(const Node& node) const {
    return AnyOpenOn(node, [](std::uint32_t, std::uint32_t) { return true; });
}

void SimFiles::Close(Open& handle) {
    // The handle leaves the list before the search for remaining ones below; otherwise it would
    // find itself and the name would never go.
    std::erase(handles_, &handle);
    handle.sim = nullptr;
    const auto entry = EntryOf(handle.entry);
    if (entry == nodes_.end() || !entry->second.deletePending) return;
    // The name goes with the last handle opened through it, as on NTFS.
    const bool last = std::none_of(handles_.begin(), handles_.end(),
                                   [&](const Open* other) { return other->entry == handle.entry; });
    // The search compares entry ids, not file ids, so a handle opened through another hard link
    // does not keep this name alive.
    if (last) Unlink(entry->first);
}

// The key is taken by value because Close passes the map's own key, which is destroyed by the
// erase while Free still needs it. An unknown key does nothing, so Rename can call this without
// checking that a target exists.
void SimFiles::Unlink(std::wstring key) {
    const auto entry = nodes_.find(key);
    if (entry == nodes_.end()) return;
    Unindex(entry->first, entry->second);
    const Node gone = std::move(entry->second);
    nodes_.erase(entry);
    // Counted after Unindex has dropped this name. The bytes return to the volume only with the
    // file's last name: of two hard links to a 100-byte file, the first to go frees 0 and the
    // second 100.
    const bool lastName = !keysOfFile_.count(gone.fileId);
    if (!gone.folder && lastName) Free(key) += gone.content.size();
}

// Moves an entry and everything below it to a new key in the four maps keyed by path. The target
// must be cleared first, since inserting into a map keeps an entry already there and drops the
// moved one.
void SimFiles::Rekey(const std::wstring& fromKey, const std::wstring& toKey, const std::wstring& toPath) {
    const auto below = [&](const std::wstring& key) {
        // The backslash keeps siblings out: moving C:\a takes C:\a\x along but not C:\ab.
        return key == fromKey || key.starts_with(fromKey + L"\\");
    };
    const auto rekey = [&](auto& map, auto&& edit) {
        std::vector<std::wstring> keys;
        for (const auto& entry : map) {
            if (below(entry.first)) keys.push_back(entry.first);
        }
        std::vector<typename std::remove_reference_t<decltype(map)>::node_type> moved;
        // Everything is taken out before anything goes back, so a new key cannot run into an old
        // one still waiting to move. Extracting also keeps each node at its address.
        for (const std::wstring& key : keys) moved.push_back(map.extract(key));
        for (auto& entry : moved) {
            // With C:\a moved to C:\b\c, the key C:\a\x keeps its tail \x and becomes C:\b\c\x;
            // the moved entry itself has an empty tail.
            const std::wstring newKey = toKey + entry.key().substr(fromKey.size());
            edit(entry.key(), newKey, entry.mapped());
            entry.key() = newKey;
            map.insert(std::move(entry));
        }
    };
    // A folded key is as long as the path it was folded from.
    rekey(nodes_, [&](const std::wstring& oldKey, const std::wstring& newKey, Node& node) {
        // The index is undone under the old key and rebuilt under the new one, so that open
        // handles, which look up by id, land on the moved entry.
        Unindex(oldKey, node);
        node.path = toPath + node.path.substr(fromKey.size());
        Index(newKey, node);
    });
    rekey(order_, [](const std::wstring&, const std::wstring&, auto&) {});
    rekey(locks_, [](const std::wstring&, const std::wstring&, auto&) {});
    rekey(otherOpens_, [](const std::wstring&, const std::wstring&, auto&) {});
}

// One counter for each volume, named by the first two characters of the key, such as "C:". It
// starts at kPlentyOfSpace on first use, and the reference lets callers change it in place.
std::uint64_t& SimFiles::Free(const std::wstring& key) {
    return freeSpace_.try_emplace(key.substr(0, 2), kPlentyOfSpace).first->second;
}

// Writes from the start of the file. With whole set, the bytes become the entire content and may
// shrink it; without it, old content beyond them stays, so 4 bytes over 10 leave 10.
std::uint32_t SimFiles::WriteBytes(Node& node, std::string_view bytes, bool whole) {
    const auto key = EntryOf(node.id)->first;
    std::uint64_t& free = Free(key);
    const std::size_t old = node.content.size();
    std::size_t written = bytes.size();
    std::size_t end = whole ? written : std::max(old, written);
    std::uint32_t result = 0;
    if (end > old && end - old > free) {
        // Written from the start until the volume is full.
        end = static_cast<std::size_t>(old + free);
        written = end;
        whole = false;
        result = kErrorDiskFull;
    }
    if (whole) {
        node.content = std::string(bytes);
    } else {
        node.content.replace(0, std::min(written, old), bytes.substr(0, written));
    }
    // Adds the old size before taking off the new one, so the unsigned sum does not dip below zero
    // when the file grows.
    free = free + old - node.content.size();
    // A whole write of no bytes still counts as a change, since it empties the file; a partial
    // write of none leaves time and attributes alone.
    if (whole || written > 0) {
        node.writeTime = ++clock_;
        // On Windows the normal attribute is valid only by itself, so it goes when the archive bit
        // is set.
        node.attributes = (node.attributes & ~kAttrNormal) | kAttrArchive;
    }
    Share(node);
    return result;
}

// Expects a resolved key whose parent the caller has checked. The path matters only when an entry
// is created, and out is set only on success.
std::uint32_t SimFiles::OpenEntry(const std::wstring& key, const std::wstring& path, OpenMode mode,
                                  Handle& out) {
    const auto found = nodes_.find(key);
    // STATUS_DELETE_PENDING: the name stays until its last handle closes.
    if (found != nodes_.end() && found->second.deletePending) return kErrorAccessDenied;
    const OpenModeRights& row = RightsOf(mode);
    if (row.create) {
        if (found != nodes_.end()) return kErrorAlreadyExists;
        const bool folder = row.kind == OpenKind::Folder;
        Node& made = MakeNode(Resolved{path, key, false}, folder);
        // Windows gives every new file the archive bit.
        made.attributes = folder ? kAttrDirectory : kAttrArchive;
        out = std::make_unique<Open>(*this, made, mode);
        return 0;
    }
    if (found == nodes_.end()) return kErrorFileNotFound;
    const Node& node = found->second;
    if (row.kind == OpenKind::Folder && !node.folder) return kErrorDirectory;
    if (row.kind == OpenKind::File && node.folder) return kErrorAccessDenied;
    if (mode == OpenMode::Write && (node.attributes & kAttrReadOnly)) return kErrorAccessDenied;
    // Another program's lock shares nothing: only an open for the
    // attributes alone gets past it.
    if (UsesData(row.rights)) {
        const auto lock = LockOn(node);
        if (lock != locks_.end()) {
            // A copy that cannot read it, or a look for its holder after a
            // refused rename over it: each counts towards the release.
            if (mode == OpenMode::Read || mode == OpenMode::Write || mode == OpenMode::Exclusive ||
                mode == OpenMode::Remove)
                LockedCopyFails(lock->first);
            return kErrorSharingViolation;
        }
    }
    // Checked before the new Open exists; once registered in handles_ it would be weighed against
    // itself.
    if (SharingConflicts(node, row.rights, row.share)) return kErrorSharingViolation;
    out = std::make_unique<Open>(*this, node, mode);
    return 0;
}

// The checks run from the form of the path to the tree, and the first refusal decides the error.
// Nothing is opened or created until OpenEntry is reached.
std::uint32_t SimFiles::OpenPath(const std::wstring& path, OpenMode mode, Handle& out) {
    if (!calls_.Enter({.operation = L"OpenPath",
                       .path = path,
                       .mode = ModeName(mode),
                       .arguments = path + L" " + ModeName(mode)}))
        return kErrorInvalidFunction;
    if (RightsOf(mode).create) Wrote(path, false);
    std::optional<Resolved> where;
    std::uint32_t result = 0;
    if (calls_.Faulted()) {
        result = kErrorAccessDenied;
    } else if (!IsAbsolute(path)) {
        result = kErrorBadPathname;
    } else if (!Fits(path)) {
        result = kErrorPathNotFound;
    } else if (!(where = Physical(path, false))) {
        result = kErrorCantResolveFilename;
    } else {
        const std::size_t slash = where->key.rfind(L'\\');
        const auto named = nodes_.find(where->key);
        const auto parent =
            slash == std::wstring::npos ? nodes_.end() : nodes_.find(where->key.substr(0, slash));
        // A key without a backslash is a volume root and must exist itself; otherwise the parent
        // must be a folder. For C:\a\b, a missing C:\a gives "path not found", while a missing b
        // is left to OpenEntry, which may create it.
        if (slash == std::wstring::npos ? named == nodes_.end()
                                        : parent == nodes_.end() || !parent->second.folder) {
            result = kErrorPathNotFound;
        } else if (where->folderOnly && named != nodes_.end() && !named->second.folder) {
            result = kErrorInvalidName;
        } else {
            result = OpenEntry(where->key, where->path, mode, out);
        }
    }
    return Settle(result);
}

// Opens a name below a folder handle. The parent is found by the handle's entry, so a folder
// renamed since its open is used where it stands now.
std::uint32_t SimFiles::OpenIn(FileHandle& folder, const std::wstring& name, OpenMode mode, Handle& out) {
    Reached at;
    const Aim aim{.name = name,
                  .more = std::wstring(L" ") + ModeName(mode),
                  .changes = RightsOf(mode).create,
                  .gone = kErrorPathNotFound};
    if (!Begin({.operation = L"OpenIn", .mode = ModeName(mode)}, folder, aim, at))
        return kErrorInvalidFunction;
    const Node* parent = at.node;
    std::uint32_t result = at.error;
    // The handle must have been opened as a folder, and the folder must not be a link, since the
    // name is joined to its key without resolving anything.
    if (result == 0 && (!OpensAFolder(at.open->mode) || IsLink(parent->attributes, parent->reparseTag)))
        result = kErrorAccessDenied;
    else if (result == 0 && !NtfsTakesName(name))
        result = kErrorInvalidName;
    else if (result == 0)
        result = OpenEntry(EntryOf(parent->id)->first + L"\\" + Fold(name), parent->path + L"\\" + name, mode,
                           out);
    return Settle(result);
}

// Records the result as both text and code and passes it through, so a method can end with a
// single return.
std::uint32_t SimFiles::Settle(std::uint32_t result) {
    calls_.Record(Number(result), result);
    return result;
}

std::uint32_t SimFiles::Query(FileHandle& handle, FileInfo& info) {
    Reached at;
    if (!Begin({.operation = L"Query"}, handle, {}, at)) return kErrorInvalidFunction;
    const Node* node = at.node;
    std::uint32_t result = at.error;
    if (result == 0 && HookHits(statusReadHooks_, EntryOf(node->id)->first, false))
        result = kErrorAccessDenied;
    // A refused query returns before info is touched, so the caller's structure keeps its old
    // values.
    if (result != 0) {
        calls_.Record(Number(result), result);
        return result;
    }
    info.attributeWord = node->attributes;
    // The tag is reported only while the reparse attribute is set; otherwise it reads 0, whatever
    // the node holds.
    info.reparseTag = (node->attributes & kAttrReparsePoint) ? node->reparseTag : 0;
    info.linkCount = Names(*node);
    info.size = node->folder ? 0 : node->content.size();
    info.writeTime = node->writeTime;
    info.fileId = node->fileId;
    calls_.Record(Hex(info.attributeWord) + L", tag " + Hex(info.reparseTag) + L", " +
                      Number(info.linkCount) + L" name" + (info.linkCount == 1 ? L"" : L"s") + L", " +
                      Number(info.size) + L" bytes, time " + Number(info.writeTime) + L", id " +
                      Number(info.fileId),
                  0);
    return 0;
}

// Needs the attribute-writing right that the mode gave at the open. A zero attribute word or a
// zero time means "leave as it is", so either can be set alone.
std::uint32_t SimFiles::SetBasic(FileHandle& handle, std::uint32_t attributes, std::uint64_t writeTime) {
    const std::wstring time = L"time " + Number(writeTime);
    Reached at;
    if (!Begin({.operation = L"SetBasic", .attributes = attributes, .detail = time}, handle,
               {.more = L" " + Hex(attributes) + L" " + time, .changes = true}, at))
        return kErrorInvalidFunction;
    Node* node = at.node;
    std::uint32_t result = at.error;
    if (result == 0 && (!(at.open->access & kRightWriteAttributes) ||
                        HookHits(attributeWriteHooks_, EntryOf(node->id)->first, false))) {
        result = kErrorAccessDenied;
    } else if (result == 0) {
        if (attributes != 0) node->attributes = StoredWord(node->folder, node->attributes, attributes);
        if (writeTime != 0) node->writeTime = writeTime;
        Share(*node);
    }
    calls_.Record(result == 0 ? Hex(node->attributes) : Number(result), result);
    return result;
}

// Copies the source's whole content over the target's. It does not use Begin, because an
// interrupted copy must leave half its bytes behind before the call is entered as dead or faulted.
std::uint32_t SimFiles::CopyContent(FileHandle& from, FileHandle& to, Sha256* hash) {
    const std::wstring arguments = LogNameOf(from) + L" -> " + LogNameOf(to);
    const std::wstring sourcePath = LastPathOf(from), targetPath = LastPathOf(to);
    if (calls_.Dead()) return kErrorInvalidFunction;
    // Decided before the call is counted: a dying or failing copy writes first.
    const bool dying = calls_.NextDies();
    const bool faulted = !dying && calls_.NextFaults();
    Open *reader = nullptr, *writer = nullptr;
    Node *source = nullptr, *target = nullptr;
    const std::uint32_t fromError = Reach(from, reader, source);
    const std::uint32_t toError = Reach(to, writer, target);
    Call call{.operation = L"CopyContent", .path = targetPath, .detail = sourcePath, .arguments = arguments};
    if (source) call.read = source->path;
    if (target) {
        call.lands = target->path;
        // Taken before the write, which sets the archive bit and would hide what the target had.
        call.targetAttributesBefore = target->attributes;
    }
    std::uint32_t result = fromError != 0 ? fromError : toError;
    if (result == 0 && (!(reader->access & kRightReadData) || !(writer->access & kRightWriteData)))
        result = kErrorAccessDenied;
    if (result == 0) {
        const std::wstring targetKey = EntryOf(target->id)->first;
        const std::wstring sourceKey = EntryOf(source->id)->first;
        const std::wstring sourceName = sourceKey.substr(sourceKey.rfind(L'\\') + 1);
        // The copy meant for the file at a hooked path: into it, or into a
        // new file below its folder (a staging folder's, say) from a file of
        // its name, which is to take that name.
        const auto hook = std::find_if(copyHooks_.begin(), copyHooks_.end(), [&](const auto& entry) {
            const std::wstring& key = entry.first;
            const std::size_t slash = key.rfind(L'\\');
            // A hook on C:\app\x.dll is met by a copy straight into that file, and also by one
            // from any file named x.dll into a new C:\app\stage\1.
            return key == targetKey ||
                   (writer->mode == OpenMode::NewFile && key.substr(slash + 1) == sourceName &&
                    targetKey.starts_with(key.substr(0, slash + 1)));
        });
        if (hook != copyHooks_.end() && hook->second.Hit()) result = hook->second.error;
    }
    if (result == 0) {
        // A copy, because both handles may reach the same entry, and the write would then change
        // the bytes while they are being read.
        const std::string bytes = source->content;
        if (dying || faulted) {
            // An interrupted copy of 9 bytes writes the first 4. It is not a whole write, so a
            // longer old target keeps its tail.
            const std::string_view half = std::string_view(bytes).substr(0, bytes.size() / 2);
            if (hash) hash->Add(half.data(), half.size());
            WriteBytes(*target, half, false);
        } else {
            // Hashed before the write, so a hashing error leaves the target untouched.
            if (hash) result = hash->Add(bytes.data(), bytes.size());
            if (result == 0) result = WriteBytes(*target, bytes, true);
        }
    }
    // The injected outcomes replace whatever the copy itself gave, and dying has the last word.
    if (faulted) result = faultCopyError;
    if (dying) result = kErrorInvalidFunction;
    if (!calls_.Enter(std::move(call))) return kErrorInvalidFunction;
    return Settle(result);
}

// Changes nothing in the tree; it only checks that the handle is good and may write.
std::uint32_t SimFiles::Flush(FileHandle& handle) {
    Reached at;
    if (!Begin({.operation = L"Flush"}, handle, {}, at)) return kErrorInvalidFunction;
    std::uint32_t result = at.error;
    if (result == 0 && !(at.open->access & kRightWriteData)) result = kErrorAccessDenied;
    return Settle(result);
}

std::uint32_t SimFiles::RenameOver(FileHandle& file, FileHandle& folder, const std::wstring& name) {
    return Rename(L"RenameOver", file, folder, name, false);
}

std::uint32_t SimFiles::RenameReplacing(FileHandle& file, FileHandle& folder, const std::wstring& name) {
    return Rename(L"RenameReplacing", file, folder, name, true);
}

// Serves both renames: posix chooses the rules for an existing target. Every refusal is settled
// before the first change, so a refused rename leaves the tree as it was.
std::uint32_t SimFiles::Rename(const wchar_t* operation, FileHandle& file, FileHandle& folder,
                               const std::wstring& name, bool posix) {
    // The call is about the name in the folder; the file to rename is
    // reached beside it, and its refusals come before the folder's.
    Reached at;
    const std::wstring source = LastPathOf(file);
    if (!Begin({.operation = operation, .detail = source, .arguments = LogNameOf(file) + L" -> "}, folder,
               {.name = name, .changes = true, .gone = kErrorPathNotFound}, at))
        return kErrorInvalidFunction;
    Open* renamer = nullptr;
    Node* node = nullptr;
    const std::uint32_t fileError = Reach(file, renamer, node);
    const Node* parent = at.node;
    const std::wstring fileKey = node ? EntryOf(node->id)->first : std::wstring();
    std::wstring targetKey, targetPath;
    if (parent) {
        targetKey = EntryOf(parent->id)->first + L"\\" + Fold(name);
        targetPath = parent->path + L"\\" + name;
    }
    // The order picks the error and also guards the pointers: renamer and node are used only after
    // fileError is known to be 0, and parent only after at.error is.
    const auto refusal = [&]() -> std::uint32_t {
        if (calls_.Faulted()) return kErrorAccessDenied;
        if (posix && !posixRenames) return kErrorNotSupported;
        if (fileError != 0) return fileError;
        if (!(renamer->access & kRightDelete) || node->deletePending) return kErrorAccessDenied;
        if (at.error != 0) return at.error;
        if (!OpensAFolder(at.open->mode) || IsLink(parent->attributes, parent->reparseTag))
            return kErrorAccessDenied;
        if (!NtfsTakesName(name)) return kErrorInvalidName;
        if (targetKey.substr(0, 2) != fileKey.substr(0, 2)) return kErrorNotSameDevice;
        const auto existing = nodes_.find(targetKey);
        // A free name is fine, and so is the file's own key, as when only the letter case changes;
        // neither needs a look at holders.
        if (existing == nodes_.end() || existing->first == fileKey) return 0;
        const Node& old = existing->second;
        if (old.folder || old.deletePending) return kErrorAccessDenied;
        if (posix) {
            // Read-only is ignored; a holder that shares delete keeps the
            // old file, one that does not refuses as a sharing violation.
            const bool shared = !HeldWithoutDeleteSharing(old) && LockOn(old) == locks_.end();
            return shared ? 0 : kErrorSharingViolation;
        }
        // The plain rename is stricter: a read-only target, a lock, or any open at all, even for
        // attributes alone, refuses it.
        const bool replaceable =
            !(old.attributes & kAttrReadOnly) && !HeldOpen(old) && LockOn(old) == locks_.end();
        return replaceable ? 0 : kErrorAccessDenied;
    };
    const std::uint32_t result = refusal();
    if (result == 0) {
        // A holder that shared delete keeps the old file, which has no name
        // now: its open no longer stands at the name the new file takes.
        if (targetKey != fileKey) otherOpens_.erase(targetKey);
        // The old target must go before Rekey, or the moved entry could not take its key. With
        // equal keys this is skipped, since it would remove the very file being renamed.
        if (targetKey != fileKey) Unlink(targetKey);
        Rekey(fileKey, targetKey, targetPath);
    }
    return Settle(result);
}

// Only marks the entry; Close removes the name once the last handle on that entry is gone. Until
// then OpenEntry refuses the name, even to a creating mode.
std::uint32_t SimFiles::Delete(FileHandle& handle) {
    Reached at;
    if (!Begin({.operation = L"Delete"}, handle, {.changes = true}, at)) return kErrorInvalidFunction;
    Node* node = at.node;
    std::uint32_t result = at.error;
    if (result == 0 && (!(at.open->access & kRightDelete) || (node->attributes & kAttrReadOnly))) {
        // STATUS_CANNOT_DELETE for a read-only file.
        result = kErrorAccessDenied;
    } else if (result == 0 && node->folder && !Children(EntryOf(node->id)->first).empty()) {
        // STATUS_DIRECTORY_NOT_EMPTY: a folder goes only once it is empty.
        result = kErrorDirNotEmpty;
    } else if (result == 0) {
        node->deletePending = true;
    }
    return Settle(result);
}

}  // namespace pagewell::sim
