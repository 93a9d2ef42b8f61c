#include "platform/sim/SimFiles.h"

#include <algorithm>
#include <stdexcept>

#include "platform/sim/SimText.h"

namespace pagewell::sim {
namespace {

// Bits SetFileAttributesW cannot change: they describe the file (folder,
// device, sparse, reparse point, compressed, encrypted) and stay as they are.
constexpr std::uint32_t kFixedBits = 0x10 | 0x40 | 0x200 | 0x400 | 0x800 | 0x4000;

// The file system's wildcard rule on one name: '*' any run of characters,
// '?' exactly one, without regard to case; a pattern ending in ".*" also
// matches the name without an extension, so "*.*" matches every name.
bool Matches(std::wstring_view pattern, std::wstring_view name) {
    std::size_t p = 0, n = 0, starP = std::wstring_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == L'?' || FoldChar(pattern[p]) == FoldChar(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::wstring_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    if (p == pattern.size()) return true;
    return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == L".*" &&
           Matches(pattern.substr(0, pattern.size() - 2), name);
}

// The 8.3 short name NTFS makes for name, as far as a search needs it:
// empty for a name that is itself an 8.3 name (one to eight characters, at
// most one dot, then one to three), which gets none. Otherwise its first six
// characters before the last dot, dots and spaces dropped, "~1", and the
// first three characters after the last dot, upper-cased, with '_' for a
// character no short name may hold. The number after '~' counts the names of
// one folder with the same start; no pattern the program or the check uses
// looks at it.
std::wstring ShortName(std::wstring_view name) {
    constexpr std::wstring_view kNotInShortNames = L"+,;=[] .";
    const std::size_t dot = name.rfind(L'.');
    const std::wstring_view base = dot == std::wstring_view::npos ? name : name.substr(0, dot);
    const std::wstring_view extension =
        dot == std::wstring_view::npos ? std::wstring_view() : name.substr(dot + 1);
    const auto fits = [&](wchar_t c) {
        return c > 0x20 && c < 0x7F && kNotInShortNames.find(c) == std::wstring_view::npos;
    };
    const auto plain = [&](std::wstring_view part) { return std::all_of(part.begin(), part.end(), fits); };
    if (!base.empty() && base.size() <= 8 && extension.size() <= 3 && plain(base) && plain(extension) &&
        (dot == std::wstring_view::npos || !extension.empty()))
        return {};
    const auto shorten = [&](std::wstring_view part, std::size_t room) {
        std::wstring out;
        for (const wchar_t c : part) {
            if (out.size() == room) break;
            if (c == L'.' || c == L' ') continue;
            out.push_back(fits(c) ? FoldChar(c) : L'_');
        }
        return out;
    };
    std::wstring shortName = shorten(base, 6) + L"~1";
    const std::wstring tail = shorten(extension, 3);
    if (!tail.empty()) shortName += L"." + tail;
    return shortName;
}

// A listing's names for its call record, or "none".
std::wstring NamesOf(const std::vector<FindData>& entries) {
    std::wstring names;
    for (const FindData& entry : entries) names += (names.empty() ? L"" : L" ") + entry.name;
    return names.empty() ? L"none" : names;
}

// A search's match: the name itself, or its short name.
bool SearchMatches(std::wstring_view pattern, std::wstring_view name) {
    if (Matches(pattern, name)) return true;
    const std::wstring shortName = ShortName(name);
    return !shortName.empty() && Matches(pattern, shortName);
}

std::wstring ParentKey(const std::wstring& key) {
    const std::size_t slash = key.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : key.substr(0, slash);
}

std::wstring LastName(const std::wstring& path) {
    const std::size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

// What SetFileAttributesW leaves on a file or folder that had old.
std::uint32_t SimFiles::StoredWord(bool folder, std::uint32_t old, std::uint32_t requested) {
    std::uint32_t word = (requested & ~(kFixedBits | kAttrNormal)) | (old & kFixedBits);
    if (folder) return word | kAttrDirectory;
    return word == 0 ? kAttrNormal : word;
}

// ---------------------------------------------------------------------------
// Enumeration

class SimFiles::Find : public FileFind {
public:
    Find(SimFiles& sim, std::vector<FindData> entries) : sim_(sim), entries_(std::move(entries)) {
        ++sim_.openFinds_;
    }
    ~Find() override { --sim_.openFinds_; }

    bool Next() override {
        if (current_ + 1 >= entries_.size() && started_)
            throw std::logic_error("FileFind::Next past the end");
        current_ = started_ ? current_ + 1 : 0;
        started_ = true;
        return current_ + 1 < entries_.size();
    }
    const FindData& Current() const override {
        if (!started_) throw std::logic_error("FileFind::Current before Next");
        return entries_[current_];
    }

private:
    SimFiles& sim_;
    std::vector<FindData> entries_;
    std::size_t current_ = 0;
    bool started_ = false;
};

// ---------------------------------------------------------------------------
// Set-up

SimFiles::SimFiles(CallRecorder& calls) : calls_(calls) {
    AddFolder(L"C:\\");
    AddFolder(L"D:\\");
}

std::optional<SimFiles::Resolved> SimFiles::Resolve(std::wstring_view path) const {
    if (path.empty()) return std::nullopt;
    std::wstring text(path);
    std::replace(text.begin(), text.end(), L'/', L'\\');

    std::vector<std::wstring> parts;
    std::size_t pos = 0;
    const bool hasDrive = text.size() >= 2 && text[1] == L':' &&
                          ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z'));
    if (hasDrive) {
        parts.push_back(std::wstring(1, static_cast<wchar_t>(text[0] & ~0x20)) + L":");
        pos = 2;
    } else {
        const std::optional<Resolved> current = Resolve(currentDirectory_);
        std::wstring_view rest = current->path;
        for (std::size_t slash; (slash = rest.find(L'\\')) != std::wstring_view::npos;
             rest.remove_prefix(slash + 1)) {
            parts.emplace_back(rest.substr(0, slash));
        }
        parts.emplace_back(rest);
        if (text[0] == L'\\') parts.resize(1);  // relative to the root of the current drive
    }

    std::wstring_view rest = std::wstring_view(text).substr(pos);
    while (!rest.empty()) {
        const std::size_t slash = rest.find(L'\\');
        const std::wstring_view part = rest.substr(0, slash);
        rest = slash == std::wstring_view::npos ? std::wstring_view() : rest.substr(slash + 1);
        if (part.empty() || part == L".") continue;
        if (part == L"..") {
            if (parts.size() > 1) parts.pop_back();
            continue;
        }
        parts.emplace_back(part);
    }

    Resolved resolved;
    for (const std::wstring& part : parts) resolved.path += (resolved.path.empty() ? L"" : L"\\") + part;
    resolved.key = Fold(resolved.path);
    resolved.folderOnly = text.back() == L'\\' && parts.size() > 1;
    return resolved;
}

std::optional<SimFiles::Resolved> SimFiles::Follow(const Resolved& where, bool followLast) const {
    Resolved current = where;
    // NTFS gives up on a path after a number of reparse points, too.
    for (int hops = 0; hops < 32; ++hops) {
        bool redirected = false;
        for (std::size_t end = current.key.find(L'\\');; end = current.key.find(L'\\', end + 1)) {
            const bool last = end == std::wstring::npos;
            if (last && !followLast) break;
            const auto node = nodes_.find(current.key.substr(0, end));
            if (node == nodes_.end()) break;  // nothing below a missing name
            if (!node->second.linkTarget.empty()) {
                std::optional<Resolved> next =
                    Resolve(node->second.linkTarget + (last ? std::wstring() : current.path.substr(end)));
                if (!next) return std::nullopt;
                next->folderOnly = current.folderOnly;
                current = std::move(*next);
                redirected = true;
                break;
            }
            if (last) break;
        }
        if (!redirected) return current;
    }
    return std::nullopt;
}

std::optional<SimFiles::Resolved> SimFiles::Physical(std::wstring_view path, bool followLast) const {
    const std::optional<Resolved> where = Resolve(path);
    if (!where) return std::nullopt;
    return Follow(*where, followLast);
}

SimFiles::Node* SimFiles::Lookup(std::wstring_view path, bool followLast) {
    return const_cast<Node*>(static_cast<const SimFiles*>(this)->Lookup(path, followLast));
}

const SimFiles::Node* SimFiles::Lookup(std::wstring_view path, bool followLast) const {
    const std::optional<Resolved> where = Physical(path, followLast);
    if (!where) return nullptr;
    const auto node = nodes_.find(where->key);
    if (node == nodes_.end() || (where->folderOnly && !node->second.folder)) return nullptr;
    return &node->second;
}

void SimFiles::Index(const std::wstring& key, const Node& node) {
    keyOfEntry_[node.id] = key;
    keysOfFile_[node.fileId].push_back(key);
}

void SimFiles::Unindex(const std::wstring& key, const Node& node) {
    keyOfEntry_.erase(node.id);
    const auto names = keysOfFile_.find(node.fileId);
    if (names == keysOfFile_.end()) return;
    std::erase(names->second, key);
    if (names->second.empty()) keysOfFile_.erase(names);
}

SimFiles::Node& SimFiles::MakeNode(const Resolved& where, bool folder) {
    Node& node = nodes_[where.key];
    // A file put where a folder was, or the other way round, is another
    // entry: handles on the old one do not reach it.
    const bool fresh = node.path.empty() || node.folder != folder;
    if (node.path.empty()) {
        node.path = where.path;
        node.added = ++clock_;
    }
    if (fresh) {
        if (node.id != 0) Unindex(where.key, node);
        node.id = ++entries_;
        node.fileId = ++files_;
        node.deletePending = false;
        Index(where.key, node);
    }
    node.folder = folder;
    node.writeTime = ++clock_;
    return node;
}

void SimFiles::MakeParents(const Resolved& where) {
    for (std::size_t slash = where.path.find(L'\\'); slash != std::wstring::npos;
         slash = where.path.find(L'\\', slash + 1)) {
        const Resolved parent{where.path.substr(0, slash), where.key.substr(0, slash), true};
        if (!nodes_.count(parent.key)) MakeNode(parent, true).attributes = kAttrDirectory;
    }
    const Resolved drive{where.path.substr(0, 2), where.key.substr(0, 2), true};
    if (!nodes_.count(drive.key)) MakeNode(drive, true).attributes = kAttrDirectory;
}

void SimFiles::AddFolder(const std::wstring& path, std::uint32_t attributes) {
    const Resolved where = *Physical(path, false);
    MakeParents(where);
    MakeNode(where, true).attributes = attributes | kAttrDirectory;
}

void SimFiles::AddFile(const std::wstring& path, std::string content, std::uint32_t attributes) {
    const Resolved where = *Physical(path, false);
    MakeParents(where);
    Node& node = MakeNode(where, false);
    node.content = std::move(content);
    attributes &= ~kAttrDirectory;
    node.attributes = attributes == 0 ? kAttrNormal : attributes;
    Share(node);
}

void SimFiles::AddLink(const std::wstring& path, const std::wstring& target, std::uint32_t tag) {
    const Node* to = Lookup(target, true);
    const bool folder = tag != kReparseTagSymlink || !to || to->folder;
    const Resolved where = *Physical(path, false);
    MakeParents(where);
    Node& node = MakeNode(where, folder);
    node.content.clear();
    node.attributes = kAttrReparsePoint | (folder ? kAttrDirectory : kAttrArchive);
    node.reparseTag = tag;
    node.linkTarget = Resolve(target)->path;
}

void SimFiles::AddHardLink(const std::wstring& path, const std::wstring& existing) {
    const Node* file = Lookup(existing);
    if (!file || file->folder) throw std::logic_error("AddHardLink: no file " + Narrow(existing));
    const Resolved where = *Physical(path, false);
    MakeParents(where);
    Node& node = MakeNode(where, false);
    Unindex(where.key, node);
    node.fileId = file->fileId;
    Index(where.key, node);
    node.content = file->content;
    node.attributes = file->attributes;
    node.writeTime = file->writeTime;
}

void SimFiles::SetWord(const std::wstring& path, std::uint32_t attributes) {
    Node* node = Lookup(path);
    if (!node) throw std::logic_error("SetWord: nothing at " + Narrow(path));
    node->attributes = StoredWord(node->folder, node->attributes, attributes);
    Share(*node);
}

void SimFiles::SetReparseTag(const std::wstring& path, std::uint32_t tag) {
    Node* node = Lookup(path);
    if (!node) throw std::logic_error("SetReparseTag: nothing at " + Narrow(path));
    node->attributes |= kAttrReparsePoint;
    node->reparseTag = tag;
    Share(*node);
}

void SimFiles::Remove(const std::wstring& path) {
    const Resolved where = *Physical(path, false);
    if (const auto named = nodes_.find(where.key); named != nodes_.end()) {
        Unindex(named->first, named->second);
        nodes_.erase(named);
    }
    const std::wstring prefix = where.key + L"\\";
    for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix);) {
        Unindex(it->first, it->second);
        it = nodes_.erase(it);
    }
}

void SimFiles::SetEnumerationOrder(const std::wstring& folder, const std::vector<std::wstring>& names) {
    std::vector<std::wstring>& order = order_[Physical(folder, true)->key];
    order.clear();
    for (const std::wstring& name : names) order.push_back(Fold(name));
}

void SimFiles::Move(const std::wstring& from, const std::wstring& to) {
    const Resolved a = *Physical(from, false), b = *Physical(to, false);
    if (!nodes_.count(a.key)) throw std::logic_error("Move: nothing at " + Narrow(from));
    if (b.key != a.key && nodes_.count(b.key)) throw std::logic_error("Move: something at " + Narrow(to));
    if (b.key.starts_with(a.key + L"\\")) throw std::logic_error("Move: into itself, " + Narrow(to));
    MakeParents(b);
    Rekey(a.key, b.key, b.path);
}

void SimFiles::SetFreeSpace(const std::wstring& drive, std::uint64_t bytes) {
    Free(Resolve(drive)->key) = bytes;
}

void SimFiles::Lock(const std::wstring& path, std::uint64_t releaseAfterFailedCopies) {
    if (releaseAfterFailedCopies == 0) return Unlock(path);
    locks_[Physical(path, true)->key] = releaseAfterFailedCopies;
}

void SimFiles::Unlock(const std::wstring& path) {
    locks_.erase(Physical(path, true)->key);
}

void SimFiles::Hold(const std::wstring& path, OtherOpen open) {
    otherOpens_[Physical(path, true)->key] = open;
}

void SimFiles::FailCopiesTo(const std::wstring& target, std::uint32_t error, When when) {
    copyHooks_[Physical(target, true)->key] = Hook{when, error};
}

void SimFiles::FailStatusReads(const std::wstring& path, When when) {
    statusReadHooks_[Physical(path, false)->key] = Hook{when};
}

void SimFiles::FailAttributeWrites(const std::wstring& path, When when) {
    attributeWriteHooks_[Physical(path, false)->key] = Hook{when, kErrorAccessDenied};
}

void SimFiles::RaiseOnReads(const std::wstring& path, When when) {
    readHooks_[Physical(path, true)->key] = Hook{when};
}

// ---------------------------------------------------------------------------
// Observing

bool SimFiles::Exists(const std::wstring& path) const {
    return Lookup(path) != nullptr;
}

bool SimFiles::IsFolder(const std::wstring& path) const {
    const Node* node = Lookup(path);
    return node && node->folder;
}

std::uint32_t SimFiles::Attributes(const std::wstring& path) const {
    const Node* node = Lookup(path);
    return node ? node->attributes : kInvalidFileAttributes;
}

std::string SimFiles::Content(const std::wstring& path) const {
    const Node* node = Lookup(path);
    return node ? node->content : std::string();
}

std::uint64_t SimFiles::WriteTime(const std::wstring& path) const {
    const Node* node = Lookup(path);
    return node ? node->writeTime : 0;
}

std::uint32_t SimFiles::LinkCount(const std::wstring& path) const {
    const Node* node = Lookup(path);
    return node ? Names(*node) : 0;
}

std::vector<const SimFiles::Node*> SimFiles::Children(const std::wstring& folderKey) const {
    std::vector<const Node*> children;
    const std::wstring prefix = folderKey + L"\\";
    for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix); ++it) {
        if (it->first.find(L'\\', prefix.size()) == std::wstring::npos) children.push_back(&it->second);
    }
    const auto order = order_.find(folderKey);
    auto rank = [&](const Node* node) {
        if (order == order_.end()) return std::size_t{0};
        const auto at = std::find(order->second.begin(), order->second.end(), Fold(LastName(node->path)));
        return static_cast<std::size_t>(at - order->second.begin());
    };
    // NTFS keeps a folder's names sorted by their upper-cased UTF-16 units.
    // Each key is made once, not at every comparison.
    struct Ranked {
        std::size_t rank;
        std::u16string key;
        const Node* node;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(children.size());
    for (const Node* node : children) ranked.push_back({rank(node), Utf16(Fold(LastName(node->path))), node});
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.key < b.key;
    });
    for (std::size_t i = 0; i < ranked.size(); ++i) children[i] = ranked[i].node;
    return children;
}

