#include "platform/sim/SimPlatform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "res/WarningTexts.h"

namespace pagewell::sim {
namespace {

constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorInvalidName = 123;
constexpr std::uint32_t kErrorFilenameTooLong = 206;

// Bits SetFileAttributesW cannot change: they describe the file (folder,
// device, sparse, reparse point, compressed, encrypted) and stay as they are.
constexpr std::uint32_t kFixedBits = 0x10 | 0x40 | 0x200 | 0x400 | 0x800 | 0x4000;


// NTFS compares names after mapping each character through its upper-case
// table. This is that table for the letters a package's names are written
// in: Latin (with Latin-1 and Latin Extended-A), Greek, Cyrillic and the
// full-width Latin letters; every other character stands for itself.
wchar_t FoldChar(wchar_t c) {
    const auto u = static_cast<std::uint32_t>(c);
    auto to = [](std::uint32_t v) { return static_cast<wchar_t>(v); };
    if (u >= 'a' && u <= 'z') return to(u - 0x20);
    if (u < 0xE0) return c;
    if (u <= 0xFE) return u == 0xF7 ? c : to(u - 0x20);  // not the division sign
    if (u == 0xFF) return to(0x178);
    if (u == 0x131) return c;  // dotless i has no capital of its own here
    if (u >= 0x100 && u <= 0x137) return to(u & ~1u);
    if (u >= 0x139 && u <= 0x148) return (u & 1) ? c : to(u - 1);
    if (u >= 0x14A && u <= 0x177) return to(u & ~1u);
    if (u >= 0x179 && u <= 0x17E) return (u & 1) ? c : to(u - 1);
    if (u == 0x3C2) return to(0x3A3);  // final sigma
    if (u >= 0x3B1 && u <= 0x3CB) return to(u - 0x20);
    if (u >= 0x430 && u <= 0x44F) return to(u - 0x20);
    if (u >= 0x450 && u <= 0x45F) return to(u - 0x50);
    if (u >= 0xFF41 && u <= 0xFF5A) return to(u - 0x20);
    return c;
}

// The UTF-16 code units of a name, in which NTFS orders names.
std::u16string Utf16(std::wstring_view text) {
    std::u16string units;
    for (const wchar_t c : text) {
        const auto u = static_cast<std::uint32_t>(c);
        if (u > 0xFFFF) {
            units.push_back(static_cast<char16_t>(0xD800 + ((u - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((u - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(u));
        }
    }
    return units;
}

std::wstring Fold(std::wstring_view text) {
    std::wstring folded(text);
    std::transform(folded.begin(), folded.end(), folded.begin(), FoldChar);
    return folded;
}

std::wstring Hex(std::uint32_t value) {
    wchar_t buffer[16];
    std::swprintf(buffer, 16, L"0x%02X", static_cast<unsigned>(value));
    return buffer;
}

std::wstring Number(std::uint64_t value) {
    return std::to_wstring(value);
}

// What SetFileAttributesW leaves on a file or folder that had old.
std::uint32_t StoredWord(bool folder, std::uint32_t old, std::uint32_t requested) {
    std::uint32_t word = (requested & ~(kFixedBits | kAttrNormal)) | (old & kFixedBits);
    if (folder) return word | kAttrDirectory;
    return word == 0 ? kAttrNormal : word;
}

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

std::wstring ParentKey(const std::wstring& key) {
    const std::size_t slash = key.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : key.substr(0, slash);
}

std::wstring LastName(const std::wstring& path) {
    const std::size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string Narrow(std::wstring_view text) {
    std::string narrow;
    for (wchar_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            narrow.push_back(static_cast<char>(c));
        } else {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
            narrow += buffer;
        }
    }
    return narrow;
}

// ---------------------------------------------------------------------------
// Enumeration and registry key objects

class SimPlatform::Find : public FileFind {
public:
    Find(SimPlatform& sim, std::vector<FindData> entries) : sim_(sim), entries_(std::move(entries)) {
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
    SimPlatform& sim_;
    std::vector<FindData> entries_;
    std::size_t current_ = 0;
    bool started_ = false;
};

class SimPlatform::Key : public RegistryKey {
public:
    Key(SimPlatform& sim, std::wstring key) : sim_(sim), key_(std::move(key)) {
        ++sim_.openKeys_;
        ++sim_.keysOpened_;
    }
    ~Key() override { --sim_.openKeys_; }

    std::uint32_t QueryValue(const std::wstring& name, std::uint32_t* type, std::uint8_t* data,
                             std::uint32_t* size) override {
        sim_.BeginCall();
        const std::uint32_t room = size ? *size : 0;
        const std::uint32_t status = Query(name, type, data, size);
        sim_.Record(L"QueryValue " + name + L" (room " + Number(room) + L") = " + Number(status) +
                    (status == 0 && size ? L", " + Number(*size) + L" bytes" : L""));
        return status;
    }

private:
    std::uint32_t Query(const std::wstring& name, std::uint32_t* type, std::uint8_t* data,
                        std::uint32_t* size) {
        if (sim_.Faulted()) return kErrorFileNotFound;
        const auto key = sim_.registry_.find(key_);
        if (key == sim_.registry_.end()) return kErrorFileNotFound;  // deleted while open
        const auto value = key->second.find(Fold(name));
        if (value == key->second.end()) return kErrorFileNotFound;
        if (data && !size) return kErrorInvalidParameter;

        const std::vector<std::uint8_t>& bytes = value->second.bytes;
        const auto length = static_cast<std::uint32_t>(bytes.size());
        if (type) *type = value->second.type;
        if (!data) {
            if (size) *size = length;
            return 0;
        }
        if (length > *size) {
            *size = length;
            return kErrorMoreData;
        }
        if (length > 0) std::memcpy(data, bytes.data(), length);
        *size = length;
        return 0;
    }

    SimPlatform& sim_;
    std::wstring key_;
};

// ---------------------------------------------------------------------------
// Set-up

SimPlatform::SimPlatform() {
    AddFolder(L"C:\\");
    AddFolder(L"D:\\");
    SetEnv(L"SystemDrive", L"C:");
    SetEnv(L"SystemRoot", L"C:\\Windows");
    SetEnv(L"ProgramFiles", L"C:\\Program Files (x86)");
    for (const WarningText& entry : kWarningTexts) texts_[entry.stringId] = entry.text;
}

SimPlatform::~SimPlatform() = default;

std::optional<SimPlatform::Resolved> SimPlatform::Resolve(std::wstring_view path) const {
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

std::optional<SimPlatform::Resolved> SimPlatform::Follow(const Resolved& where, bool followLast) const {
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

std::optional<SimPlatform::Resolved> SimPlatform::Physical(std::wstring_view path, bool followLast) const {
    const std::optional<Resolved> where = Resolve(path);
    if (!where) return std::nullopt;
    return Follow(*where, followLast);
}

SimPlatform::Node* SimPlatform::Lookup(std::wstring_view path, bool followLast) {
    return const_cast<Node*>(static_cast<const SimPlatform*>(this)->Lookup(path, followLast));
}

const SimPlatform::Node* SimPlatform::Lookup(std::wstring_view path, bool followLast) const {
    const std::optional<Resolved> where = Physical(path, followLast);
    if (!where) return nullptr;
    const auto node = nodes_.find(where->key);
    if (node == nodes_.end() || (where->folderOnly && !node->second.folder)) return nullptr;
    return &node->second;
}

SimPlatform::Node& SimPlatform::MakeNode(const Resolved& where, bool folder) {
    Node& node = nodes_[where.key];
    if (node.path.empty()) {
        node.path = where.path;
        node.added = ++clock_;
    }
    node.folder = folder;
    if (folder) {
        node.fileId = 0;
    } else if (node.fileId == 0) {
        node.fileId = ++files_;
    }
    node.writeTime = ++clock_;
    return node;
}

void SimPlatform::MakeParents(const Resolved& where) {
    for (std::size_t slash = where.path.find(L'\\'); slash != std::wstring::npos;
         slash = where.path.find(L'\\', slash + 1)) {
        const Resolved parent{where.path.substr(0, slash), where.key.substr(0, slash), true};
        if (!nodes_.count(parent.key)) MakeNode(parent, true).attributes = kAttrDirectory;
    }
    const Resolved drive{where.path.substr(0, 2), where.key.substr(0, 2), true};
    if (!nodes_.count(drive.key)) MakeNode(drive, true).attributes = kAttrDirectory;
}

void SimPlatform::AddFolder(const std::wstring& path, std::uint32_t attributes) {
    const Resolved where = *Physical(path, false);
    MakeParents(where);
    MakeNode(where, true).attributes = attributes | kAttrDirectory;
}

void SimPlatform::AddFile(const std::wstring& path, std::string content, std::uint32_t attributes) {
    const Resolved where = *Physical(path, false);
    MakeParents(where);
    Node& node = MakeNode(where, false);
    node.content = std::move(content);
    attributes &= ~kAttrDirectory;
    node.attributes = attributes == 0 ? kAttrNormal : attributes;
    Share(node);
}

void SimPlatform::AddLink(const std::wstring& path, const std::wstring& target, std::uint32_t tag) {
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

void SimPlatform::AddHardLink(const std::wstring& path, const std::wstring& existing) {
    const Node* file = Lookup(existing);
    if (!file || file->folder) throw std::logic_error("AddHardLink: no file " + Narrow(existing));
    const Resolved where = *Physical(path, false);
    MakeParents(where);
    Node& node = MakeNode(where, false);
    node.fileId = file->fileId;
    node.content = file->content;
    node.attributes = file->attributes;
    node.writeTime = file->writeTime;
}

void SimPlatform::SetReparseTag(const std::wstring& path, std::uint32_t tag) {
    Node* node = Lookup(path);
    if (!node) throw std::logic_error("SetReparseTag: nothing at " + Narrow(path));
    node->attributes |= kAttrReparsePoint;
    node->reparseTag = tag;
    Share(*node);
}

void SimPlatform::Remove(const std::wstring& path) {
    const Resolved where = *Physical(path, false);
    nodes_.erase(where.key);
    const std::wstring prefix = where.key + L"\\";
    for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix);) {
        it = nodes_.erase(it);
    }
}

void SimPlatform::SetEnumerationOrder(const std::wstring& folder, const std::vector<std::wstring>& names) {
    std::vector<std::wstring>& order = order_[Physical(folder, true)->key];
    order.clear();
    for (const std::wstring& name : names) order.push_back(Fold(name));
}

void SimPlatform::SetCurrentDirectory(const std::wstring& path) {
    currentDirectory_ = Resolve(path)->path;
}

void SimPlatform::Lock(const std::wstring& path, std::uint64_t releaseAfterFailedCopies) {
    if (releaseAfterFailedCopies == 0) return Unlock(path);
    locks_[Physical(path, true)->key] = releaseAfterFailedCopies;
}

void SimPlatform::Unlock(const std::wstring& path) {
    locks_.erase(Physical(path, true)->key);
}

void SimPlatform::FailCopiesTo(const std::wstring& target, std::uint32_t error, When when) {
    copyHooks_[Physical(target, true)->key] = Hook{when, error};
}

void SimPlatform::FailStatusReads(const std::wstring& path, When when) {
    statusReadHooks_[Physical(path, false)->key] = Hook{when};
}

void SimPlatform::RaiseOnStatusWrites(const std::wstring& path, When when) {
    statusWriteHooks_[Physical(path, false)->key] = Hook{when, kErrorAccessDenied};
}

void SimPlatform::RaiseOnReads(const std::wstring& path, When when) {
    readHooks_[Physical(path, true)->key] = Hook{when};
}

void SimPlatform::AddKey(const std::wstring& subKey) {
    registry_[Fold(subKey)];
}

void SimPlatform::RemoveKey(const std::wstring& subKey) {
    registry_.erase(Fold(subKey));
}

void SimPlatform::SetValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t type,
                           std::vector<std::uint8_t> bytes) {
    registry_[Fold(subKey)][Fold(name)] = Value{type, std::move(bytes)};
}

void SimPlatform::SetDword(const std::wstring& subKey, const std::wstring& name, std::uint32_t value) {
    SetValue(subKey, name, kRegDword,
             {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
              static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

void SimPlatform::RemoveValue(const std::wstring& subKey, const std::wstring& name) {
    const auto key = registry_.find(Fold(subKey));
    if (key != registry_.end()) key->second.erase(Fold(name));
}

void SimPlatform::SetEnv(const std::wstring& name, const std::wstring& value) {
    environment_[Fold(name)] = {name, value};
}

void SimPlatform::UnsetEnv(const std::wstring& name) {
    environment_.erase(Fold(name));
}

void SimPlatform::SetText(std::uint32_t id, const std::wstring& text) {
    texts_[id] = text;
}

void SimPlatform::RemoveText(std::uint32_t id) {
    texts_.erase(id);
}

// ---------------------------------------------------------------------------
// Observing

bool SimPlatform::Exists(const std::wstring& path) const {
    return Lookup(path) != nullptr;
}

bool SimPlatform::IsFolder(const std::wstring& path) const {
    const Node* node = Lookup(path);
    return node && node->folder;
}

std::uint32_t SimPlatform::Attributes(const std::wstring& path) const {
    const Node* node = Lookup(path);
    return node ? node->attributes : kInvalidFileAttributes;
}

std::string SimPlatform::Content(const std::wstring& path) const {
    const Node* node = Lookup(path);
    return node ? node->content : std::string();
}

std::uint64_t SimPlatform::WriteTime(const std::wstring& path) const {
    const Node* node = Lookup(path);
    return node ? node->writeTime : 0;
}

std::uint32_t SimPlatform::LinkCount(const std::wstring& path) const {
    const Node* node = Lookup(path);
    return node ? Names(*node) : 0;
}

std::vector<const SimPlatform::Node*> SimPlatform::Children(const std::wstring& folderKey) const {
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
    auto ntfsKey = [](const Node* node) { return Utf16(Fold(LastName(node->path))); };
    std::stable_sort(children.begin(), children.end(), [&](const Node* a, const Node* b) {
        const std::size_t ra = rank(a), rb = rank(b);
        return ra != rb ? ra < rb : ntfsKey(a) < ntfsKey(b);
    });
    return children;
}

std::vector<std::wstring> SimPlatform::List(const std::wstring& folder) const {
    std::vector<std::wstring> names;
    const std::optional<Resolved> where = Physical(folder, true);
    if (!where) return names;
    for (const Node* node : Children(where->key)) names.push_back(LastName(node->path));
    return names;
}

std::string SimPlatform::LogText() const {
    std::string text;
    for (const std::wstring& entry : log_) text += Narrow(entry) + "\n";
    return text;
}

bool SimPlatform::Fits(const std::wstring& path) const {
    const std::optional<Resolved> where = Resolve(path);
    return !where || where->path.size() < kMaxPath;
}

std::wstring SimPlatform::Canonical(const std::wstring& path) const {
    const Node* node = Lookup(path);
    return node ? node->path : std::wstring();
}

bool SimPlatform::SamePath(const std::wstring& a, const std::wstring& b) const {
    const std::optional<Resolved> x = Resolve(a), y = Resolve(b);
    return x && y && x->key == y->key;
}

bool SimPlatform::IsWithin(const std::wstring& path, const std::wstring& folder) const {
    const std::optional<Resolved> x = Resolve(path), y = Resolve(folder);
    return x && y && (x->key == y->key || x->key.starts_with(y->key + L"\\"));
}

// ---------------------------------------------------------------------------
// Bookkeeping

std::uint64_t SimPlatform::BeginCall() {
    return ++calls_;
}

void SimPlatform::Record(const std::wstring& entry) {
    log_.push_back(L"#" + Number(calls_) + L" " + entry + (Faulted() ? L" [fault]" : L""));
}

bool SimPlatform::HookHits(std::map<std::wstring, Hook>& hooks, const std::wstring& path, bool followLast) {
    const std::optional<Resolved> where = Physical(path, followLast);
    if (!where) return false;
    const auto hook = hooks.find(where->key);
    return hook != hooks.end() && hook->second.Hit();
}

void SimPlatform::Share(const Node& node) {
    if (node.fileId == 0) return;
    for (auto& [key, other] : nodes_) {
        if (other.fileId != node.fileId || &other == &node) continue;
        other.content = node.content;
        other.attributes = node.attributes;
        other.writeTime = node.writeTime;
    }
}

std::uint32_t SimPlatform::Names(const Node& node) const {
    if (node.fileId == 0) return 1;
    return static_cast<std::uint32_t>(std::count_if(
        nodes_.begin(), nodes_.end(), [&](const auto& entry) { return entry.second.fileId == node.fileId; }));
}

void SimPlatform::Wrote(const std::wstring& operation, const std::wstring& path, bool followLast) {
    const std::optional<Resolved> where = Physical(path, followLast);
    writes_.push_back({operation, path, where ? where->path : path});
}

bool SimPlatform::LockedCopyFails(const std::wstring& key) {
    const auto lock = locks_.find(key);
    if (lock == locks_.end()) return false;
    if (lock->second != kForever && --lock->second == 0) locks_.erase(lock);
    return true;
}

// ---------------------------------------------------------------------------
// PlatformOps

std::wstring SimPlatform::ModulePath() {
    BeginCall();
    const std::wstring path = Faulted() ? std::wstring() : modulePath;
    Record(L"ModulePath = " + path);
    return path;
}

bool SimPlatform::FileExists(const std::wstring& path) {
    BeginCall();
    const bool exists = !Faulted() && Fits(path) && Lookup(path) != nullptr;
    Record(L"FileExists " + path + L" = " + Number(exists));
    return exists;
}

void SimPlatform::CreateFolderTree(const std::wstring& path) {
    BeginCall();
    Wrote(L"CreateFolderTree", path, true);
    const std::optional<Resolved> where = Physical(path, true);
    std::wstring outcome = L"created";
    if (Faulted() || !where) {
        outcome = L"failed";
    } else if (!nodes_.count(where->key.substr(0, 2))) {
        outcome = L"no such drive";
    } else {
        // Every missing component in turn, stopping at a file in the way.
        for (std::size_t end = where->path.find(L'\\');; end = where->path.find(L'\\', end + 1)) {
            const Resolved part{where->path.substr(0, end), where->key.substr(0, end), true};
            const auto node = nodes_.find(part.key);
            if (node == nodes_.end() && part.path.size() >= kMaxFolderPath) {
                outcome = L"path too long";
                break;
            }
            if (node == nodes_.end()) {
                MakeNode(part, true).attributes = kAttrDirectory;
            } else if (!node->second.folder) {
                outcome = L"a file is in the way";
                break;
            }
            if (end == std::wstring::npos) break;
        }
    }
    Record(L"CreateFolderTree " + path + L" = " + outcome);
}

std::uint32_t SimPlatform::GetAttributes(const std::wstring& path) {
    BeginCall();
    const Node* node = Faulted() || !Fits(path) ? nullptr : Lookup(path);
    const std::uint32_t attributes = node ? node->attributes : kInvalidFileAttributes;
    Record(L"GetAttributes " + path + L" = " + Hex(attributes));
    return attributes;
}

void SimPlatform::SetAttributes(const std::wstring& path, std::uint32_t attributes) {
    BeginCall();
    Wrote(L"SetAttributes", path, false);
    Node* node = Faulted() || !Fits(path) ? nullptr : Lookup(path);
    if (node) {
        node->attributes = StoredWord(node->folder, node->attributes, attributes);
        Share(*node);
    }
    Record(L"SetAttributes " + path + L" " + Hex(attributes) + L" = " +
           (node ? Hex(node->attributes) : L"failed"));
}

std::uint32_t SimPlatform::CopyOver(const std::wstring& source, const std::wstring& target) {
    BeginCall();
    Wrote(L"CopyOver", target, true);
    CopyRecord record{source, target};
    record.result = Faulted() ? faultCopyError : Copy(source, target, record);
    copies_.push_back(record);
    Record(L"CopyOver " + source + L" -> " + target + L" = " + Number(record.result));
    return record.result;
}

std::uint32_t SimPlatform::Copy(const std::wstring& source, const std::wstring& target, CopyRecord& record) {
    // Both names followed to the end, links included, as CopyFileW does.
    const std::optional<Resolved> to = Physical(target, true);
    const std::optional<Resolved> from = Physical(source, true);
    if (!from || !to || to->folderOnly) return kErrorInvalidName;
    // The program declares no long-path awareness: CopyFileW fails on a full
    // path of 260 characters or more, source or target, before it opens
    // anything, with the error CreateFileW gives such a path.
    if (!Fits(source) || !Fits(target)) return kErrorPathNotFound;
    record.read = from->path;
    Node* t = Lookup(target, true);
    if (t) record.targetAttributesBefore = t->attributes;

    const auto hook = copyHooks_.find(to->key);
    if (hook != copyHooks_.end() && hook->second.Hit()) return hook->second.error;

    const Node* s = Lookup(source, true);
    if (!s) return kErrorFileNotFound;
    if (s->folder) return kErrorAccessDenied;
    const Node* named = Lookup(target);
    if (named && named->folder) return kErrorAccessDenied;  // a folder, or a junction to one
    const auto parent = nodes_.find(ParentKey(to->key));
    if (parent == nodes_.end() || !parent->second.folder) return kErrorPathNotFound;
    if (t && t->folder) return kErrorAccessDenied;
    if (LockedCopyFails(from->key)) return kErrorSharingViolation;
    // CreateFileW with CREATE_ALWAYS refuses a read-only target, and a hidden
    // or system one unless the new attributes keep those bits.
    if (t && (t->attributes & kAttrReadOnly)) return kErrorAccessDenied;
    if (t && (t->attributes & (kAttrHidden | kAttrSystem) & ~s->attributes)) return kErrorAccessDenied;
    if (LockedCopyFails(to->key)) return kErrorSharingViolation;

    const Node copied = *s;
    Node& written = t ? *t : MakeNode(*to, false);
    written.content = copied.content;
    // What arrives is plain data, whatever the source was.
    written.attributes = copied.attributes & ~kAttrReparsePoint;
    written.reparseTag = 0;
    written.writeTime = copied.writeTime;
    Share(written);
    return 0;
}

bool SimPlatform::GetStatus(const std::wstring& path, FileStatus& status) {
    BeginCall();
    const Node* node = nullptr;
    if (!Faulted() && path.size() < kMaxPath && !HookHits(statusReadHooks_, path, false)) node = Lookup(path);
    if (node) {
        status.attribute = static_cast<std::uint8_t>(node->attributes & 0x7F);
        status.attributeWord = node->attributes;
    }
    Record(L"GetStatus " + path + L" = " + (node ? Hex(status.attribute) : L"false"));
    return node != nullptr;
}

bool SimPlatform::GetLinkStatus(const std::wstring& path, FileStatus& status) {
    BeginCall();
    const Node* node = nullptr;
    if (!Faulted() && path.size() < kMaxPath && !HookHits(statusReadHooks_, path, false)) node = Lookup(path);
    std::wstring outcome = L"false";
    if (node) {
        status.attribute = static_cast<std::uint8_t>(node->attributes & 0x7F);
        status.attributeWord = node->attributes;
        status.reparseTag = (node->attributes & kAttrReparsePoint) ? node->reparseTag : 0;
        status.linkCount = Names(*node);
        outcome = Hex(node->attributes) + L", tag " + Hex(status.reparseTag) + L", " +
                  Number(status.linkCount) + L" name" + (status.linkCount == 1 ? L"" : L"s");
    }
    Record(L"GetLinkStatus " + path + L" = " + outcome);
    return node != nullptr;
}

void SimPlatform::SetStatus(const std::wstring& path, const FileStatus& status) {
    BeginCall();
    Wrote(L"SetStatus", path, false);
    const std::wstring call = L"SetStatus " + path + L" " + Hex(status.attribute);
    std::uint32_t error = 0;
    Node* node = nullptr;
    if (Faulted() || HookHits(statusWriteHooks_, path, false)) {
        error = kErrorAccessDenied;
    } else if (path.size() >= kMaxPath) {
        error = kErrorFilenameTooLong;
    } else if (!(node = Lookup(path))) {
        error = kErrorFileNotFound;
    }
    if (error != 0) {
        Record(call + L" = raised " + Number(error));
        throw FileException{error};
    }
    if (status.attribute != node->attributes) {
        node->attributes = StoredWord(node->folder, node->attributes, status.attribute);
        Share(*node);
    }
    Record(call + L" = " + Hex(node->attributes));
}

std::unique_ptr<FileFind> SimPlatform::FindFiles(const std::wstring& pattern) {
    BeginCall();
    findPatterns_.push_back(pattern);
    std::vector<FindData> entries;
    const std::size_t slash = pattern.find_last_of(L"\\/");
    const std::wstring namePattern = slash == std::wstring::npos ? pattern : pattern.substr(slash + 1);
    const std::wstring folderPath =
        slash == std::wstring::npos ? currentDirectory_ : pattern.substr(0, slash + 1);
    // The folder's own name is followed: a link's contents are listed.
    const Node* folder = Lookup(folderPath, true);
    if (!Faulted() && pattern.size() < kMaxPath && !namePattern.empty() && folder && folder->folder) {
        const std::wstring key = Physical(folderPath, true)->key;
        if (key.find(L'\\') != std::wstring::npos) {  // a drive root has no dot entries
            entries.push_back({L".", folder->attributes});
            entries.push_back({L"..", nodes_.at(ParentKey(key)).attributes});
        }
        for (const Node* child : Children(key))
            entries.push_back({LastName(child->path), child->attributes, child->reparseTag});
        std::erase_if(entries, [&](const FindData& entry) { return !Matches(namePattern, entry.name); });
    }
    std::wstring names;
    for (const FindData& entry : entries) names += L" " + entry.name;
    Record(L"FindFiles " + pattern + L" =" + (entries.empty() ? L" none" : names));
    if (entries.empty()) return nullptr;
    return std::make_unique<Find>(*this, std::move(entries));
}

bool SimPlatform::ReadFileHead(const std::wstring& path, std::string& bytes) {
    BeginCall();
    const std::wstring call = L"ReadFileHead " + path;
    const Node* node = Lookup(path, true);
    const bool opened = !Faulted() && path.size() < kMaxPath && node && !node->folder &&
                        !locks_.count(Physical(path, true)->key);
    if ((Faulted() && faultReadThrows) || (opened && HookHits(readHooks_, path, true))) {
        Record(call + L" = raised");
        throw FileException{kErrorAccessDenied};
    }
    if (!opened) {
        Record(call + L" = false");
        return false;
    }
    const std::size_t end = node->content.find_first_of("\n\x1A");
    bytes = node->content.substr(0, end == std::string::npos ? end : end + 1);
    Record(call + L" = " + Number(bytes.size()) + L" bytes");
    return true;
}

std::uint32_t SimPlatform::ExpandVariables(const std::wstring& text, std::wstring& out) {
    BeginCall();
    if (Faulted() || failExpansion) {
        Record(L"ExpandVariables " + text + L" = 0");
        return 0;
    }
    std::wstring expanded;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t close = text[i] == L'%' ? text.find(L'%', i + 1) : std::wstring::npos;
        if (close == std::wstring::npos) {
            expanded.push_back(text[i++]);
            continue;
        }
        const auto variable = environment_.find(Fold(text.substr(i + 1, close - i - 1)));
        // An undefined variable stays as it was written.
        expanded += variable != environment_.end() ? variable->second.second : text.substr(i, close - i + 1);
        i = close + 1;
    }
    const auto needed = static_cast<std::uint32_t>(expanded.size() + 1);
    // Too long for the buffer: Windows reports the size it needs and leaves
    // no complete expansion; a cut one is the worst a caller could get.
    out = needed <= kMaxPath ? expanded : expanded.substr(0, kMaxPath - 1);
    Record(L"ExpandVariables " + text + L" = " + Number(needed) + L" " + out);
    return needed;
}

bool SimPlatform::NativeArchitecture(std::uint16_t& processorArchitecture) {
    BeginCall();
    const bool found = !Faulted() && hasNativeSystemInfo;
    if (found) processorArchitecture = nativeArchitecture;
    Record(L"NativeArchitecture = " + (found ? Number(nativeArchitecture) : std::wstring(L"no entry point")));
    return found;
}

std::uint16_t SimPlatform::SystemArchitecture() {
    BeginCall();
    Record(L"SystemArchitecture = " + Number(systemArchitecture));
    return systemArchitecture;
}

std::unique_ptr<RegistryKey> SimPlatform::OpenMachineKey(const std::wstring& subKey) {
    BeginCall();
    const bool found = !Faulted() && registry_.count(Fold(subKey));
    Record(L"OpenMachineKey " + subKey + L" = " + (found ? L"opened" : L"missing"));
    if (!found) return nullptr;
    return std::make_unique<Key>(*this, Fold(subKey));
}

std::uint16_t SimPlatform::UserUILanguage() {
    BeginCall();
    Record(L"UserUILanguage = " + Number(uiLanguage));
    return uiLanguage;
}

std::wstring SimPlatform::LoadText(std::uint32_t id) {
    BeginCall();
    const auto text = texts_.find(id);
    const bool found = !Faulted() && text != texts_.end();
    Record(L"LoadText " + Number(id) + (found ? L"" : L" = none"));
    return found ? text->second : std::wstring();
}

void SimPlatform::ShowMessage(const std::wstring& text, const std::wstring& title, std::uint32_t style) {
    BeginCall();
    if (Faulted()) {
        Record(L"ShowMessage " + title + L" = failed");
        return;
    }
    Record(L"ShowMessage " + title + L" " + Hex(style) + L": " + text);
    messages_.push_back({text, title, style});
    if (onMessage) onMessage(messages_.back());
}

void SimPlatform::Wait(std::uint32_t milliseconds) {
    BeginCall();
    waits_.push_back(milliseconds);
    Record(L"Wait " + Number(milliseconds));
}

void SimPlatform::Trace(const std::wstring& line) {
    trace_.push_back(line);
}

}  // namespace pagewell::sim
