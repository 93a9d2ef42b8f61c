#include "copy/PdfFolderCopy.h"

#include <unordered_map>

#include "app/PagewellApp.h"
#include "app/PayloadLayout.h"
#include "platform/FolderChain.h"
#include "platform/Text.h"
#include "platform/Trace.h"
#include "res/WarningTexts.h"

namespace pagewell {
namespace {

// The locked-file step, once an attempt found held (the payload file, or
// the installed one) held open by another program: one warning box, then
// up to five retries a second apart, each attempt made afresh; Cancelled
// when it stays held.
template <typename Attempt>
CopyResult AfterLockedBox(PlatformOps& platform, const std::wstring& held, Attempt attempt) {
    TraceLine(platform,
              {L"copy failed, error 32, held open by another program: ", held, L"; showing the warning box"});
    platform.ShowMessage(platform.LoadText(WarningTextId(platform.UserUILanguage())), kWarningTitle,
                         kMbOk | kMbIconWarning);
    platform.Trace(L"warning box closed");
    CopyResult again;
    for (std::uint32_t retry = 1; retry <= kLockedRetries; ++retry) {
        platform.Wait(kLockedRetryDelayMs);
        again = attempt();
        if (again.outcome == CopyOutcome::SourceLeadsElsewhere) {
            TraceLine(platform, {L"retry ", Decimal(retry), L" of ", Decimal(kLockedRetries), L": not made, ",
                                 held, L" now leads elsewhere"});
            return again;
        }
        TraceLine(platform, {L"retry ", Decimal(retry), L" of ", Decimal(kLockedRetries),
                             again.error == 0 ? L": copied" : L": failed, error ",
                             again.error == 0 ? L"" : Decimal(again.error)});
        if (again.error == 0) return again;
    }
    TraceLine(platform, {L"cancelled: ", held, L" stayed locked; no further file is copied"});
    return {CopyOutcome::Cancelled, again.error};
}

}  // namespace

void TakeFolderAttributes(PlatformOps& platform, FileHandle* payloadFolder, FileHandle& made) {
    FileInfo info;
    if (payloadFolder && platform.Query(*payloadFolder, info) == 0)
        platform.SetBasic(made, info.attributeWord, 0);
}

// A payload file that leads elsewhere could name any file on the machine,
// one that the user who unpacked the package cannot read: it is not read.
CopyResult OpenPayloadFile(PlatformOps& platform, FileHandle& folder, const std::wstring& name, Handle& file,
                           FileInfo& info) {
    Look look = OpenAndLook(platform, folder, name, OpenMode::Read);
    file = std::move(look.handle);
    info = look.info;
    if (look.error != 0) return CopyResult::Failed(look.error);
    return {look.leadsElsewhere ? CopyOutcome::SourceLeadsElsewhere : CopyOutcome::Copied};
}

namespace {

// The PDFs the payload folder lists; false when it counts as unread: its
// PDFs did not arrive, and the version file must not say they did. A search
// pattern of 260 characters or more is refused by Windows without long-path
// awareness, and the package check names such a folder as too long.
bool ListPdfs(CPagewellApp& app, const CopyFolders& folders, std::vector<FindData>& entries) {
    PlatformOps& platform = app.Platform();
    const bool tooLong = PastPathLimit(folders.sourcePath.size() + kPdfSearch.size());
    if (!tooLong && platform.ListIn(folders.source, kPdfPattern, entries) == 0) return true;
    app.ReportFolderNotRead(folders.sourcePath, false);
    TraceLine(platform, {L"cannot read the folder ", folders.sourcePath});
    return false;
}

// What the destination folder holds before anything is staged in it: its
// listing, read once through its held handle, gives each installed file's
// own spelling and attribute word, and names what runs cut short left,
// which goes first. A folder just made holds nothing.
struct Destination {
    std::uint32_t error = 0;
    std::unordered_map<std::wstring, FindData> byName;  // folded name -> entry

