#include "copy/PdfFolderCopy.h"

#include "app/PagewellApp.h"
#include "app/PayloadLayout.h"
#include "platform/FolderChain.h"
#include "platform/Trace.h"
#include "res/WarningTexts.h"

namespace pagewell {
namespace {

// Room for the target (a Write or NewFile handle) to hold size bytes, made
// before its content changes: a file that does not fit keeps its old
// content whole (112). Reserved through the handle, so the file system
// counts its own blocks too; where it cannot reserve, the free space is
// asked with a margin for those blocks.
std::uint32_t MakeRoom(PlatformOps& platform, FileHandle& target, std::uint64_t size, std::uint64_t oldSize) {
    std::uint32_t error = platform.Reserve(target, size);
    if (error != kErrorNotSupported) return error;
    if (size <= oldSize) return 0;
    std::uint64_t free = 0;
    if ((error = platform.FreeSpace(target, free)) != 0) return error;
    const std::uint64_t growth = size - oldSize;
    return free >= growth + growth / kFreeSpaceMarginDivisor + kFreeSpaceMarginBytes ? 0 : kErrorDiskFull;
}

// A missing target: made through the folder's handle, never one that
// appeared meanwhile. It is made with its attribute word: a run cut short
// leaves it with the word the next run is to keep.
CopyResult CreateThrough(PlatformOps& platform, FileHandle& folder, const std::wstring& name,
                         FileHandle& source, const FileInfo& sourceInfo) {
    Handle target;
    const std::uint32_t word = WordOfByte(FinalAttributeByte(0, sourceInfo.attributeWord));
    if (const std::uint32_t error = platform.CreateIn(folder, name, word, target))
        return CopyResult::Failed(error);
    if (const std::uint32_t error = MakeRoom(platform, *target, sourceInfo.size, 0))
        return DiscardNewFile(platform, *target, error);
    if (const std::uint32_t error = platform.CopyContent(source, *target))
        return DiscardNewFile(platform, *target, error);
    platform.SetBasic(*target, word, sourceInfo.writeTime);
    return {};
}

// Opens the existing target for writing. Its read-only bit refuses that
// open; it is cleared through an attributes handle on the same file and set
// back as soon as the write handle is open, since the bit is checked only
// when a file is opened. A kill after that point leaves the bit in place.
CopyResult OpenTarget(PlatformOps& platform, FileHandle& folder, const std::wstring& name, Handle& target,
                      FileInfo& info) {
    std::uint32_t error = platform.OpenIn(folder, name, OpenMode::Write, target);
    if (error == 0) {
        if ((error = platform.Query(*target, info)) != 0) return CopyResult::Failed(error);
        return {LeadsElsewhere(info) ? CopyOutcome::TargetLeadsElsewhere : CopyOutcome::Copied};
    }
    if (error != kErrorAccessDenied) return CopyResult::Failed(error);

    Handle attributes;
    FileInfo before;
    if (platform.OpenIn(folder, name, OpenMode::Attributes, attributes) != 0 ||
        platform.Query(*attributes, before) != 0) {
        return CopyResult::Failed(kErrorAccessDenied);
    }
    if (LeadsElsewhere(before)) return {CopyOutcome::TargetLeadsElsewhere};
    if (!(before.attributeWord & kAttrReadOnly) || (before.attributeWord & kAttrDirectory))
        return CopyResult::Failed(kErrorAccessDenied);
    // Only the bit that refuses the open: a kill before it is back costs
    // that bit alone.
    const auto byte = static_cast<std::uint8_t>(before.attributeWord & 0x7F);
    if ((error = platform.SetBasic(*attributes, WordOfByte(static_cast<std::uint8_t>(byte & ~kAttrReadOnly)),
                                   0)) != 0)
        return CopyResult::Failed(error);
    error = platform.OpenIn(folder, name, OpenMode::Write, target);
    if (error == 0) error = platform.Query(*target, info);
    // Its byte goes back at once; the end of the write sets it again.
    platform.SetBasic(*attributes, WordOfByte(byte), 0);
    if (error != 0) return CopyResult::Failed(error);
    // The name was swapped between the two opens: not the file looked at.
    if (info.fileId != before.fileId || LeadsElsewhere(info)) return {CopyOutcome::TargetLeadsElsewhere};
    info.attributeWord = before.attributeWord;
    return {};
}

// One attempt: the payload file and the installed one opened afresh, each
// relative to its held folder, so a retry looks at the target again.
// A destination that could not be opened or made fails each copy into it,
// as path not found.
CopyResult CopyOnce(PlatformOps& platform, const CopyFolders& folders, const std::wstring& name) {
    Handle source;
    FileInfo sourceInfo;
    const CopyResult opened = OpenPayloadFile(platform, folders.source, name, source, sourceInfo);
    if (!opened.Copied()) return opened;
    FileHandle* const destination =
        folders.destination.outcome == ChainOutcome::Failed ? nullptr : folders.destination.folder.get();
    if (!destination) return CopyResult::Failed(kErrorPathNotFound);
    return OverwriteThrough(platform, *destination, name, *source, sourceInfo);
}

// One copy with the locked-file warning and retries; the outcome of the
// last attempt, Cancelled when the target stayed locked.
CopyResult CopyLockedAware(PlatformOps& platform, const CopyFolders& folders, const std::wstring& name,
                           const std::wstring& source, const std::wstring& target) {
    // CopyFileW's limit, which the package check models too: the program
    // declares no long-path awareness, so past it the copy fails as path
    // not found.
    const bool tooLong = source.size() >= kMaxPath || target.size() >= kMaxPath;
    auto attempt = [&] { return CopyOnce(platform, folders, name); };
    const CopyResult first = tooLong ? CopyResult::Failed(kErrorPathNotFound) : attempt();
    if (first.error != kErrorSharingViolation) {
        if (first.error != 0)
            TraceLine(platform,
                      {L"copy failed, error ", Decimal(first.error), L": ", source, L" -> ", target});
        return first;
    }

    TraceLine(platform, {L"copy failed, error 32, held open by another program: ", target,
                         L"; showing the warning box"});
    platform.ShowMessage(platform.LoadText(WarningTextId(platform.UserUILanguage())), kWarningTitle,
                         kMbOk | kMbIconWarning);
    platform.Trace(L"warning box closed");
    CopyResult again;
    for (std::uint32_t retry = 1; retry <= kLockedRetries; ++retry) {
        platform.Wait(kLockedRetryDelayMs);
        again = attempt();
        if (again.outcome == CopyOutcome::SourceLeadsElsewhere ||
            again.outcome == CopyOutcome::TargetLeadsElsewhere) {
            TraceLine(platform, {L"retry ", Decimal(retry), L" of ", Decimal(kLockedRetries), L": not made, ",
                                 again.outcome == CopyOutcome::SourceLeadsElsewhere ? source : target,
                                 L" now leads elsewhere"});
            return again;
        }
        TraceLine(platform, {L"retry ", Decimal(retry), L" of ", Decimal(kLockedRetries),
                             again.error == 0 ? L": copied" : L": failed, error ",
                             again.error == 0 ? L"" : Decimal(again.error)});
        if (again.error == 0) return again;
    }
    TraceLine(platform, {L"cancelled: ", target, L" stayed locked; no further file is copied"});
    return {CopyOutcome::Cancelled, again.error};
}

}  // namespace

std::uint8_t FinalAttributeByte(std::uint8_t installed, std::uint32_t sourceWord) {
    return installed != 0 ? installed : static_cast<std::uint8_t>(sourceWord & 0x7F);
}

CopyResult DiscardNewFile(PlatformOps& platform, FileHandle& file, std::uint32_t error) {
    platform.SetBasic(file, kAttrNormal, 0);
    platform.Delete(file);
    return CopyResult::Failed(error);
}

void TakeFolderAttributes(PlatformOps& platform, FileHandle* payloadFolder, FileHandle& made) {
    FileInfo info;
    if (payloadFolder && platform.Query(*payloadFolder, info) == 0)
        platform.SetBasic(made, info.attributeWord, 0);
}

namespace {

// What a payload file just opened is: one that leads elsewhere could name
// any file on the machine, one that the user who unpacked the package
// cannot read, and is not read.
CopyResult LookAtPayloadFile(PlatformOps& platform, std::uint32_t openError, FileHandle* file,
                             FileInfo& info) {
    if (openError != 0) return CopyResult::Failed(openError);
    if (const std::uint32_t error = platform.Query(*file, info)) return CopyResult::Failed(error);
    return {LeadsElsewhere(info) ? CopyOutcome::SourceLeadsElsewhere : CopyOutcome::Copied};
}

}  // namespace

CopyResult OpenPayloadFile(PlatformOps& platform, FileHandle& folder, const std::wstring& name, Handle& file,
                           FileInfo& info) {
    const std::uint32_t error = platform.OpenIn(folder, name, OpenMode::Read, file);
    return LookAtPayloadFile(platform, error, file.get(), info);
}

CopyResult OverwriteThrough(PlatformOps& platform, FileHandle& folder, const std::wstring& name,
                            FileHandle& source, const FileInfo& sourceInfo) {
    Handle target;
    FileInfo info;
    const CopyResult opened = OpenTarget(platform, folder, name, target, info);
    if (opened.error == kErrorFileNotFound) return CreateThrough(platform, folder, name, source, sourceInfo);
    if (!opened.Copied()) return opened;

    // The old content stays whole unless the new one fits.
    if (sourceInfo.size > info.size) {
        if (const std::uint32_t error = MakeRoom(platform, *target, sourceInfo.size, info.size))
            return CopyResult::Failed(error);
    }
    const auto installed = static_cast<std::uint8_t>(info.attributeWord & 0x7F);
    if (const std::uint32_t error = platform.CopyContent(source, *target)) {
        // Whatever part was written, the file keeps its byte and its time.
        platform.SetBasic(*target, WordOfByte(installed), info.writeTime);
        return CopyResult::Failed(error);
    }
    platform.SetBasic(*target, WordOfByte(FinalAttributeByte(installed, sourceInfo.attributeWord)),
                      sourceInfo.writeTime);
    return {};
}

namespace {

// The PDFs the payload folder lists; false when it counts as unread: its
// PDFs did not arrive, and the version file must not say they did. A search
// pattern of 260 characters or more is refused by Windows without long-path
// awareness, and the package check names such a folder as too long.
bool ListPdfs(CPagewellApp& app, const CopyFolders& folders, std::vector<FindData>& entries) {
    PlatformOps& platform = app.Platform();
    const bool tooLong = folders.sourcePath.size() + kPdfSearch.size() >= kMaxPath;
    if (!tooLong && platform.ListIn(folders.source, kPdfPattern, entries) == 0) return true;
    app.ReportNotRead(folders.sourcePath, false);
    TraceLine(platform, {L"cannot read the folder ", folders.sourcePath});
    return false;
}

// One entry of the listing: a PDF is copied, reported and counted.
void CopyEntry(CPagewellApp& app, const CopyFolders& folders, const FindData& entry,
               FolderCopyResult& result) {
    PlatformOps& platform = app.Platform();
    if (entry.attributes & kAttrDirectory) return;
    // The search also matches a name by its 8.3 short name, so "Guide.pdfx"
    // (GUIDE~1.PDF) is found: only a name that is a PDF's is copied.
    if (!IsPdfName(entry.name)) {
        TraceLine(platform, {L"not a PDF, not copied: ", folders.sourcePath, L"\\", entry.name});
        return;
    }
    const std::wstring sourcePath = folders.sourcePath + L"\\" + entry.name;
    const std::wstring target = folders.destinationPath + entry.name;
    // A link in the payload is not followed; the listing already tells, the
    // handle tells again.
    const CopyResult outcome = IsLink(entry.attributes, entry.reparseTag)
                                   ? CopyResult{CopyOutcome::SourceLeadsElsewhere}
                                   : CopyLockedAware(platform, folders, entry.name, sourcePath, target);
    if (outcome.outcome == CopyOutcome::SourceLeadsElsewhere) {
        TraceLine(platform, {L"copy not made: ", sourcePath, L" is a link or has another name"});
    } else if (outcome.outcome == CopyOutcome::TargetLeadsElsewhere) {
        TraceLine(platform, {L"copy not made: ", target, L" is a link, has another name or cannot be read"});
    }
    app.Report({sourcePath, target, outcome.outcome, outcome.error});
    ++result.attempted;
    if (outcome.Copied()) ++result.copied;
    result.incomplete |= !outcome.Copied();
    result.cancelled |= outcome.outcome == CopyOutcome::Cancelled;
}

}  // namespace

FolderCopyResult CopyPdfFolder(CPagewellApp& app, const CopyFolders& folders) {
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
    // A folder without PDFs is no failure.
    if (entries.empty()) {
        TraceLine(platform, {L"no PDF in ", folders.sourcePath});
        return result;
    }
    for (const FindData& entry : entries) {
        if (result.cancelled) break;
        CopyEntry(app, folders, entry, result);
    }
    // A count per folder, not a line per file: the trace must not slow a
    // route down.
    TraceLine(platform, {L"copied ", Decimal(result.copied), L" of ", Decimal(result.attempted),
                         L" PDFs from ", folders.sourcePath, L" to ", folders.destinationPath,
                         result.cancelled ? L" (cancelled)" : L""});
    if (result.cancelled) app.m_bCancel = 1;
    return result;
}

}  // namespace pagewell
