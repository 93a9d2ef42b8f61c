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

// The folders of one route, made once where it starts: the payload folder
// it reads, held from the package folder down, the manual folder, and the
// installed version file, split once into its folder, held, and its name.
struct RouteFolders {
    std::wstring payloadPath;  // without a trailing backslash
    HeldFolders payload;
    FolderChain manual;
    std::wstring versionSource;  // the payload's version file
    std::wstring versionTarget;  // the installed one, as the route names it
    std::wstring versionDir;     // with its trailing backslash; empty when the path names no folder
    std::wstring versionName;
    // The version file's folder: the manual folder's handle when it is that
    // folder, else opened once, for the route.
    bool versionInManual = true;
    FolderChain ownVersionFolder;

    const FolderChain& VersionFolder() const { return versionInManual ? manual : ownVersionFolder; }
};

// The manual folder is made before the payload folder's outcome is looked
// at, and the version file's folder opened after it, so that it can be held
// from here on.
RouteFolders StartRoute(CPagewellApp& app, const std::wstring& payloadPath, const std::wstring& versionFile) {
    PlatformOps& platform = app.Platform();
    RouteFolders route;
    route.payloadPath = payloadPath;
    route.payload = OpenPackageFolders(platform, app.m_strModuleDir, payloadPath);
    route.manual = OpenManualDir(app, route.payload.Last());
    route.versionSource = payloadPath + L"\\" + kPayloadVersionName;
    route.versionTarget = versionFile;
    const std::size_t slash = versionFile.rfind(L'\\');
    if (slash != std::wstring::npos) route.versionDir = versionFile.substr(0, slash + 1);
    route.versionName = versionFile.substr(slash == std::wstring::npos ? 0 : slash + 1);
    route.versionInManual = EqualsNoCase(route.versionDir, app.m_strManualDir);
    if (!route.versionInManual && !route.versionDir.empty())
        route.ownVersionFolder = OpenFolderChain(platform, route.versionDir, false);
    return route;
}

// A payload folder of the route that is not read: missing, unreadable, or
// a link (or one on its way in the package), which is not followed.
void ReportRouteNotRead(CPagewellApp& app, const std::wstring& folder, const HeldFolders& held) {
    const bool link = held.outcome == ChainOutcome::Link;
    // A link is named where it stands, which may be above the route's folder.
    app.ReportFolderNotRead(link ? held.where : folder, link);
    TraceLine(app.Platform(),
              {L"version file not replaced: ", link ? L"not read, a link: " : L"no readable folder ",
               link ? held.where : folder});
}

// Another program's open handle refuses a rename: 5 (Windows does not say
// which) or 32.
bool Refused(std::uint32_t error) {
    return error == kErrorAccessDenied || error == kErrorSharingViolation;
}

// Two results of a route merged: the counts are the later one's (with
// laterCounts false the earlier one's, for the step that gives staged files
// their names), and it is incomplete or cancelled when either was.
FolderCopyResult Merged(const FolderCopyResult& earlier, FolderCopyResult later, bool laterCounts = true) {
    if (!laterCounts) {
        later.attempted = earlier.attempted;
        later.copied = earlier.copied;
    }
    later.incomplete |= earlier.incomplete;
    later.cancelled |= earlier.cancelled;
    return later;
}