std::vector<std::wstring> SimFiles::List(const std::wstring& folder) const {
    std::vector<std::wstring> names;
    const std::optional<Resolved> where = Physical(folder, true);
    if (!where) return names;
    for (const Node* node : Children(where->key)) names.push_back(LastName(node->path));
    return names;
}

std::uint64_t SimFiles::FreeBytes(const std::wstring& drive) const {
    const auto free = freeSpace_.find(Resolve(drive)->key.substr(0, 2));
    return free == freeSpace_.end() ? kPlentyOfSpace : free->second;
}

bool SimFiles::Fits(const std::wstring& path) const {
    const std::optional<Resolved> where = Resolve(path);
    return !where || !PastPathLimit(where->path.size());
}

std::wstring SimFiles::Canonical(const std::wstring& path) const {
    const Node* node = Lookup(path);
    return node ? node->path : std::wstring();
}

bool SimFiles::SamePath(const std::wstring& a, const std::wstring& b) const {
    const std::optional<Resolved> x = Resolve(a), y = Resolve(b);
    return x && y && x->key == y->key;
}

bool SimFiles::IsWithin(const std::wstring& path, const std::wstring& folder) const {
    const std::optional<Resolved> x = Resolve(path), y = Resolve(folder);
    return x && y && (x->key == y->key || x->key.starts_with(y->key + L"\\"));
}