    InstalledFile Installed(const std::wstring& name) const {
        const auto found = byName.find(FoldName(name));
        if (found == byName.end()) return {false, name, 0};
        return {true, found->second.name, found->second.attributes};
    }
};

Destination LookAtDestination(PlatformOps& platform, const CopyFolders& folders) {
    Destination destination;
    if (folders.destination.outcome != ChainOutcome::Opened) return destination;
    std::vector<FindData> entries;
    if ((destination.error = platform.ListIn(*folders.destination.folder, L"*", entries)) != 0) {
        TraceLine(platform, {L"cannot read the folder ", folders.destinationPath});
        return destination;
    }
    RemoveLeftovers(platform, *folders.destination.folder, folders.destinationPath, entries);
    for (FindData& entry : entries) {
        if (!IsScratchName(entry.name, kStagingFolderPrefix) && !IsScratchName(entry.name, kStagedPrefix))
            destination.byName.emplace(FoldName(entry.name), std::move(entry));
    }
    return destination;
}

// Where the folder's next PDF is staged: a staging folder of the run's
// own, made at the first PDF and again once the last one holds
// kStagingFolderFiles staged files (only a sealed route's stay there until
// its renames), so that Wine, which reads a whole folder to make a new name
// in it, makes each in a small one; beside the installed files when none
// can be made.
FileHandle& StagingFolderOf(PlatformOps& platform, RouteStaging::Folder& folder) {
    if (!folder.besideOnly && (folder.staging.empty() || folder.inLast >= kStagingFolderFiles)) {
        Handle made;
        if (CreateScratch(platform, *folder.destination, kStagingFolderPrefix, OpenMode::StagingFolder,
                          made) == 0) {
            folder.staging.push_back(std::move(made));
            folder.inLast = 0;
        } else if (folder.staging.empty()) {
            folder.besideOnly = true;
        }
    }
    if (folder.staging.empty()) return *folder.destination;
    ++folder.inLast;
    return *folder.staging.back();
}

// One attempt to stage the PDF name: the payload file opened afresh,
// relative to its held folder, so a retry looks at it again. held tells
// that another program holds the payload file so that it cannot be read.
// With read, the bytes are counted and hashed in the same pass; notRead
// tells that the payload file itself could not be opened or is a link.
CopyResult StageOnce(PlatformOps& platform, const CopyFolders& folders, RouteStaging::Folder& folder,
                     const std::wstring& name, const InstalledFile& installed, StagedFile& out, bool& held,
                     ReadBytes* read, bool& notRead) {
    Handle source;
    FileInfo sourceInfo;
    const CopyResult opened = OpenPayloadFile(platform, folders.source, name, source, sourceInfo);
    held = opened.error == kErrorSharingViolation;
    notRead = !opened.Succeeded();
    if (!opened.Succeeded()) return opened;
    FileHandle& scratch = StagingFolderOf(platform, folder);
    if (const std::uint32_t error = StageFile(platform, scratch, kStagedPrefix, *folder.destination,
                                              installed, *source, sourceInfo, out, read))
        return CopyResult::Failed(error);
    return {};
}

// The folder's staging folders, empty once their files have taken their
// names (or been removed): each goes when its handle closes.
void RemoveStagingFolders(PlatformOps& platform, RouteStaging::Folder& folder) {
    for (Handle& made : folder.staging) platform.Delete(*made);
    folder.staging.clear();
}

// The staged file of entry takes its name; a holder of the installed file
// brings the locked-file step.
CopyResult InstallEntry(PlatformOps& platform, RouteStaging& staging, RouteStaging::Entry& entry) {
    auto attempt = [&](std::uint32_t attempts) {
        const std::uint32_t error = RenameStaged(platform, staging.renamer, entry.file, attempts);
        return error == 0 ? CopyResult{} : CopyResult::Failed(error);
    };
    CopyResult outcome = attempt(kRenameAttempts);
    if (outcome.error == kErrorSharingViolation) {
        outcome = AfterLockedBox(platform, entry.target, [&] { return attempt(1); });
    } else if (outcome.error != 0) {
        TraceLine(platform, {L"copy failed, error ", Decimal(outcome.error), L": ", entry.source, L" -> ",
                             entry.target});
    }
    return outcome;
}

// One entry of the listing: a PDF is staged for its installed name.
void StageEntry(CPagewellApp& app, const CopyFolders& folders, const Destination& destination,
                RouteStaging& staging, const FindData& entry, FolderCopyResult& result) {
    PlatformOps& platform = app.Platform();
    if (entry.attributes & kAttrDirectory) return;
    // The search also matches a name by its 8.3 short name, so "Guide.pdfx"
    // (GUIDE~1.PDF) is found: only a name that is a PDF's is copied.
    if (!IsPdfName(entry.name)) {
        TraceLine(platform, {L"not a PDF, not copied: ", folders.sourcePath, L"\\", entry.name});
        return;
    }
    RouteStaging::Folder& folder = staging.folders.back();
    RouteStaging::Entry staged{staging.folders.size() - 1,
                               folders.sourcePath + L"\\" + entry.name,
                               folders.destinationPath + entry.name,
                               {},
                               {}};
    // Windows opens such a name as the device wherever a program names it
    // by path: none is installed.
    if (IsReservedName(entry.name)) {
        TraceLine(platform, {L"a device's name, not copied: ", staged.source});
        return app.Report({staged.source, staged.target, CopyOutcome::ReservedName});
    }
    // A sealed program reads only what its seal names.
    const SealEntry* sealed = nullptr;
    if (app.m_seal) {
        const std::wstring relative = PackageRelative(app, staged.source);
        sealed = app.m_seal->Find(relative);
        if (!sealed) {
            TraceLine(platform, {L"not sealed, not copied: ", staged.source});
            return app.Report({staged.source, staged.target, CopyOutcome::NotSealed});
        }
        staging.sealedSeen.insert(FoldName(relative));
    }
    ReadBytes read;
    bool notRead = false;
    const InstalledFile installed = destination.Installed(entry.name);
    // CopyFileW's limit, which the package check models too: the program
    // declares no long-path awareness, so past it the copy fails as path
    // not found.
    const bool tooLong = PastPathLimit(staged.source.size()) || PastPathLimit(staged.target.size());
    bool held = false;
    auto attempt = [&] {
        return StageOnce(platform, folders, folder, entry.name, installed, staged.file, held,
                         sealed ? &read : nullptr, notRead);
    };
    // A link in the payload is not followed; the listing already tells, the
    // handle tells again.
    if (IsLink(entry.attributes, entry.reparseTag)) {
        staged.staged = {CopyOutcome::SourceLeadsElsewhere};
        notRead = true;
    } else if (tooLong || !folder.destination) {
        staged.staged = CopyResult::Failed(kErrorPathNotFound);
    } else if (destination.error != 0) {
        staged.staged = CopyResult::Failed(destination.error);
    } else if (installed.exists && (installed.attributeWord & kAttrDirectory)) {
        staged.staged = CopyResult::Failed(kErrorAccessDenied);
    } else {
        staged.staged = attempt();
        if (held) staged.staged = AfterLockedBox(platform, staged.source, attempt);
    }
    // Checked against the seal as read: what was hashed is what was written.
    if (sealed && staged.staged.Succeeded()) {
        const std::wstring differs = SealDifference(*sealed, read);
        if (!differs.empty()) {
            DiscardStaged(platform, staged.file);
            staged.staged = {CopyOutcome::SealMismatch};
            SealedFileWrong(app, staging, staged.source, differs);
        }
    } else if (sealed && notRead && staged.staged.outcome != CopyOutcome::Cancelled) {
        SealedFileWrong(app, staging, staged.source,
                        staged.staged.outcome == CopyOutcome::SourceLeadsElsewhere
                            ? L"unreadable: it is a link or has another name"
                            : L"unreadable, error " + Decimal(staged.staged.error));
    }
    const CopyResult& outcome = staged.staged;
    if (outcome.outcome == CopyOutcome::SourceLeadsElsewhere) {
        TraceLine(platform, {L"copy not made: ", staged.source, L" is a link or has another name"});
    } else if (outcome.outcome == CopyOutcome::Failed && !held) {
        TraceLine(platform, {L"copy failed, error ", Decimal(outcome.error), L": ", staged.source, L" -> ",
                             staged.target});
    }
    // File by file: the new file takes its name now, and its staging folder
    // is empty again, so that Wine's look for a new name there reads nothing.
    if (!app.m_seal) {
        if (staged.staged.Succeeded()) {
            staged.staged = InstallEntry(platform, staging, staged);
            if (!staged.staged.Succeeded()) DiscardStaged(platform, staged.file);
            staged.file.fresh.reset();
        }
        folder.inLast = 0;
    }
    ++result.attempted;
    if (outcome.Succeeded()) ++result.copied;
    result.incomplete |= !outcome.Succeeded();
    if (outcome.outcome == CopyOutcome::Cancelled) result.cancelled = folder.cancelledHere = true;
    staging.entries.push_back(std::move(staged));
}

}  // namespace

FolderCopyResult StagePdfFolder(CPagewellApp& app, const CopyFolders& folders, RouteStaging& staging) {
    PlatformOps& platform = app.Platform();
    FolderCopyResult result;
    result.cancelled = app.m_bCancel != 0;
    if (folders.destination.outcome == ChainOutcome::Link) {
        result.incomplete = true;
        TraceLine(platform, {L"no write into ", folders.destinationPath,
                             L": a folder on its way is a link or cannot be read"});
        return result;
    }
    std::vector<FindData> entries;
    if (!ListPdfs(app, folders, entries)) {
        result.incomplete = true;
        return result;
    }
    FileHandle* const held =
        folders.destination.outcome == ChainOutcome::Failed ? nullptr : folders.destination.folder.get();
    staging.folders.push_back(
        {folders.sourcePath, folders.destinationPath, held, {}, 0, false, result.cancelled, entries.empty()});
    // A folder without PDFs is no failure; the trace tells it in its place.
    if (entries.empty()) return result;
    const Destination destination = held ? LookAtDestination(platform, folders) : Destination{};
    for (const FindData& entry : entries) {
        if (result.cancelled) break;
        StageEntry(app, folders, destination, staging, entry, result);
    }
    // File by file, the route leaves the folder here.
    if (!app.m_seal) RemoveStagingFolders(platform, staging.folders.back());
    if (result.cancelled) app.m_bCancel = 1;
    return result;
}

FolderCopyResult InstallStaged(CPagewellApp& app, RouteStaging& staging) {
    PlatformOps& platform = app.Platform();
    FolderCopyResult result;
    result.cancelled = app.m_bCancel != 0;
    // Here every PDF of the route is staged and final, and none has taken
    // its name yet: a sealed file of the route missing, unreadable or
    // changed turns the whole route down.
    if (staging.sealBroken && !result.cancelled) {
        TraceLine(platform, {L"nothing of the route is installed: a sealed file of it is missing, unreadable "
                             L"or changed"});
    }
    std::size_t next = 0;
    for (std::size_t index = 0; index < staging.folders.size(); ++index) {
        RouteStaging::Folder& folder = staging.folders[index];
        std::size_t attempted = 0, copied = 0;
        for (; next < staging.entries.size() && staging.entries[next].folder == index; ++next) {
            RouteStaging::Entry& entry = staging.entries[next];
            ++attempted;
            // File by file, staged holds what the copy came to already.
            CopyResult outcome = entry.staged;
            if (app.m_seal) {
                // After a cancel no further file takes its name.
                if (result.cancelled) {
                    DiscardStaged(platform, entry.file);
                    folder.cancelledHere = true;
                    continue;
                }
                if (outcome.Succeeded() && staging.sealBroken) outcome = {CopyOutcome::RouteRefused};
                if (outcome.Succeeded()) outcome = InstallEntry(platform, staging, entry);
                if (!outcome.Succeeded()) DiscardStaged(platform, entry.file);
                entry.file.fresh.reset();
            }
            app.Report({entry.source, entry.target, outcome.outcome, outcome.error});
            if (outcome.Succeeded()) ++copied;
            result.incomplete |= !outcome.Succeeded();
            if (outcome.outcome == CopyOutcome::Cancelled) result.cancelled = folder.cancelledHere = true;
        }
        RemoveStagingFolders(platform, folder);
        result.attempted += attempted;
        result.copied += copied;
        if (folder.empty) {
            TraceLine(platform, {L"no PDF in ", folder.sourcePath});
            continue;
        }
        // A count per folder, not a line per file: the trace must not slow a
        // route down.
        TraceLine(platform, {L"copied ", Decimal(copied), L" of ", Decimal(attempted), L" PDFs from ",
                             folder.sourcePath, L" to ", folder.destinationPath,
                             folder.cancelledHere ? L" (cancelled)"
                             : staging.sealBroken ? L" (the route is not as sealed)"
                                                  : L""});
    }
    if (result.cancelled) app.m_bCancel = 1;
    return result;
}

std::wstring PackageRelative(const CPagewellApp& app, const std::wstring& path) {
    const std::wstring& package = app.m_strModuleDir;
    if (ExtendsNoCase(path, package)) return path.substr(package.size());
    return path;
}

void SealedFileWrong(CPagewellApp& app, RouteStaging& staging, const std::wstring& path,
                     const std::wstring& what) {
    staging.sealBroken = true;
    TraceLine(app.Platform(), {L"not as sealed: ", path, L": ", what});
}

std::wstring SealDifference(const SealEntry& entry, const ReadBytes& read) {
    if (entry.size != read.size) {
        return L"size differs (sealed " + Decimal(entry.size) + L" bytes, read " + Decimal(read.size) + L")";
    }
    return entry.sha256 == read.sha256 ? std::wstring() : L"content differs";
}

FolderCopyResult CopyPdfFolder(CPagewellApp& app, const CopyFolders& folders) {
    RouteStaging staging;
    FolderCopyResult result = StagePdfFolder(app, folders, staging);
    const FolderCopyResult installed = InstallStaged(app, staging);
    result.copied = installed.copied;
    result.cancelled |= installed.cancelled;
    result.incomplete |= installed.incomplete;
    return result;
}

}  // namespace pagewell