// The installed version file replaced whole or not at all, by the one
// procedure every installed file is replaced by: the new one is written
// beside it under a scratch name through the folder's handle (StageWhole)
// and renamed over it (InstallWhole). What runs cut short left beside it
// goes first; staging folders too, unless the route's own PDFs are staged
// in that folder now (ownStaging), where the route looked already.
CopyResult StageWhole(PlatformOps& platform, FileHandle& folder, const std::wstring& folderPath,
                      const std::wstring& name, FileHandle& source, const FileInfo& sourceInfo,
                      StagedFile& staged, ReadBytes* read, bool ownStaging) {
    // Only the names are listed here (the search also matches 8.3 short
    // names); each is looked at through its own handle.
    std::vector<FindData> leftovers;
    if (std::unique_ptr<FileFind> found = platform.FindFiles(folderPath + L"~pagewell-*")) {
        for (bool more = true; more;) {
            more = found->Next();
            if (!ownStaging || !IsScratchName(found->Current().name, kStagingFolderPrefix))
                leftovers.push_back(found->Current());
        }
    }
    RemoveLeftovers(platform, folder, folderPath, leftovers);

    // The old file looked at for its attribute byte alone; no handle on it
    // stays open, since any open handle refuses the classic rename, ours too.
    InstalledFile installed{false, name, 0};
    {
        const Look old = OpenAndLook(platform, folder, name, OpenMode::Attributes);
        if (old.handle) {
            if (old.error != 0) return CopyResult::Failed(old.error);
            if (old.info.attributeWord & kAttrDirectory) return CopyResult::Failed(kErrorAccessDenied);
            installed.exists = true;
            installed.attributeWord = old.info.attributeWord;
        } else if (old.error != kErrorFileNotFound) {
            return CopyResult::Failed(old.error);
        }
    }
    // The rename gives the name as passed; the installed file keeps the
    // spelling it has, as an overwrite would. Only its name is read here.
    if (installed.exists) {
        if (std::unique_ptr<FileFind> found = platform.FindFiles(folderPath + name)) {
            found->Next();
            if (found->Current().name.size() == name.size()) installed.name = found->Current().name;
        }
    }

    if (const std::uint32_t error =
            StageFile(platform, folder, kScratchPrefix, folder, installed, source, sourceInfo, staged, read))
        return CopyResult::Failed(error);
    return {};
}

CopyResult InstallWhole(PlatformOps& platform, Renamer& renamer, StagedFile& staged) {
    const std::uint32_t error = RenameStaged(platform, renamer, staged, kRenameAttempts);
    if (error == 0) return {};
    DiscardStaged(platform, staged);
    // The old file stays whole; the trace names the likely cause.
    return {Refused(error) && staged.replaces ? CopyOutcome::Cancelled : CopyOutcome::Failed, error};
}

// The payload's version file, opened already, staged for the route's
// installed one through the held folder of that.
CopyResult StageFrom(PlatformOps& platform, const RouteFolders& route, FileHandle& sourceFile,
                     const FileInfo& sourceInfo, StagedFile& staged, ReadBytes* read = nullptr,
                     bool ownStaging = false) {
    // CopyFileW's limit: the program declares no long-path awareness.
    if (route.versionDir.empty() || PastPathLimit(route.versionSource.size()) ||
        PastPathLimit(route.versionTarget.size()))
        return CopyResult::Failed(kErrorPathNotFound);
    const FolderChain& chain = route.VersionFolder();
    if (chain.outcome == ChainOutcome::Link) return {CopyOutcome::TargetLeadsElsewhere};
    if (!chain.folder) return CopyResult::Failed(chain.error != 0 ? chain.error : kErrorPathNotFound);
    return StageWhole(platform, *chain.folder, route.versionDir, route.versionName, sourceFile, sourceInfo,
                      staged, read, ownStaging);
}

// The version file of a sealed route, staged and checked against the seal
// with the route's PDFs, before any of them takes its name.
struct EarlyVersion {
    bool staged = false;  // tried: outcome and file say what came of it
    bool notSealed = false;
    CopyResult outcome;
    StagedFile file;
};

// The payload's version file opened relative to the payload folder's held
// handle, itself not followed. Missing: nothing to replace from; so is one
// whose path is past the 260 characters of a program without long-path
// awareness, as the package check finds it. A link or a file with a second
// name is not read, as a PDF's is not.
CopyResult OpenPayloadVersion(PlatformOps& platform, const RouteFolders& route, Handle& sourceFile,
                              FileInfo& sourceInfo) {
    if (PastPathLimit(route.versionSource.size())) return CopyResult::Failed(kErrorFileNotFound);
    return OpenPayloadFile(platform, *route.payload.Last(), kPayloadVersionName, sourceFile, sourceInfo);
}

