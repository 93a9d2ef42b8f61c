#include "platform/FolderChain.h"

#include <algorithm>

namespace pagewell {

std::size_t RootLength(const std::wstring& path) {
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return 3;
    if (path.starts_with(L"\\\\")) {
        const std::size_t server = path.find(L'\\', 2);
        const std::size_t share = server == std::wstring::npos ? server : path.find(L'\\', server + 1);
        return share == std::wstring::npos ? path.size() : share + 1;
    }
    return 0;
}

namespace {

FolderChain Walk(PlatformOps& platform, const std::wstring& folder, bool create);

}  // namespace

std::uint32_t OpenAndLook(PlatformOps& platform, FileHandle& folder, const std::wstring& name, OpenMode mode,
                          Handle& out, FileInfo& info) {
    if (const std::uint32_t error = platform.OpenIn(folder, name, mode, out)) return error;
    return platform.Query(*out, info);
}

std::uint32_t OpenFolderIn(PlatformOps& platform, FileHandle& parent, const std::wstring& name, Handle& out,
                           bool& link) {
    link = false;
    FileInfo info;
    if (const std::uint32_t error = OpenAndLook(platform, parent, name, OpenMode::Folder, out, info))
        return error;
    link = IsLink(info.attributeWord, info.reparseTag);
    return 0;
}

FolderChain OpenFolderChain(PlatformOps& platform, const std::wstring& folder, bool create) {
    FolderChain chain = Walk(platform, folder, create);
    // Where it stopped, the handle held is a folder above: no write may go
    // there in its place.
    if (chain.outcome != ChainOutcome::Opened && chain.outcome != ChainOutcome::Created) chain.folder.reset();
    return chain;
}

namespace {

FolderChain Walk(PlatformOps& platform, const std::wstring& folder, bool create) {
    FolderChain chain;
    const std::size_t rootLength = RootLength(folder);
    // A relative folder would be whatever the current directory is.
    if (rootLength == 0) return chain;
    if ((chain.error = platform.OpenPath(folder.substr(0, rootLength), OpenMode::Folder, chain.folder)) != 0)
        return chain;

    bool made = false;
    for (std::size_t start = rootLength; start < folder.size();) {
        const std::size_t end = std::min(folder.find(L'\\', start), folder.size());
        const std::wstring name = folder.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == L".") continue;  // a doubled backslash, or no step at all
        chain.outcome = ChainOutcome::Failed;
        if (name == L"..") return chain;  // would climb out of a checked folder

        Handle next;
        bool link = false;
        std::uint32_t error =
            made ? kErrorFileNotFound : OpenFolderIn(platform, *chain.folder, name, next, link);
        if (next) {
            if ((chain.error = error) != 0) return chain;
            if (link) {
                chain.outcome = ChainOutcome::Link;
                return chain;
            }
        } else if (error == kErrorFileNotFound || error == kErrorPathNotFound) {
            if (!create) {
                chain.error = error;
                return chain;
            }
            // CreateDirectoryW's limit: the program declares no long-path awareness.
            if (end >= kMaxFolderPath) {
                chain.error = kErrorPathNotFound;
                return chain;
            }
            if ((chain.error = platform.OpenIn(*chain.folder, name, OpenMode::NewFolder, next)) != 0)
                return chain;
            made = true;
        } else {
            chain.error = error;
            return chain;
        }
        chain.folder = std::move(next);
    }
    chain.error = 0;
    // Once one folder was made, every one below it was too.
    chain.outcome = made ? ChainOutcome::Created : ChainOutcome::Opened;
    return chain;
}

}  // namespace

HeldFolders OpenPackageFolders(PlatformOps& platform, const std::wstring& packageDir,
                               const std::wstring& folder) {
    HeldFolders held;
    std::wstring start = packageDir;
    std::wstring_view rest = folder;
    if (!packageDir.empty() && packageDir.back() == L'\\' &&
        rest.substr(0, packageDir.size()) == packageDir) {
        rest.remove_prefix(packageDir.size());
    } else {
        // Not below the package: only its last name is the program's to check.
        std::wstring whole = folder;
        while (whole.size() > RootLength(whole) && whole.back() == L'\\') whole.pop_back();
        const std::size_t slash = whole.rfind(L'\\');
        if (slash == std::wstring::npos || slash + 1 < RootLength(whole)) return held;
        start = whole.substr(0, slash + 1);
        rest = std::wstring_view(folder).substr(std::min(folder.size(), slash + 1));
    }

    for (std::size_t at = 0; at <= rest.size();) {
        const std::size_t end = std::min(rest.find(L'\\', at), rest.size());
        const std::wstring name(rest.substr(at, end - at));
        at = end + 1;
        if (name.empty() || name == L".") continue;
        held.outcome = ChainOutcome::Failed;
        held.where = held.folders.empty() ? start + name : held.where + L"\\" + name;
        if (name == L"..") return held;  // would climb out of the package
        Handle next;
        held.error = held.folders.empty()
                         ? platform.OpenPath(start + name, OpenMode::Folder, next)
                         : platform.OpenIn(*held.folders.back(), name, OpenMode::Folder, next);
        if (held.error != 0) return held;
        FileInfo info;
        if ((held.error = platform.Query(*next, info)) != 0) return held;
        held.folders.push_back(std::move(next));
        if (IsLink(info.attributeWord, info.reparseTag)) {
            held.outcome = ChainOutcome::Link;
            return held;
        }
    }
    // No name at all: the package folder itself is no payload folder.
    held.outcome = held.folders.empty() ? ChainOutcome::Failed : ChainOutcome::Opened;
    if (held.folders.empty()) held.error = kErrorPathNotFound;
    return held;
}

bool NoLinkOnTheWay(PlatformOps& platform, const std::wstring& folder) {
    for (std::size_t start = RootLength(folder); start < folder.size();) {
        const std::size_t end = std::min(folder.find(L'\\', start), folder.size());
        if (end > start) {  // not the empty name of a doubled backslash
            const std::wstring step = folder.substr(0, end);
            FileStatus status;
            // The attribute word of the entry itself settles most steps: a
            // link always carries the reparse bit. Only an entry that may be
            // a link needs the handle for its tag.
            if (platform.GetStatus(step, status) && !(status.attributeWord & kAttrReparsePoint)) {
                start = end + 1;
                continue;
            }
            if (!platform.GetLinkStatus(step, status)) {
                // Nothing exists below a missing folder.
                return !platform.FileExists(step);
            }
            if (IsLink(status.attributeWord, status.reparseTag)) return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace pagewell