// ---------------------------------------------------------------------------
// Bookkeeping

bool SimFiles::HookHits(std::map<std::wstring, Hook>& hooks, const std::wstring& path, bool followLast) {
    const std::optional<Resolved> where = Physical(path, followLast);
    if (!where) return false;
    const auto hook = hooks.find(where->key);
    return hook != hooks.end() && hook->second.Hit();
}

void SimFiles::Share(const Node& node) {
    const auto names = keysOfFile_.find(node.fileId);
    if (names == keysOfFile_.end() || names->second.size() < 2) return;
    for (const std::wstring& key : names->second) {
        Node& other = nodes_.at(key);
        if (&other == &node) continue;
        other.content = node.content;
        other.attributes = node.attributes;
        other.writeTime = node.writeTime;
    }
}

std::uint32_t SimFiles::Names(const Node& node) const {
    const auto names = keysOfFile_.find(node.fileId);
    return names == keysOfFile_.end() ? 1 : static_cast<std::uint32_t>(names->second.size());
}

void SimFiles::Wrote(const std::wstring& path, bool followLast) {
    const std::optional<Resolved> where = Physical(path, followLast);
    calls_.Lands(where ? where->path : path);
}

bool SimFiles::LockedCopyFails(const std::wstring& key) {
    const auto lock = locks_.find(key);
    if (lock == locks_.end()) return false;
    if (lock->second != kForever && --lock->second == 0) locks_.erase(lock);
    return true;
}