void StageSealedVersion(CPagewellApp& app, RouteStaging& staging, const FolderCopyResult& copies,
                        const RouteFolders& route, bool ownStaging, EarlyVersion& early) {
    if (!app.m_seal || copies.cancelled) return;
    PlatformOps& platform = app.Platform();
    const std::wstring& source = route.versionSource;
    const std::wstring& target = route.versionTarget;
    const SealEntry* const sealed = app.m_seal->Find(PackageRelative(app, source));
    Handle sourceFile;
    FileInfo sourceInfo;
    const CopyResult opened = OpenPayloadVersion(platform, route, sourceFile, sourceInfo);
    if (opened.error == kErrorFileNotFound) {
        if (!sealed) return;
        SealedFileWrong(app, staging, source, L"missing");
        return app.Report({source, target, CopyOutcome::SealedMissing, 0, true});
    }
    if (!sealed) {
        early.notSealed = true;
        TraceLine(platform, {L"not sealed, not copied: ", source});
        return app.Report({source, target, CopyOutcome::NotSealed, 0, true});
    }
    early.staged = true;
    if (!opened.Succeeded()) {
        early.outcome = opened;
        return SealedFileWrong(app, staging, source,
                               opened.outcome == CopyOutcome::SourceLeadsElsewhere
                                   ? L"unreadable: it is a link or has another name"
                                   : L"unreadable, error " + Decimal(opened.error));
    }
    ReadBytes read;
    early.outcome = StageFrom(platform, route, *sourceFile, sourceInfo, early.file, &read, ownStaging);
    if (!early.outcome.Succeeded()) return;
    const std::wstring differs = SealDifference(*sealed, read);
    if (differs.empty()) return;
    DiscardStaged(platform, early.file);
    early.outcome = {CopyOutcome::SealMismatch};
    SealedFileWrong(app, staging, source, differs);
    app.Report({source, target, CopyOutcome::SealMismatch, 0, true});
}

// Whether the seal names a file below the payload folder.
bool SealNamesBelow(const CPagewellApp& app, const std::wstring& folder) {
    const std::wstring prefix = PackageRelative(app, folder) + L"\\";
    return std::any_of(app.m_seal->Entries().begin(), app.m_seal->Entries().end(),
                       [&](const SealEntry& entry) { return ExtendsNoCase(entry.path, prefix); });
}

// The sealed PDFs of the route that no listing found, each named: those
// the seal names in the route's folder (depth 0), or in a folder below it
// (depth 1, the subfolder route). A name that is a device's is never
// copied, so never missed.
void FindSealedMissing(CPagewellApp& app, RouteStaging& staging, const std::wstring& routeFolder,
                       std::size_t depth) {
    if (!app.m_seal) return;
    const std::wstring prefix = PackageRelative(app, routeFolder) + L"\\";
    for (const SealEntry& entry : app.m_seal->Entries()) {
        if (!ExtendsNoCase(entry.path, prefix)) continue;
        const std::wstring rest = entry.path.substr(prefix.size());
        if (static_cast<std::size_t>(std::count(rest.begin(), rest.end(), L'\\')) != depth ||
            !IsPdfName(rest))
            continue;
        const std::size_t slash = rest.find(L'\\');
        if (IsReservedName(rest.substr(slash == std::wstring::npos ? 0 : slash + 1)) ||
            (slash != std::wstring::npos && IsReservedName(rest.substr(0, slash))))
            continue;
        if (staging.sealedSeen.count(FoldName(entry.path)) != 0) continue;
        const std::wstring path = app.m_strModuleDir + entry.path;
        SealedFileWrong(app, staging, path, L"missing");
        app.Report({path, app.m_strManualDir + rest, CopyOutcome::SealedMissing});
    }
}

