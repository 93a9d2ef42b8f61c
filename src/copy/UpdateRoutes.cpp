#include "copy/UpdateRoutes.h"

#include <algorithm>
#include <string_view>

#include "app/PagewellApp.h"
#include "app/PayloadLayout.h"
#include "platform/FolderChain.h"
#include "platform/Text.h"
#include "platform/Trace.h"

namespace pagewell {
namespace {

// The manual folder, held for the whole route. An existing one keeps its
// attributes; a new one takes those of the payload folder it is filled from
// (none when that could not be opened). It is made through the handles of
// the folders above it, so a link among them gets no folder made through it.
FolderChain OpenManualDir(CPagewellApp& app, FileHandle* payloadFolder) {
    PlatformOps& platform = app.Platform();
    FolderChain chain = OpenFolderChain(platform, app.m_strManualDir, true);
    // Below a link nothing is made; the folder copy says so.
    if (chain.outcome != ChainOutcome::Created) return chain;
    TraceLine(platform, {L"manual folder ", app.m_strManualDir, L" missing: creating it"});
    TakeFolderAttributes(platform, payloadFolder, *chain.folder);
    return chain;
}

// A payload folder of the route that is not read: missing, unreadable, or
// a link (or one on its way in the package), which is not followed.
void ReportNotRead(CPagewellApp& app, const std::wstring& folder, const HeldFolders& held) {
    const bool link = held.outcome == ChainOutcome::Link;
    // A link is named where it stands, which may be above the route's folder.
    app.ReportNotRead(link ? held.where : folder, link);
    TraceLine(app.Platform(),
              {L"version file not replaced: ", link ? L"not read, a link: " : L"no readable folder ",
               link ? held.where : folder});
}

// Removes what runs cut short left of their new version files: plain
// files of the scratch pattern with one name. A folder, a link or a file
// with a second name there is a user's: it is neither changed nor removed.
// The names are only listed here; each is looked at through its own handle,
// opened relative to the held folder without following it.
void RemoveLeftovers(PlatformOps& platform, FileHandle& folder, const std::wstring& folderPath) {
    std::unique_ptr<FileFind> found = platform.FindFiles(folderPath + kScratchPrefix + L"*" + kScratchSuffix);
    bool more = found != nullptr;
    while (more) {
        more = found->Next();
        // The search also matches 8.3 short names: the name itself decides.
        const std::wstring name = found->Current().name;
        if (!IsScratchName(name)) continue;
        Handle leftover;
        FileInfo info;
        if (platform.OpenIn(folder, name, OpenMode::Remove, leftover) != 0 ||
            platform.Query(*leftover, info) != 0) {
            continue;
        }
        if ((info.attributeWord & (kAttrDirectory | kAttrReparsePoint)) || info.linkCount != 1) {
            TraceLine(platform, {L"left alone: ", folderPath, name, L" is not a plain file with one name"});
            continue;
        }
        // It may already carry its final read-only bit, which forbids a delete.
        if (info.attributeWord & kAttrReadOnly) platform.SetBasic(*leftover, kAttrNormal, 0);
        const std::uint32_t error = platform.Delete(*leftover);
        TraceLine(platform, {error == 0 ? L"removed " : L"could not remove ", folderPath, name,
                             L", left by a run that was cut short"});
    }
}

// A new file at a scratch name, made exclusively: a name that exists (a
// user may have guessed one) is never opened; another number is drawn.
std::uint32_t CreateScratch(PlatformOps& platform, FileHandle& folder, Handle& fresh) {
    constexpr int kDraws = 8;
    std::uint32_t error = kErrorAlreadyExists;
    for (int draw = 0; draw < kDraws && error == kErrorAlreadyExists; ++draw)
        error = platform.OpenIn(folder, ScratchName(platform.ScratchNumber()), OpenMode::NewFile, fresh);
    return error;
}

// Another program's open handle refuses a rename: 5 (Windows does not say
// which) or 32.
bool Refused(std::uint32_t error) {
    return error == kErrorAccessDenied || error == kErrorSharingViolation;
}

// The file at name opened for its attributes, when it is still the file
// looked at before (its file id) and leads nowhere else: a bit is changed
// only on the file it belongs to, never on one put at the name meanwhile.
bool OpenSameFile(PlatformOps& platform, FileHandle& folder, const std::wstring& name, const FileInfo& before,
                  Handle& file, FileInfo& now) {
    return platform.OpenIn(folder, name, OpenMode::Attributes, file) == 0 &&
           platform.Query(*file, now) == 0 && now.fileId == before.fileId && !LeadsElsewhere(now);
}

// Where the replacing rename is not offered: the classic one, which a
// read-only file refuses. Its bit is off for the renames alone, cleared
// through a handle on the file looked at, and set back when they fail.
std::uint32_t ClassicRename(PlatformOps& platform, FileHandle& fresh, FileHandle& folder,
                            const std::wstring& name, const FileInfo* oldInfo, bool& cleared) {
    if (!cleared && oldInfo && (oldInfo->attributeWord & kAttrReadOnly)) {
        Handle old;
        FileInfo now;
        if (!OpenSameFile(platform, folder, name, *oldInfo, old, now)) return kErrorAccessDenied;
        platform.SetBasic(
            *old, WordOfByte(static_cast<std::uint8_t>(now.attributeWord & 0x7F & ~kAttrReadOnly)), 0);
        cleared = true;
        // Any open handle on the old file refuses this rename, ours too.
    }
    return platform.RenameOver(fresh, folder, name);
}

// The installed version file replaced whole or not at all: the new one is
// written beside it under a scratch name through the folder's handle,
// flushed, given its final attributes and time, and renamed over the old
// one in one step. A power cut, a kill or a full disk leaves the old file
// or the new one, whole.
CopyResult ReplaceWhole(PlatformOps& platform, FileHandle& folder, const std::wstring& folderPath,
                        const std::wstring& name, FileHandle& source, const FileInfo& sourceInfo) {
    RemoveLeftovers(platform, folder, folderPath);

    Handle old;
    FileInfo oldInfo;
    std::uint32_t error = platform.OpenIn(folder, name, OpenMode::Attributes, old);
    if (error == 0) {
        if ((error = platform.Query(*old, oldInfo)) != 0) return CopyResult::Failed(error);
        if (LeadsElsewhere(oldInfo)) return {CopyOutcome::TargetLeadsElsewhere};
        if (oldInfo.attributeWord & kAttrDirectory) return CopyResult::Failed(kErrorAccessDenied);
    } else if (error != kErrorFileNotFound) {
        return CopyResult::Failed(error);
    }
    const bool existed = old != nullptr;
    const auto installed = static_cast<std::uint8_t>(existed ? oldInfo.attributeWord & 0x7F : 0);
    // Every open handle on the old file refuses the classic rename, ours too.
    old.reset();

    Handle fresh;
    if ((error = CreateScratch(platform, folder, fresh)) != 0) return CopyResult::Failed(error);
    if ((error = platform.CopyContent(source, *fresh)) != 0 || (error = platform.Flush(*fresh)) != 0 ||
        (error =
             platform.SetBasic(*fresh, WordOfByte(FinalAttributeByte(installed, sourceInfo.attributeWord)),
                               sourceInfo.writeTime)) != 0) {
        return DiscardNewFile(platform, *fresh, error);
    }

    // The rename gives the name as passed; the installed file keeps the
    // spelling it has, as an overwrite would. Only its name is read here.
    std::wstring finalName = name;
    if (existed) {
        if (std::unique_ptr<FileFind> found = platform.FindFiles(folderPath + name)) {
            found->Next();
            if (found->Current().name.size() == name.size()) finalName = found->Current().name;
        }
    }

    // Tried again for a moment while another program holds the old file.
    bool classic = false, cleared = false;
    for (std::uint32_t attempt = 1;; ++attempt) {
        if (!classic && (error = platform.RenameReplacing(*fresh, folder, finalName)) == kErrorNotSupported)
            classic = true;
        if (classic)
            error = ClassicRename(platform, *fresh, folder, finalName, existed ? &oldInfo : nullptr, cleared);
        if (error == 0) return {};
        if (!Refused(error) || attempt == kRenameAttempts) break;
        platform.Wait(kRenameRetryDelayMs);
    }

    // The bit goes back on the file it came off, not on one put at the name.
    FileInfo now;
    if (cleared && OpenSameFile(platform, folder, finalName, oldInfo, old, now))
        platform.SetBasic(*old, WordOfByte(installed), 0);
    DiscardNewFile(platform, *fresh, error);
    // The old file stays whole; the trace names the likely cause.
    return {Refused(error) && existed ? CopyOutcome::Cancelled : CopyOutcome::Failed, error};
}

// The payload's version file, opened already (source), replaces target
// through the held folder of target.
CopyResult ReplaceFrom(PlatformOps& platform, const std::wstring& source, FileHandle& sourceFile,
                       const FileInfo& sourceInfo, const std::wstring& target, const FolderChain& chain) {
    const std::size_t slash = target.rfind(L'\\');
    // CopyFileW's limit: the program declares no long-path awareness.
    if (slash == std::wstring::npos || source.size() >= kMaxPath || target.size() >= kMaxPath)
        return CopyResult::Failed(kErrorPathNotFound);
    if (chain.outcome == ChainOutcome::Link) return {CopyOutcome::TargetLeadsElsewhere};
    if (!chain.folder) return CopyResult::Failed(chain.error != 0 ? chain.error : kErrorPathNotFound);
    return ReplaceWhole(platform, *chain.folder, target.substr(0, slash + 1), target.substr(slash + 1),
                        sourceFile, sourceInfo);
}

// The version file says which update is installed, so it is replaced only
// when every PDF of the route made it, and its last folder had PDFs.
void ReplaceVersionFile(CPagewellApp& app, const FolderCopyResult& copies, const std::wstring& payloadFolder,
                        FileHandle& payloadHandle, const std::wstring& target, const FolderChain& chain) {
    PlatformOps& platform = app.Platform();
    const wchar_t* const notReplaced = L"version file not replaced: ";
    if (copies.cancelled) return TraceLine(platform, {notReplaced, L"the update was cancelled"});
    if (copies.incomplete) return TraceLine(platform, {notReplaced, L"a PDF of the route was not copied"});
    // With every attempt a success, the last one was.
    if (copies.attempted == 0)
        return TraceLine(platform, {notReplaced, L"the route's last folder copied nothing"});
    const std::wstring source = payloadFolder + L"\\" + kPayloadVersionName;
    // Opened relative to the payload folder's held handle, itself not
    // followed. Missing: nothing to replace from; so is one whose path is past
    // the 260 characters of a program without long-path awareness, as the
    // package check finds it. A link or a file with a second name is not
    // read, as a PDF's is not.
    Handle sourceFile;
    FileInfo sourceInfo;
    const CopyResult opened =
        source.size() >= kMaxPath
            ? CopyResult::Failed(kErrorFileNotFound)
            : OpenPayloadFile(platform, payloadHandle, kPayloadVersionName, sourceFile, sourceInfo);
    if (opened.error == kErrorFileNotFound) return TraceLine(platform, {notReplaced, L"no ", source});
    const CopyResult outcome =
        opened.Copied() ? ReplaceFrom(platform, source, *sourceFile, sourceInfo, target, chain) : opened;
    app.Report({source, target, outcome.outcome, outcome.error, true});
    switch (outcome.outcome) {
        case CopyOutcome::Copied:
            return TraceLine(platform, {L"version file replaced: ", target, L" from ", source});
        case CopyOutcome::SourceLeadsElsewhere:
            return TraceLine(platform, {notReplaced, source, L" is a link or has another name"});
        case CopyOutcome::TargetLeadsElsewhere:
            return TraceLine(platform, {notReplaced, target,
                                        L" or a folder on its way is a link, has another name or "
                                        L"cannot be read"});
        case CopyOutcome::Cancelled:
            return TraceLine(platform, {notReplaced, target, L" refused the rename, error ",
                                        Decimal(outcome.error), L", through ", Decimal(kRenameAttempts),
                                        L" tries: another program holds it open; it stays as it was"});
        default:
            // A failed replacement shows nothing.
            return TraceLine(platform,
                             {notReplaced, L"copy failed, error ", Decimal(outcome.error), L": ", target});
    }
}

}  // namespace

std::wstring ScratchName(std::uint64_t number) {
    std::wstring name = kScratchPrefix;
    for (int shift = 60; shift >= 0; shift -= 4) name.push_back(L"0123456789ABCDEF"[(number >> shift) & 0xF]);
    return name + kScratchSuffix;
}

bool IsScratchName(const std::wstring& name) {
    constexpr std::size_t kDigits = 16;
    const std::wstring_view text = name, prefix = kScratchPrefix, suffix = kScratchSuffix;
    if (text.size() != prefix.size() + kDigits + suffix.size()) return false;
    // Compared as Windows compares names: without regard to case.
    if (!EqualsNoCase(text.substr(0, prefix.size()), prefix) ||
        !EqualsNoCase(text.substr(text.size() - suffix.size()), suffix)) {
        return false;
    }
    const std::wstring_view digits = text.substr(prefix.size(), kDigits);
    return std::all_of(digits.begin(), digits.end(), [](wchar_t c) {
        return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f');
    });
}

void UpdateLanguageFolder(CPagewellApp& app, const std::wstring& payloadKind, const std::wstring& region,
                          const std::wstring& language) {
    const std::wstring languageFolder = RouteFolder(app.m_strModuleDir, payloadKind, region, language);
    TraceLine(app.Platform(), {L"route: per-language, edition ", language, L", folder ", languageFolder});
    // The payload's folders from the package folder down, held for the
    // whole route; the manual folder is made before the edition folder's
    // outcome is looked at.
    const HeldFolders edition = OpenPackageFolders(app.Platform(), app.m_strModuleDir, languageFolder);
    // The PDFs and the version file go into the manual folder itself: one
    // held handle for both.
    const FolderChain manual = OpenManualDir(app, edition.Last());
    // Missing, a link, or unreadable: nothing is copied, and the version
    // file stays.
    if (!edition.Last()) return ReportNotRead(app, languageFolder, edition);

    // Named as the payload's; the replacing rename keeps the installed
    // file's own spelling.
    const std::wstring versionFile = app.m_strManualDir + kPayloadVersionName;
    const FolderCopyResult copies =
        CopyPdfFolder(app, {*edition.Last(), languageFolder, manual, app.m_strManualDir});
    ReplaceVersionFile(app, copies, languageFolder, *edition.Last(), versionFile, manual);
}

void UpdateSubfolders(CPagewellApp& app, const std::wstring& payloadKind, const std::wstring& region,
                      const std::wstring& versionFile) {
    PlatformOps& platform = app.Platform();
    const std::wstring regionFolder = RouteFolder(app.m_strModuleDir, payloadKind, region);
    TraceLine(platform, {L"route: subfolders of ", regionFolder});
    const HeldFolders regionHeld = OpenPackageFolders(platform, app.m_strModuleDir, regionFolder);
    // Made first, so that the version file's folder can be held from here on.
    const FolderChain manual = OpenManualDir(app, regionHeld.Last());
    // The version file's folder: the manual folder's handle when it is that
    // folder, else opened once, for the route.
    const std::size_t slash = versionFile.rfind(L'\\');
    const std::wstring versionDir =
        slash == std::wstring::npos ? std::wstring() : versionFile.substr(0, slash + 1);
    FolderChain ownVersionFolder;
    const bool inManual = EqualsNoCase(versionDir, app.m_strManualDir);
    if (!inManual && !versionDir.empty()) ownVersionFolder = OpenFolderChain(platform, versionDir, false);
    const FolderChain& versionFolder = inManual ? manual : ownVersionFolder;

    if (!regionHeld.Last()) {
        if (regionHeld.outcome == ChainOutcome::Link) return ReportNotRead(app, regionFolder, regionHeld);
        TraceLine(platform, {L"cannot read the folder ", regionFolder});
        return TraceLine(platform, {L"version file not replaced: the route's last folder copied nothing"});
    }
    const FolderCopyResult copies = CopySubfolders(app, regionFolder, *regionHeld.Last(), manual);
    ReplaceVersionFile(app, copies, regionFolder, *regionHeld.Last(), versionFile, versionFolder);
}

namespace {

// Opens the subfolder entry of the region folder relative to its handle,
// never followed; false, traced and reported, when it is a link or cannot
// be opened or read: an unreadable folder, whose PDFs never arrive.
bool OpenSubfolder(CPagewellApp& app, FileHandle& region, const FindData& entry, const std::wstring& path,
                   Handle& held) {
    PlatformOps& platform = app.Platform();
    std::uint32_t error = 0;
    bool link = IsLink(entry.attributes, entry.reparseTag);
    if (!link) error = OpenFolderIn(platform, region, entry.name, held, link);
    if (!link && error == 0) return true;
    TraceLine(platform,
              {link ? L"not read: " : L"cannot read the folder ", path, link ? L" is a link" : L""});
    app.ReportNotRead(path, link);
    return false;
}

// A route goes by its last folder copy, and is incomplete or cancelled when
// any of its folder copies was.
FolderCopyResult FollowedBy(const FolderCopyResult& before, FolderCopyResult last) {
    last.incomplete |= before.incomplete;
    last.cancelled |= before.cancelled;
    return last;
}

}  // namespace

FolderCopyResult CopySubfolders(CPagewellApp& app, const std::wstring& regionFolder, FileHandle& region,
                                const FolderChain& manual) {
    PlatformOps& platform = app.Platform();
    FolderCopyResult route;
    route.cancelled = app.m_bCancel != 0;
    // The walk's pattern as a search by path (the region folder + "\*.*")
    // past the path limit of a program without long-path awareness:
    // nothing is found.
    std::vector<FindData> entries;
    if (regionFolder.size() + 4 >= kMaxPath || platform.ListIn(region, L"*", entries) != 0) {
        TraceLine(platform, {L"cannot read the folder ", regionFolder});
        return route;
    }
    for (const FindData& entry : entries) {
        if (route.cancelled) break;
        // Hidden and system folders count; loose files are never copied.
        if (!(entry.attributes & kAttrDirectory)) continue;
        const std::wstring subfolder = regionFolder + L"\\" + entry.name;
        Handle held;
        if (!OpenSubfolder(app, region, entry, subfolder, held)) {
            // None of its PDFs arrived: the route is incomplete.
            route = FollowedBy(route, FolderCopyResult{0, 0, false, true});
            continue;
        }
        const FolderChain destination = OpenSubfolderDestination(app, manual, entry.name, *held);
        route = FollowedBy(route, CopyPdfFolder(app, {*held, subfolder, destination,
                                                      app.m_strManualDir + entry.name + L"\\"}));
    }
    return route;
}

FolderChain OpenSubfolderDestination(CPagewellApp& app, const FolderChain& manual, const std::wstring& name,
                                     FileHandle& source) {
    PlatformOps& platform = app.Platform();
    FolderChain chain{manual.outcome, nullptr, manual.error};
    if (!manual.folder) return chain;
    chain.outcome = ChainOutcome::Failed;
    bool link = false;
    std::uint32_t error = OpenFolderIn(platform, *manual.folder, name, chain.folder, link);
    if (chain.folder) {
        if ((chain.error = error) != 0 || link) chain.folder.reset();
        if (error == 0) chain.outcome = link ? ChainOutcome::Link : ChainOutcome::Opened;
        return chain;
    }
    chain.error = error;
    // CreateDirectoryW's limit without long-path awareness: the package
    // check names such a folder as one that cannot be made.
    if ((error != kErrorFileNotFound && error != kErrorPathNotFound) ||
        app.m_strManualDir.size() + name.size() >= kMaxFolderPath) {
        chain.folder.reset();
        return chain;
    }
    if ((chain.error = platform.OpenIn(*manual.folder, name, OpenMode::NewFolder, chain.folder)) != 0) {
        chain.folder.reset();
        return chain;
    }
    chain.outcome = ChainOutcome::Created;
    TakeFolderAttributes(platform, &source, *chain.folder);
    return chain;
}

}  // namespace pagewell