// ---------------------------------------------------------------------------
// The path calls

bool SimFiles::FileExists(const std::wstring& path) {
    if (!calls_.Enter({.operation = L"FileExists", .path = path, .arguments = path})) return false;
    const bool exists = !calls_.Faulted() && Fits(path) && Lookup(path) != nullptr;
    calls_.Record(Number(exists), exists);
    return exists;
}

bool SimFiles::GetStatus(const std::wstring& path, FileStatus& status) {
    if (!calls_.Enter({.operation = L"GetStatus", .path = path, .arguments = path})) return false;
    const Node* node = nullptr;
    if (!calls_.Faulted() && !PastPathLimit(path.size()) && !HookHits(statusReadHooks_, path, false))
        node = Lookup(path);
    if (node) {
        status.attributeWord = node->attributes;
    }
    calls_.Record(node ? Hex(AttributeByte(status.attributeWord)) : L"false", node != nullptr);
    return node != nullptr;
}

bool SimFiles::GetLinkStatus(const std::wstring& path, FileStatus& status) {
    if (!calls_.Enter({.operation = L"GetLinkStatus", .path = path, .arguments = path})) return false;
    const Node* node = nullptr;
    if (!calls_.Faulted() && !PastPathLimit(path.size()) && !HookHits(statusReadHooks_, path, false))
        node = Lookup(path);
    std::wstring outcome = L"false";
    if (node) {
        status.attributeWord = node->attributes;
        status.reparseTag = (node->attributes & kAttrReparsePoint) ? node->reparseTag : 0;
        status.linkCount = Names(*node);
        outcome = Hex(node->attributes) + L", tag " + Hex(status.reparseTag) + L", " +
                  Number(status.linkCount) + L" name" + (status.linkCount == 1 ? L"" : L"s");
    }
    calls_.Record(outcome, node != nullptr);
    return node != nullptr;
}

