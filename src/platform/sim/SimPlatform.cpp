#include "platform/sim/SimPlatform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <stdexcept>

#include "res/WarningTexts.h"

namespace pagewell::sim {
namespace {

constexpr std::uint32_t kErrorInvalidParameter = 87;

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

// What an open asks for and what it lets others do, as NtCreateFile's
// DesiredAccess and ShareAccess.
enum Access : unsigned { kList = 1, kReadData = 2, kWriteData = 4, kDeleteAccess = 8, kAttributeAccess = 16 };
enum ShareMode : unsigned { kShareRead = 1, kShareWrite = 2, kShareDelete = 4 };

struct Rights {
    unsigned access = 0;
    unsigned share = 0;
};

Rights RightsOf(OpenMode mode) {
    switch (mode) {
        case OpenMode::Folder:
            return {kList, kShareRead | kShareWrite};
        case OpenMode::NewFolder:
            return {kList | kAttributeAccess, kShareRead | kShareWrite};
        case OpenMode::Read:
            return {kReadData, kShareRead | kShareWrite};
        case OpenMode::Write:
            return {kWriteData | kAttributeAccess, kShareRead | kShareWrite};
        case OpenMode::Attributes:
            return {kAttributeAccess, kShareRead | kShareWrite | kShareDelete};
        case OpenMode::NewFile:
            return {kWriteData | kDeleteAccess | kAttributeAccess, kShareRead | kShareWrite};
        case OpenMode::Remove:
            return {kDeleteAccess | kAttributeAccess, kShareRead | kShareWrite | kShareDelete};
    }
    return {};
}

const wchar_t* ModeName(OpenMode mode) {
    switch (mode) {
        case OpenMode::Folder:
            return L"Folder";
        case OpenMode::NewFolder:
            return L"NewFolder";
        case OpenMode::Read:
            return L"Read";
        case OpenMode::Write:
            return L"Write";
        case OpenMode::Attributes:
            return L"Attributes";
        case OpenMode::NewFile:
            return L"NewFile";
        case OpenMode::Remove:
            return L"Remove";
    }
    return L"?";
}

bool OpensAFolder(OpenMode mode) {
    return mode == OpenMode::Folder || mode == OpenMode::NewFolder;
}

// IoCheckShareAccess: only reading (listing a folder counts), writing and
// deleting take part, so an open for the attributes alone neither conflicts
// nor restricts.
bool Conflict(const Rights& held, const Rights& wanted) {
    const auto takesPart = [](unsigned access) {
        return (access & (kList | kReadData | kWriteData | kDeleteAccess)) != 0;
    };
    if (!takesPart(held.access) || !takesPart(wanted.access)) return false;
    const auto refuses = [](const Rights& asking, const Rights& granting) {
        return ((asking.access & (kList | kReadData)) && !(granting.share & kShareRead)) ||
               ((asking.access & kWriteData) && !(granting.share & kShareWrite)) ||
               ((asking.access & kDeleteAccess) && !(granting.share & kShareDelete));
    };
    return refuses(wanted, held) || refuses(held, wanted);
}

// One name as NTFS takes it (else STATUS_OBJECT_NAME_INVALID); ':' would
// name a stream, which this machine has none of.
bool ValidName(const std::wstring& name) {
    if (name.empty() || name.size() > 255 || name == L"." || name == L"..") return false;
    return std::none_of(name.begin(), name.end(),
                        [](wchar_t c) { return c < 0x20 || std::wcschr(L"\\/:*?\"<>|", c) != nullptr; });
}

bool IsAbsolute(const std::wstring& path) {
    return path.size() >= 3 &&
           ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
           path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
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
        if (!sim_.Enter(L"QueryValue " + name)) return kErrorInvalidFunction;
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

// An open file or folder. Closing (the destructor, or Revive for a dead
// process's handles) lets go of its sharing and carries out a Delete.
class SimPlatform::Open : public FileHandle {
public:
    Open(SimPlatform& owner, const Node& node, OpenMode how)
        : sim(&owner),
          entry(node.id),
          mode(how),
          access(RightsOf(how).access),
          share(RightsOf(how).share),
          lastPath(node.path) {
        sim->handles_.push_back(this);
    }
    ~Open() override {
        if (sim) sim->Close(*this);
    }

    SimPlatform* sim;  // null once closed
    std::uint64_t entry;
    OpenMode mode;
    unsigned access;
    unsigned share;
    mutable std::wstring lastPath;  // for the log once the entry is gone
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

SimPlatform::~SimPlatform() {
    for (Open* handle : handles_) handle->sim = nullptr;
}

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
    // A file put where a folder was, or the other way round, is another
    // entry: handles on the old one do not reach it.
    const bool fresh = node.path.empty() || node.folder != folder;
    if (node.path.empty()) {
        node.path = where.path;
        node.added = ++clock_;
    }
    if (fresh) {
        node.id = ++entries_;
        node.fileId = ++files_;
        node.deletePending = false;
    }
    node.folder = folder;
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

void SimPlatform::SetWord(const std::wstring& path, std::uint32_t attributes) {
    Node* node = Lookup(path);
    if (!node) throw std::logic_error("SetWord: nothing at " + Narrow(path));
    node->attributes = StoredWord(node->folder, node->attributes, attributes);
    Share(*node);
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

void SimPlatform::Move(const std::wstring& from, const std::wstring& to) {
    const Resolved a = *Physical(from, false), b = *Physical(to, false);
    if (!nodes_.count(a.key)) throw std::logic_error("Move: nothing at " + Narrow(from));
    if (b.key != a.key && nodes_.count(b.key)) throw std::logic_error("Move: something at " + Narrow(to));
    if (b.key.starts_with(a.key + L"\\")) throw std::logic_error("Move: into itself, " + Narrow(to));
    MakeParents(b);
    Rekey(a.key, b.key, b.path);
}

void SimPlatform::SetFreeSpace(const std::wstring& drive, std::uint64_t bytes) {
    Free(Resolve(drive)->key) = bytes;
}

void SimPlatform::Revive() {
    dead_ = false;
    killAt_ = 0;
    const std::vector<Open*> left = handles_;
    for (Open* handle : left) Close(*handle);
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

void SimPlatform::FailAttributeWrites(const std::wstring& path, When when) {
    attributeWriteHooks_[Physical(path, false)->key] = Hook{when, kErrorAccessDenied};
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

std::wstring SimPlatform::PathOf(const FileHandle& handle) const {
    const auto* open = dynamic_cast<const Open*>(&handle);
    const Node* node = open && open->sim == this ? NodeById(open->entry) : nullptr;
    return node ? node->path : std::wstring();
}

std::uint64_t SimPlatform::FreeBytes(const std::wstring& drive) const {
    const auto free = freeSpace_.find(Resolve(drive)->key.substr(0, 2));
    return free == freeSpace_.end() ? kPlentyOfSpace : free->second;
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

bool SimPlatform::Enter(const std::wstring& call) {
    if (dead_) return false;
    ++calls_;
    if (calls_ != killAt_) return true;
    dead_ = true;
    log_.push_back(L"#" + Number(calls_) + L" " + call + L" [killed]");
    return false;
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
    if (!Enter(L"ModulePath")) return {};
    const std::wstring path = Faulted() ? std::wstring() : modulePath;
    Record(L"ModulePath = " + path);
    return path;
}

bool SimPlatform::FileExists(const std::wstring& path) {
    if (!Enter(L"FileExists " + path)) return false;
    const bool exists = !Faulted() && Fits(path) && Lookup(path) != nullptr;
    Record(L"FileExists " + path + L" = " + Number(exists));
    return exists;
}

std::uint32_t SimPlatform::GetAttributes(const std::wstring& path) {
    if (!Enter(L"GetAttributes " + path)) return kInvalidFileAttributes;
    const Node* node = Faulted() || !Fits(path) ? nullptr : Lookup(path);
    const std::uint32_t attributes = node ? node->attributes : kInvalidFileAttributes;
    Record(L"GetAttributes " + path + L" = " + Hex(attributes));
    return attributes;
}

bool SimPlatform::GetStatus(const std::wstring& path, FileStatus& status) {
    if (!Enter(L"GetStatus " + path)) return false;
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
    if (!Enter(L"GetLinkStatus " + path)) return false;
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

std::unique_ptr<FileFind> SimPlatform::FindFiles(const std::wstring& pattern) {
    if (!Enter(L"FindFiles " + pattern)) return nullptr;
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
    if (!Enter(L"ReadFileHead " + path)) return false;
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

// ---------------------------------------------------------------------------
// Handles

std::map<std::wstring, SimPlatform::Node>::iterator SimPlatform::EntryOf(std::uint64_t id) {
    return std::find_if(nodes_.begin(), nodes_.end(),
                        [&](const auto& entry) { return entry.second.id == id; });
}

const SimPlatform::Node* SimPlatform::NodeById(std::uint64_t id) const {
    const auto entry = std::find_if(nodes_.begin(), nodes_.end(),
                                    [&](const auto& candidate) { return candidate.second.id == id; });
    return entry == nodes_.end() ? nullptr : &entry->second;
}

SimPlatform::Open* SimPlatform::Ours(FileHandle& handle) {
    auto* open = dynamic_cast<Open*>(&handle);
    return open && open->sim == this ? open : nullptr;
}

std::uint32_t SimPlatform::Reach(FileHandle& handle, Open*& open, Node*& node) {
    open = Ours(handle);
    const auto entry = open ? EntryOf(open->entry) : nodes_.end();
    node = entry == nodes_.end() ? nullptr : &entry->second;
    if (!open) return kErrorInvalidHandle;
    return node ? 0 : kErrorAccessDenied;
}

std::wstring SimPlatform::Describe(const FileHandle& handle) const {
    const auto* open = dynamic_cast<const Open*>(&handle);
    if (!open || open->sim != this) return L"(closed handle)";
    const Node* node = NodeById(open->entry);
    if (!node) return open->lastPath + L" (gone)";
    open->lastPath = node->path;
    return node->path;
}

bool SimPlatform::SharingConflicts(const Node& node, unsigned access, unsigned share) const {
    return std::any_of(handles_.begin(), handles_.end(), [&](const Open* open) {
        const Node* held = NodeById(open->entry);
        return held && held->fileId == node.fileId &&
               Conflict(Rights{open->access, open->share}, Rights{access, share});
    });
}

std::map<std::wstring, std::uint64_t>::iterator SimPlatform::LockOn(const Node& node) {
    return std::find_if(locks_.begin(), locks_.end(), [&](const auto& lock) {
        const auto named = nodes_.find(lock.first);
        return named != nodes_.end() && named->second.fileId == node.fileId;
    });
}

bool SimPlatform::HeldOpen(const Node& node) const {
    return std::any_of(handles_.begin(), handles_.end(), [&](const Open* open) {
        const Node* held = NodeById(open->entry);
        return held && held->fileId == node.fileId && (open->access & ~kAttributeAccess) != 0;
    });
}

void SimPlatform::Close(Open& handle) {
    std::erase(handles_, &handle);
    handle.sim = nullptr;
    const auto entry = EntryOf(handle.entry);
    if (entry == nodes_.end() || !entry->second.deletePending) return;
    // The name goes with the last handle opened through it, as on NTFS.
    const bool last = std::none_of(handles_.begin(), handles_.end(),
                                   [&](const Open* other) { return other->entry == handle.entry; });
    if (last) Unlink(entry->first);
}

void SimPlatform::Unlink(std::wstring key) {
    const auto entry = nodes_.find(key);
    if (entry == nodes_.end()) return;
    const Node gone = std::move(entry->second);
    nodes_.erase(entry);
    const bool lastName = std::none_of(nodes_.begin(), nodes_.end(),
                                       [&](const auto& other) { return other.second.fileId == gone.fileId; });
    if (!gone.folder && lastName) Free(key) += gone.content.size();
}

void SimPlatform::Rekey(const std::wstring& fromKey, const std::wstring& toKey, const std::wstring& toPath) {
    const auto below = [&](const std::wstring& key) {
        return key == fromKey || key.starts_with(fromKey + L"\\");
    };
    const auto rekey = [&](auto& map, auto&& edit) {
        std::vector<std::wstring> keys;
        for (const auto& entry : map) {
            if (below(entry.first)) keys.push_back(entry.first);
        }
        std::vector<typename std::remove_reference_t<decltype(map)>::node_type> moved;
        for (const std::wstring& key : keys) moved.push_back(map.extract(key));
        for (auto& entry : moved) {
            edit(entry.mapped());
            entry.key() = toKey + entry.key().substr(fromKey.size());
            map.insert(std::move(entry));
        }
    };
    // A folded key is as long as the path it was folded from.
    rekey(nodes_, [&](Node& node) { node.path = toPath + node.path.substr(fromKey.size()); });
    rekey(order_, [](auto&) {});
    rekey(locks_, [](auto&) {});
}

std::uint64_t& SimPlatform::Free(const std::wstring& key) {
    return freeSpace_.try_emplace(key.substr(0, 2), kPlentyOfSpace).first->second;
}

std::uint32_t SimPlatform::WriteBytes(Node& node, std::string_view bytes, bool whole) {
    const auto key = EntryOf(node.id)->first;
    std::uint64_t& free = Free(key);
    const std::size_t old = node.content.size();
    std::size_t written = bytes.size();
    std::size_t end = whole ? written : std::max(old, written);
    std::uint32_t result = 0;
    if (end > old && end - old > free) {
        // Written from the start until the volume is full.
        end = old + static_cast<std::size_t>(free);
        written = end;
        whole = false;
        result = kErrorDiskFull;
    }
    if (whole) {
        node.content = std::string(bytes);
    } else {
        node.content.replace(0, std::min(written, old), bytes.substr(0, written));
    }
    free = free + old - end;
    if (whole || written > 0) {
        node.writeTime = ++clock_;
        node.attributes = (node.attributes & ~kAttrNormal) | kAttrArchive;
    }
    Share(node);
    return result;
}

std::uint32_t SimPlatform::OpenEntry(const std::wstring& key, const std::wstring& path, OpenMode mode,
                                     Handle& out, std::uint32_t newAttributes) {
    const auto found = nodes_.find(key);
    // STATUS_DELETE_PENDING: the name stays until its last handle closes.
    if (found != nodes_.end() && found->second.deletePending) return kErrorAccessDenied;
    if (mode == OpenMode::NewFile || mode == OpenMode::NewFolder) {
        if (found != nodes_.end()) return kErrorAlreadyExists;
        const bool folder = mode == OpenMode::NewFolder;
        Node& made = MakeNode(Resolved{path, key, false}, folder);
        // Windows gives every new file the archive bit.
        made.attributes = folder ? kAttrDirectory : StoredWord(false, 0, newAttributes | kAttrArchive);
        out = std::make_unique<Open>(*this, made, mode);
        return 0;
    }
    if (found == nodes_.end()) return kErrorFileNotFound;
    const Node& node = found->second;
    const bool forContent = mode == OpenMode::Read || mode == OpenMode::Write || mode == OpenMode::Remove;
    if (mode == OpenMode::Folder && !node.folder) return kErrorDirectory;
    if (forContent && node.folder) return kErrorAccessDenied;
    if (mode == OpenMode::Write && (node.attributes & kAttrReadOnly)) return kErrorAccessDenied;
    if (mode != OpenMode::Attributes) {
        const auto lock = LockOn(node);
        if (lock != locks_.end()) {
            if (mode == OpenMode::Read || mode == OpenMode::Write) LockedCopyFails(lock->first);
            return kErrorSharingViolation;
        }
    }
    const Rights rights = RightsOf(mode);
    if (SharingConflicts(node, rights.access, rights.share)) return kErrorSharingViolation;
    out = std::make_unique<Open>(*this, node, mode);
    return 0;
}

std::uint32_t SimPlatform::OpenPath(const std::wstring& path, OpenMode mode, Handle& out) {
    const std::wstring call = L"OpenPath " + path + L" " + ModeName(mode);
    if (!Enter(call)) return kErrorInvalidFunction;
    if (mode == OpenMode::NewFile || mode == OpenMode::NewFolder) Wrote(ModeName(mode), path, false);
    std::optional<Resolved> where;
    std::uint32_t result = 0;
    if (Faulted()) {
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
        if (slash == std::wstring::npos ? named == nodes_.end()
                                        : parent == nodes_.end() || !parent->second.folder) {
            result = kErrorPathNotFound;
        } else if (where->folderOnly && named != nodes_.end() && !named->second.folder) {
            result = kErrorInvalidName;
        } else {
            result = OpenEntry(where->key, where->path, mode, out);
        }
    }
    Record(call + L" = " + Number(result));
    return result;
}

std::uint32_t SimPlatform::OpenIn(FileHandle& folder, const std::wstring& name, OpenMode mode, Handle& out) {
    const std::wstring call = L"OpenIn " + Describe(folder) + L"\\ + " + name + L" " + ModeName(mode);
    if (!Enter(call)) return kErrorInvalidFunction;
    Open* open = nullptr;
    Node* parent = nullptr;
    const std::uint32_t reached = Reach(folder, open, parent);
    if (parent && (mode == OpenMode::NewFile || mode == OpenMode::NewFolder))
        writes_.push_back({ModeName(mode), parent->path + L"\\" + name, parent->path + L"\\" + name});
    std::uint32_t result = 0;
    if (Faulted()) {
        result = kErrorAccessDenied;
    } else if (reached != 0) {
        result = reached == kErrorAccessDenied ? kErrorPathNotFound : reached;
    } else if (!OpensAFolder(open->mode) || IsLink(parent->attributes, parent->reparseTag)) {
        result = kErrorAccessDenied;
    } else if (!ValidName(name)) {
        result = kErrorInvalidName;
    } else {
        const std::wstring parentPath = parent->path;
        result =
            OpenEntry(EntryOf(parent->id)->first + L"\\" + Fold(name), parentPath + L"\\" + name, mode, out);
    }
    Record(call + L" = " + Number(result));
    return result;
}

std::uint32_t SimPlatform::CreateIn(FileHandle& folder, const std::wstring& name, std::uint32_t attributes,
                                    Handle& out) {
    const std::wstring call = L"CreateIn " + Describe(folder) + L"\\ + " + name + L" " + Hex(attributes);
    if (!Enter(call)) return kErrorInvalidFunction;
    Open* open = nullptr;
    Node* parent = nullptr;
    const std::uint32_t reached = Reach(folder, open, parent);
    if (parent) writes_.push_back({L"NewFile", parent->path + L"\\" + name, parent->path + L"\\" + name});
    std::uint32_t result = 0;
    if (Faulted()) {
        result = kErrorAccessDenied;
    } else if (reached != 0) {
        result = reached == kErrorAccessDenied ? kErrorPathNotFound : reached;
    } else if (!OpensAFolder(open->mode) || IsLink(parent->attributes, parent->reparseTag)) {
        result = kErrorAccessDenied;
    } else if (!ValidName(name)) {
        result = kErrorInvalidName;
    } else {
        const std::wstring parentPath = parent->path;
        result = OpenEntry(EntryOf(parent->id)->first + L"\\" + Fold(name), parentPath + L"\\" + name,
                           OpenMode::NewFile, out, attributes);
    }
    Record(call + L" = " + Number(result));
    return result;
}

std::uint32_t SimPlatform::Query(FileHandle& handle, FileInfo& info) {
    const std::wstring call = L"Query " + Describe(handle);
    if (!Enter(call)) return kErrorInvalidFunction;
    Open* open = nullptr;
    Node* node = nullptr;
    std::uint32_t result = Reach(handle, open, node);
    if (Faulted() || (result == 0 && HookHits(statusReadHooks_, EntryOf(node->id)->first, false)))
        result = kErrorAccessDenied;
    if (result != 0) {
        Record(call + L" = " + Number(result));
        return result;
    }
    info.attributeWord = node->attributes;
    info.reparseTag = (node->attributes & kAttrReparsePoint) ? node->reparseTag : 0;
    info.linkCount = Names(*node);
    info.size = node->folder ? 0 : node->content.size();
    info.writeTime = node->writeTime;
    info.fileId = node->fileId;
    Record(call + L" = " + Hex(info.attributeWord) + L", tag " + Hex(info.reparseTag) + L", " +
           Number(info.linkCount) + L" name" + (info.linkCount == 1 ? L"" : L"s") + L", " +
           Number(info.size) + L" bytes, time " + Number(info.writeTime) + L", id " + Number(info.fileId));
    return 0;
}

std::uint32_t SimPlatform::SetBasic(FileHandle& handle, std::uint32_t attributes, std::uint64_t writeTime) {
    const std::wstring call =
        L"SetBasic " + Describe(handle) + L" " + Hex(attributes) + L" time " + Number(writeTime);
    if (!Enter(call)) return kErrorInvalidFunction;
    Open* open = nullptr;
    Node* node = nullptr;
    std::uint32_t result = Reach(handle, open, node);
    if (node) writes_.push_back({L"SetBasic", node->path, node->path});
    if (Faulted()) {
        result = kErrorAccessDenied;
    } else if (result == 0 && (!(open->access & (kWriteData | kAttributeAccess)) ||
                               HookHits(attributeWriteHooks_, EntryOf(node->id)->first, false))) {
        result = kErrorAccessDenied;
    } else if (result == 0) {
        if (attributes != 0) node->attributes = StoredWord(node->folder, node->attributes, attributes);
        if (writeTime != 0) node->writeTime = writeTime;
        Share(*node);
    }
    Record(call + L" = " + (result == 0 ? Hex(node->attributes) : Number(result)));
    return result;
}

std::uint32_t SimPlatform::FreeSpace(FileHandle& handle, std::uint64_t& bytes) {
    const std::wstring call = L"FreeSpace " + Describe(handle);
    if (!Enter(call)) return kErrorInvalidFunction;
    Open* open = nullptr;
    Node* node = nullptr;
    std::uint32_t result = Reach(handle, open, node);
    if (Faulted()) result = kErrorAccessDenied;
    if (result == 0) bytes = Free(EntryOf(node->id)->first);
    Record(call + L" = " + Number(result) + (result == 0 ? L", " + Number(bytes) + L" bytes" : L""));
    return result;
}

std::uint32_t SimPlatform::CopyContent(FileHandle& from, FileHandle& to) {
    const std::wstring call = L"CopyContent " + Describe(from) + L" -> " + Describe(to);
    if (dead_) return kErrorInvalidFunction;
    // Decided before the call is counted: a dying or failing copy writes first.
    const bool dying = calls_ + 1 == killAt_;
    const bool faulted = !dying && calls_ + 1 == failAt_;
    Open *reader = nullptr, *writer = nullptr;
    Node *source = nullptr, *target = nullptr;
    const std::uint32_t fromError = Reach(from, reader, source);
    const std::uint32_t toError = Reach(to, writer, target);
    CopyRecord record{source ? source->path : Describe(from), target ? target->path : Describe(to)};
    if (source) record.read = source->path;
    if (target) {
        record.targetAttributesBefore = target->attributes;
        writes_.push_back({L"CopyContent", target->path, target->path});
    }
    std::uint32_t result = fromError != 0 ? fromError : toError;
    if (result == 0 && (!(reader->access & kReadData) || !(writer->access & kWriteData)))
        result = kErrorAccessDenied;
    if (result == 0) {
        const auto hook = copyHooks_.find(EntryOf(target->id)->first);
        if (hook != copyHooks_.end() && hook->second.Hit()) result = hook->second.error;
    }
    if (result == 0) {
        const std::string bytes = source->content;
        if (dying || faulted) {
            WriteBytes(*target, std::string_view(bytes).substr(0, bytes.size() / 2), false);
        } else {
            result = WriteBytes(*target, bytes, true);
        }
    }
    if (faulted) result = faultCopyError;
    if (dying) result = kErrorInvalidFunction;
    record.result = result;
    copies_.push_back(record);
    if (!Enter(call)) return kErrorInvalidFunction;
    Record(call + L" = " + Number(result));
    return result;
}

std::uint32_t SimPlatform::Flush(FileHandle& handle) {
    const std::wstring call = L"Flush " + Describe(handle);
    if (!Enter(call)) return kErrorInvalidFunction;
    Open* open = nullptr;
    Node* node = nullptr;
    std::uint32_t result = Reach(handle, open, node);
    if (Faulted() || (result == 0 && !(open->access & kWriteData))) result = kErrorAccessDenied;
    Record(call + L" = " + Number(result));
    return result;
}

std::uint32_t SimPlatform::RenameOver(FileHandle& file, FileHandle& folder, const std::wstring& name) {
    const std::wstring call = L"RenameOver " + Describe(file) + L" -> " + Describe(folder) + L"\\ + " + name;
    if (!Enter(call)) return kErrorInvalidFunction;
    Open *renamer = nullptr, *holder = nullptr;
    Node *node = nullptr, *parent = nullptr;
    const std::uint32_t fileError = Reach(file, renamer, node);
    const std::uint32_t folderError = Reach(folder, holder, parent);
    const std::wstring fileKey = node ? EntryOf(node->id)->first : std::wstring();
    std::wstring targetKey, targetPath;
    if (parent) {
        targetKey = EntryOf(parent->id)->first + L"\\" + Fold(name);
        targetPath = parent->path + L"\\" + name;
        writes_.push_back({L"RenameOver", targetPath, targetPath});
    }
    const auto refusal = [&]() -> std::uint32_t {
        if (Faulted()) return kErrorAccessDenied;
        if (fileError != 0) return fileError;
        if (!(renamer->access & kDeleteAccess) || node->deletePending) return kErrorAccessDenied;
        if (folderError != 0) return folderError == kErrorAccessDenied ? kErrorPathNotFound : folderError;
        if (!OpensAFolder(holder->mode) || IsLink(parent->attributes, parent->reparseTag))
            return kErrorAccessDenied;
        if (!ValidName(name)) return kErrorInvalidName;
        if (targetKey.substr(0, 2) != fileKey.substr(0, 2)) return kErrorNotSameDevice;
        const auto existing = nodes_.find(targetKey);
        if (existing == nodes_.end() || existing->first == fileKey) return 0;
        const Node& old = existing->second;
        const bool replaceable = !old.folder && !(old.attributes & kAttrReadOnly) && !old.deletePending &&
                                 !HeldOpen(old) && LockOn(old) == locks_.end();
        return replaceable ? 0 : kErrorAccessDenied;
    };
    const std::uint32_t result = refusal();
    if (result == 0) {
        if (targetKey != fileKey) Unlink(targetKey);
        Rekey(fileKey, targetKey, targetPath);
    }
    Record(call + L" = " + Number(result));
    return result;
}

std::uint32_t SimPlatform::Delete(FileHandle& handle) {
    const std::wstring call = L"Delete " + Describe(handle);
    if (!Enter(call)) return kErrorInvalidFunction;
    Open* open = nullptr;
    Node* node = nullptr;
    std::uint32_t result = Reach(handle, open, node);
    if (node) writes_.push_back({L"Delete", node->path, node->path});
    if (Faulted()) {
        result = kErrorAccessDenied;
    } else if (result == 0 && (!(open->access & kDeleteAccess) || (node->attributes & kAttrReadOnly))) {
        // STATUS_CANNOT_DELETE for a read-only file.
        result = kErrorAccessDenied;
    } else if (result == 0) {
        node->deletePending = true;
    }
    Record(call + L" = " + Number(result));
    return result;
}

std::uint32_t SimPlatform::ExpandVariables(const std::wstring& text, std::wstring& out) {
    if (!Enter(L"ExpandVariables " + text)) return 0;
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
    if (!Enter(L"NativeArchitecture")) return false;
    const bool found = !Faulted() && hasNativeSystemInfo;
    if (found) processorArchitecture = nativeArchitecture;
    Record(L"NativeArchitecture = " + (found ? Number(nativeArchitecture) : std::wstring(L"no entry point")));
    return found;
}

std::uint16_t SimPlatform::SystemArchitecture() {
    if (!Enter(L"SystemArchitecture")) return systemArchitecture;
    Record(L"SystemArchitecture = " + Number(systemArchitecture));
    return systemArchitecture;
}

std::unique_ptr<RegistryKey> SimPlatform::OpenMachineKey(const std::wstring& subKey) {
    if (!Enter(L"OpenMachineKey " + subKey)) return nullptr;
    const bool found = !Faulted() && registry_.count(Fold(subKey));
    Record(L"OpenMachineKey " + subKey + L" = " + (found ? L"opened" : L"missing"));
    if (!found) return nullptr;
    return std::make_unique<Key>(*this, Fold(subKey));
}

std::uint16_t SimPlatform::UserUILanguage() {
    if (!Enter(L"UserUILanguage")) return uiLanguage;
    Record(L"UserUILanguage = " + Number(uiLanguage));
    return uiLanguage;
}

std::wstring SimPlatform::LoadText(std::uint32_t id) {
    if (!Enter(L"LoadText " + Number(id))) return {};
    const auto text = texts_.find(id);
    const bool found = !Faulted() && text != texts_.end();
    Record(L"LoadText " + Number(id) + (found ? L"" : L" = none"));
    return found ? text->second : std::wstring();
}

void SimPlatform::ShowMessage(const std::wstring& text, const std::wstring& title, std::uint32_t style) {
    if (!Enter(L"ShowMessage " + title)) return;
    if (Faulted()) {
        Record(L"ShowMessage " + title + L" = failed");
        return;
    }
    Record(L"ShowMessage " + title + L" " + Hex(style) + L": " + text);
    messages_.push_back({text, title, style});
    if (onMessage) onMessage(messages_.back());
}

void SimPlatform::Wait(std::uint32_t milliseconds) {
    if (!Enter(L"Wait " + Number(milliseconds))) return;
    waits_.push_back(milliseconds);
    Record(L"Wait " + Number(milliseconds));
}

void SimPlatform::Trace(const std::wstring& line) {
    if (dead_) return;
    if (!rewriteTrace) return trace_.push_back(line);
    if (std::optional<std::wstring> rewritten = rewriteTrace(line)) trace_.push_back(std::move(*rewritten));
}

}  // namespace pagewell::sim
