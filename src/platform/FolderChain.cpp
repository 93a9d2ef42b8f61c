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

Look OpenAndLook(PlatformOps& platform, FileHandle& folder, const std::wstring& name, OpenMode mode) {
    Look look;
    if ((look.error = platform.OpenIn(folder, name, mode, look.handle)) != 0) return look;
    if ((look.error = platform.Query(*look.handle, look.info)) != 0) return look;
    look.leadsElsewhere = LeadsElsewhere(look.info);
    return look;
}

FolderChain WalkDown(PlatformOps& platform, FileHandle& from, std::wstring_view relative,
                     const FolderWalk& walk) {
    FolderChain chain{ChainOutcome::Opened, nullptr, 0};
    FileHandle* current = &from;
    bool made = false;
    for (std::size_t start = 0; start <= relative.size();) {
        const std::size_t end = std::min(relative.find(L'\\', start), relative.size());
        const std::wstring name(relative.substr(start, end - start));
        start = end + 1;
        if (name.empty() || name == L".") continue;
        chain.outcome = ChainOutcome::Failed;
        if (walk.where) *walk.where += L"\\" + name;
        if (name == L"..") return chain;  // would climb out of a checked folder

        // Below a folder just made there is nothing to open.
        Look look;
        if (made) {
            look.error = kErrorFileNotFound;
        } else {
            look = OpenAndLook(platform, *current, name, OpenMode::Folder);
        }
        Handle next;
        chain.error = look.error;
        if (look.handle) {
            if (look.error != 0) return chain;
            if (look.leadsElsewhere) {
                chain.outcome = ChainOutcome::Link;
                if (walk.passed && chain.folder) walk.passed->push_back(std::move(chain.folder));
                chain.folder = std::move(look.handle);
                return chain;
            }
            next = std::move(look.handle);
        } else {
            if (walk.step != FolderStep::OpenOrCreate ||
                (look.error != kErrorFileNotFound && look.error != kErrorPathNotFound))
                return chain;
            if (PastFolderPathLimit(walk.pathStart + end)) {
                chain.error = kErrorPathNotFound;
                return chain;
            }
            if ((chain.error = platform.OpenIn(*current, name, OpenMode::NewFolder, next)) != 0) return chain;
            made = true;
        }
        if (walk.passed && chain.folder) walk.passed->push_back(std::move(chain.folder));
        chain.folder = std::move(next);
        current = chain.folder.get();
    }
    chain.error = 0;
    chain.outcome = made ? ChainOutcome::Created : ChainOutcome::Opened;
    return chain;
}

FolderChain OpenFolderChain(PlatformOps& platform, const std::wstring& folder, bool create) {
    FolderChain chain;
    const std::size_t rootLength = RootLength(folder);
    // A relative folder would be whatever the current directory is.
    if (rootLength == 0) return chain;
    Handle root;
    if ((chain.error = platform.OpenPath(folder.substr(0, rootLength), OpenMode::Folder, root)) != 0)
        return chain;
    chain = WalkDown(platform, *root, std::wstring_view(folder).substr(rootLength),
                     {create ? FolderStep::OpenOrCreate : FolderStep::Open, rootLength});
    if (chain.outcome == ChainOutcome::Opened && !chain.folder) chain.folder = std::move(root);
    // Where it stopped, the handle held is a folder above or a link: no
    // write may go there in its place.
    if (chain.outcome != ChainOutcome::Opened && chain.outcome != ChainOutcome::Created) chain.folder.reset();
    return chain;
}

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

    // The first folder below the package by path, its own name not
    // followed; the rest through the walk.
    std::wstring first;
    std::size_t end = 0;
    for (std::size_t at = 0; at <= rest.size() && (first.empty() || first == L"."); at = end + 1) {
        end = std::min(rest.find(L'\\', at), rest.size());
        first.assign(rest.substr(at, end - at));
    }
    if (first.empty() || first == L".") {
        // No name at all: the package folder itself is no payload folder.
        held.error = kErrorPathNotFound;
        return held;
    }
    held.where = start + first;
    if (first == L"..") return held;  // would climb out of the package
    Handle top;
    if ((held.error = platform.OpenPath(start + first, OpenMode::Folder, top)) != 0) return held;
    FileInfo info;
    if ((held.error = platform.Query(*top, info)) != 0) return held;
    held.folders.push_back(std::move(top));
    if (LeadsElsewhere(info)) {
        held.outcome = ChainOutcome::Link;
        return held;
    }
    FolderChain chain = WalkDown(platform, *held.folders.back(), rest.substr(end),
                                 {FolderStep::Open, 0, &held.folders, &held.where});
    held.outcome = chain.outcome;
    held.error = chain.error;
    if (chain.folder) held.folders.push_back(std::move(chain.folder));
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