std::unique_ptr<FileFind> SimFiles::FindFiles(const std::wstring& pattern) {
    if (!calls_.Enter({.operation = L"FindFiles", .path = pattern, .arguments = pattern})) return nullptr;
    calls_.Listed(pattern);
    std::vector<FindData> entries;
    const std::size_t slash = pattern.find_last_of(L"\\/");
    const std::wstring namePattern = slash == std::wstring::npos ? pattern : pattern.substr(slash + 1);
    const std::wstring folderPath =
        slash == std::wstring::npos ? currentDirectory_ : pattern.substr(0, slash + 1);
    // The folder's own name is followed: a link's contents are listed.
    const Node* folder = Lookup(folderPath, true);
    if (!calls_.Faulted() && !PastPathLimit(pattern.size()) && !namePattern.empty() && folder &&
        folder->folder) {
        const std::wstring key = Physical(folderPath, true)->key;
        if (key.find(L'\\') != std::wstring::npos) {  // a drive root has no dot entries
            entries.push_back({L".", folder->attributes});
            entries.push_back({L"..", nodes_.at(ParentKey(key)).attributes});
        }
        for (const Node* child : Children(key))
            entries.push_back({LastName(child->path), child->attributes, child->reparseTag});
        std::erase_if(entries,
                      [&](const FindData& entry) { return !SearchMatches(namePattern, entry.name); });
    }
    calls_.Record(NamesOf(entries), !entries.empty());
    if (entries.empty()) return nullptr;
    return std::make_unique<Find>(*this, std::move(entries));
}