// The version file says which update is installed, so it is replaced only
// when every PDF of the route made it, and its last folder had PDFs; with
// a seal, only when every sealed file of the route was found as sealed.
void ReplaceVersionFile(CPagewellApp& app, RouteStaging& staging, const FolderCopyResult& copies,
                        const RouteFolders& route, EarlyVersion& early) {
    PlatformOps& platform = app.Platform();
    const wchar_t* const notReplaced = L"version file not replaced: ";
    const std::wstring& source = route.versionSource;
    const std::wstring& target = route.versionTarget;
    const auto discardEarly = [&] {
        if (early.staged && early.outcome.Succeeded()) DiscardStaged(platform, early.file);
    };
    if (copies.cancelled) {
        discardEarly();
        return TraceLine(platform, {notReplaced, L"the update was cancelled"});
    }
    if (staging.sealBroken) {
        discardEarly();
        // What is wrong with the version file itself was told when it was read.
        if (early.staged && early.outcome.Succeeded())
            app.Report({source, target, CopyOutcome::RouteRefused, 0, true});
        else if (early.staged && early.outcome.outcome != CopyOutcome::SealMismatch)
            app.Report({source, target, early.outcome.outcome, early.outcome.error, true});
        return TraceLine(platform,
                         {notReplaced, L"a sealed file of the route is missing, unreadable or changed"});
    }
    if (copies.incomplete) {
        discardEarly();
        return TraceLine(platform, {notReplaced, L"a PDF of the route was not copied"});
    }
    // With every attempt a success, the last one was.
    if (copies.attempted == 0) {
        discardEarly();
        return TraceLine(platform, {notReplaced, L"the route's last folder copied nothing"});
    }
    if (early.notSealed) return TraceLine(platform, {notReplaced, L"the seal does not name ", source});
    StagedFile own;
    StagedFile& staged = early.staged ? early.file : own;
    CopyResult outcome = early.outcome;
    if (!early.staged) {
        Handle sourceFile;
        FileInfo sourceInfo;
        const CopyResult opened = OpenPayloadVersion(platform, route, sourceFile, sourceInfo);
        if (opened.error == kErrorFileNotFound) return TraceLine(platform, {notReplaced, L"no ", source});
        outcome = opened.Succeeded() ? StageFrom(platform, route, *sourceFile, sourceInfo, own) : opened;
    }
    if (outcome.Succeeded()) outcome = InstallWhole(platform, staging.renamer, staged);
    app.Report({source, target, outcome.outcome, outcome.error, true});
    // Named as the installed file is spelt on the computer, once that is known.
    const std::wstring installed = staged.name.empty() ? target : route.versionDir + staged.name;
    switch (outcome.outcome) {
        case CopyOutcome::Copied:
            return TraceLine(platform, {L"version file replaced: ", installed, L" from ", source});
        case CopyOutcome::SourceLeadsElsewhere:
            return TraceLine(platform, {notReplaced, source, L" is a link or has another name"});
        case CopyOutcome::TargetLeadsElsewhere:
            return TraceLine(platform, {notReplaced, installed,
                                        L" or a folder on its way is a link, has another name or "
                                        L"cannot be read"});
        case CopyOutcome::Cancelled:
            // A holder that reads or writes it was seen and waited for; one
            // of its attributes alone is seen by no open.
            if (outcome.error == kErrorSharingViolation) {
                return TraceLine(platform, {notReplaced, installed, L" refused the rename through ",
                                            Decimal(kRenameAttempts),
                                            L" tries: another program holds it open; it stays as it was"});
            }
            return TraceLine(platform,
                             {notReplaced, installed, L" refused the rename, error ", Decimal(outcome.error),
                              L": another program may hold it open; it stays as it was"});
        default:
            // A failed replacement shows nothing.
            return TraceLine(platform,
                             {notReplaced, L"copy failed, error ", Decimal(outcome.error), L": ", installed});
    }
}

}  // namespace

void UpdateLanguageFolder(CPagewellApp& app, const std::wstring& payloadKind, const std::wstring& region,
                          const std::wstring& language) {
    const std::wstring languageFolder = RouteFolder(app.m_strModuleDir, payloadKind, region, language);
    TraceLine(app.Platform(), {L"route: per-language, edition ", language, L", folder ", languageFolder});
    // The PDFs and the version file go into the manual folder itself: one
    // held handle for both. The version file is named as the payload's; the
    // replacing rename keeps the installed file's own spelling.
    const RouteFolders route = StartRoute(app, languageFolder, app.m_strManualDir + kPayloadVersionName);
    // Missing, a link, or unreadable: nothing is copied, and the version
    // file stays.
    FileHandle* const edition = route.payload.Last();
    if (!edition) return ReportRouteNotRead(app, languageFolder, route.payload);

    RouteStaging staging;
    FolderCopyResult copies =
        StagePdfFolder(app, {*edition, languageFolder, route.manual, app.m_strManualDir}, staging);
    // A sealed route's files are all read and checked before the first
    // takes its name; its PDFs are staged in the version file's folder.
    EarlyVersion early;
    if (!copies.cancelled) FindSealedMissing(app, staging, languageFolder, 0);
    StageSealedVersion(app, staging, copies, route, true, early);
    copies = Merged(copies, InstallStaged(app, staging), false);
    ReplaceVersionFile(app, staging, copies, route, early);
}

void UpdateSubfolders(CPagewellApp& app, const std::wstring& payloadKind, const std::wstring& region,
                      const std::wstring& versionFile) {
    PlatformOps& platform = app.Platform();
    const std::wstring regionFolder = RouteFolder(app.m_strModuleDir, payloadKind, region);
    TraceLine(platform, {L"route: subfolders of ", regionFolder});
    const RouteFolders route = StartRoute(app, regionFolder, versionFile);
    FileHandle* const regionHeld = route.payload.Last();
    if (!regionHeld) {
        if (route.payload.outcome == ChainOutcome::Link)
            return ReportRouteNotRead(app, regionFolder, route.payload);
        TraceLine(platform, {L"cannot read the folder ", regionFolder});
        return TraceLine(platform, {L"version file not replaced: the route's last folder copied nothing"});
    }
    RouteStaging staging;
    FolderCopyResult copies = CopySubfolders(app, regionFolder, *regionHeld, route.manual, staging);
    EarlyVersion early;
    if (!copies.cancelled) FindSealedMissing(app, staging, regionFolder, 1);
    StageSealedVersion(app, staging, copies, route, false, early);
    copies = Merged(copies, InstallStaged(app, staging), false);
    ReplaceVersionFile(app, staging, copies, route, early);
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
    if (!link) {
        Look look = OpenAndLook(platform, region, entry.name, OpenMode::Folder);
        error = look.error;
        link = look.leadsElsewhere;
        held = std::move(look.handle);
    }
    if (!link && error == 0) return true;
    TraceLine(platform,
              {link ? L"not read: " : L"cannot read the folder ", path, link ? L" is a link" : L""});
    app.ReportFolderNotRead(path, link);
    return false;
}

}  // namespace

FolderCopyResult CopySubfolders(CPagewellApp& app, const std::wstring& regionFolder, FileHandle& region,
                                const FolderChain& manual, RouteStaging& staging) {
    PlatformOps& platform = app.Platform();
    FolderCopyResult route;
    route.cancelled = app.m_bCancel != 0;
    // The walk's pattern as a search by path (the region folder + "\*.*")
    // past the path limit of a program without long-path awareness:
    // nothing is found.
    std::vector<FindData> entries;
    if (PastPathLimit(regionFolder.size() + kEverySearch.size()) ||
        platform.ListIn(region, L"*", entries) != 0) {
        TraceLine(platform, {L"cannot read the folder ", regionFolder});
        return route;
    }
    for (const FindData& entry : entries) {
        if (route.cancelled) break;
        // Hidden and system folders count; loose files are never copied.
        if (!(entry.attributes & kAttrDirectory)) continue;
        const std::wstring subfolder = regionFolder + L"\\" + entry.name;
        // Windows opens such a name as the device wherever a program names
        // it by path: no folder of it is made or filled.
        if (IsReservedName(entry.name)) {
            TraceLine(platform, {L"a device's name, not read: ", subfolder});
            continue;
        }
        // A sealed program passes over a folder its seal names nothing in:
        // none of it is installed, and no folder is made for it.
        if (app.m_seal && !SealNamesBelow(app, subfolder)) {
            TraceLine(platform, {L"not sealed, not read: ", subfolder});
            continue;
        }
        Handle held;
        if (!OpenSubfolder(app, region, entry, subfolder, held)) {
            // None of its PDFs arrived: the route is incomplete.
            route = Merged(route, FolderCopyResult{0, 0, false, true});
            continue;
        }
        // Held until the route's staged files have taken their names.
        const FolderChain& destination =
            staging.destinations.emplace_back(OpenSubfolderDestination(app, manual, entry.name, *held));
        route = Merged(
            route,
            StagePdfFolder(app, {*held, subfolder, destination, app.m_strManualDir + entry.name + L"\\"},
                           staging));
    }
    return route;
}

FolderChain OpenSubfolderDestination(CPagewellApp& app, const FolderChain& manual, const std::wstring& name,
                                     FileHandle& source) {
    PlatformOps& platform = app.Platform();
    if (!manual.folder) return {manual.outcome, nullptr, manual.error};
    // One step of the manual folder's walk; the package check names a folder
    // past CreateDirectoryW's limit as one that cannot be made.
    FolderChain chain =
        WalkDown(platform, *manual.folder, name, {FolderStep::OpenOrCreate, app.m_strManualDir.size()});
    if (chain.outcome != ChainOutcome::Opened && chain.outcome != ChainOutcome::Created) chain.folder.reset();
    if (chain.outcome == ChainOutcome::Created) TakeFolderAttributes(platform, &source, *chain.folder);
    return chain;
}

}  // namespace pagewell