std::uint32_t SimFiles::ListIn(FileHandle& folder, const std::wstring& pattern,
                               std::vector<FindData>& entries) {
    entries.clear();
    Reached at;
    if (!Begin({.operation = L"ListIn"}, folder, {.name = pattern}, at)) return kErrorInvalidFunction;
    const Node* node = at.node;
    std::uint32_t result = at.error;
    if (result == 0 && !CanList(*at.open)) {
        result = kErrorAccessDenied;
    } else if (result == 0 && pattern.empty()) {
        result = kErrorInvalidName;
    }
    // A link's own handle lists the link, whose own folder is empty, never
    // what it leads to.
    if (result == 0 && !IsLink(node->attributes, node->reparseTag)) {
        calls_.Listed(node->path + L"\\" + pattern);
        for (const Node* child : Children(EntryOf(node->id)->first)) {
            const std::wstring name = LastName(child->path);
            if (SearchMatches(pattern, name)) entries.push_back({name, child->attributes, child->reparseTag});
        }
    }
    calls_.Record(result != 0 ? Number(result) : NamesOf(entries), result);
    return result;
}

std::uint32_t SimFiles::ReadFileHead(const std::wstring& path,
                                     const std::function<bool(std::string_view)>& take) {
    if (!calls_.Enter({.operation = L"ReadFileHead", .path = path, .arguments = path}))
        return kErrorInvalidFunction;
    const Node* node = Lookup(path, true);
    // Read access sharing everything: refused only by a Lock or a handle
    // that shares no read (one for the attributes alone takes no part).
    std::uint32_t result = 0;
    if (calls_.Faulted()) {
        result = kErrorAccessDenied;
    } else if (PastPathLimit(path.size())) {
        result = kErrorPathNotFound;
    } else if (!node) {
        result = kErrorFileNotFound;
    } else if (node->folder) {
        result = kErrorAccessDenied;
    } else if (const std::wstring key = Physical(path, true)->key; locks_.count(key)) {
        LockedCopyFails(key);  // a refused read counts towards the release
        result = kErrorSharingViolation;
    } else if (SharingConflicts(*node, kRightReadData | kRightReadAttributes, kShareAll)) {
        result = kErrorSharingViolation;
    }
    if ((calls_.Faulted() && faultReadThrows) || (result == 0 && HookHits(readHooks_, path, true))) {
        calls_.Record(L"raised", 0);
        throw FileException{kErrorAccessDenied};
    }
    if (result != 0) {
        calls_.Record(Number(result), result);
        return result;
    }
    // Chunks of readChunk bytes, as a read of that buffer size gives them.
    const std::string content = node->content;
    std::size_t handed = 0;
    while (handed < content.size()) {
        const std::string_view chunk =
            std::string_view(content).substr(handed, std::max<std::size_t>(readChunk, 1));
        handed += chunk.size();
        if (!take(chunk)) break;
    }
    calls_.Record(Number(handed) + L" bytes", 0);
    return 0;
}

}  // namespace pagewell::sim
