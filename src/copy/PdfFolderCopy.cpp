#include "copy/PdfFolderCopy.h"

#include "app/PagewellApp.h"
#include "app/PayloadLayout.h"
#include "platform/FolderChain.h"
#include "platform/Text.h"
#include "platform/Trace.h"
#include "res/WarningTexts.h"

namespace pagewell {
namespace {

// The part of a payload path that the destination rule may look at. The
// folders above the package are the user's (E:\EUROPE\, D:\ZBCtool\) and
// say nothing about the payload's layout.
std::wstring_view PayloadPart(const CPagewellApp& app, const std::wstring& sourceDir) {
    const std::wstring& moduleDir = app.m_strModuleDir;
    std::wstring_view path = sourceDir;
    if (!moduleDir.empty() && path.substr(0, moduleDir.size()) == moduleDir)
        path.remove_prefix(moduleDir.size());
    return path;
}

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

// The two folders of a folder copy, held for all its files: where the
// payload files are read, and where they are written with the error that
// every copy gets when that could not be opened.
struct CopyFolders {
    FileHandle* source = nullptr;
    FileHandle* destination = nullptr;
    std::uint32_t destinationError = 0;
};

// One attempt: the payload file and the installed one opened afresh, each
// relative to its held folder, so a retry looks at the target again.
CopyResult CopyOnce(PlatformOps& platform, const CopyFolders& folders, const std::wstring& name) {
    Handle source;
    FileInfo sourceInfo;
    const CopyResult opened = OpenPayloadFile(platform, *folders.source, name, source, sourceInfo);
    if (!opened.Copied()) return opened;
    if (!folders.destination) return CopyResult::Failed(folders.destinationError);
    return OverwriteThrough(platform, *folders.destination, name, *source, sourceInfo);
}

// One copy with the locked-file warning and retries; the outcome of the
// last attempt.
CopyResult CopyLockedAware(CPagewellApp& app, const CopyFolders& folders, const std::wstring& name,
                           const std::wstring& source, const std::wstring& target) {
    PlatformOps& platform = app.Platform();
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
    app.m_bCancel = 1;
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

std::wstring DestinationFolder(const CPagewellApp& app, const std::wstring& sourceDir) {
    // Substrings of the source path, case-sensitive, not the route rule of
    // PayloadLayout.h: the copy decides its destination by the names in the
    // path it is given, and every path the routes pass answers it as the
    // route rule would. Only the folders above the package are left out of
    // it.
    const std::wstring_view payload = PayloadPart(app, sourceDir);
    const bool perFolder =
        Contains(payload, kPayloadZbc) || (Contains(payload, kPayloadZa) && Contains(payload, kRegionEurope));
    if (!perFolder) return app.m_strManualDir;
    const std::size_t slash = sourceDir.rfind(L'\\');
    const std::wstring lastName = slash == std::wstring::npos ? sourceDir : sourceDir.substr(slash + 1);
    return app.m_strManualDir + lastName + L"\\";
}

namespace {

// The folder the files of sourceDir go to, below the manual folder's held
// handle: the manual folder itself, or its per-folder destination, opened
// relative to it, never followed, and made when missing with the attribute
// word of the source folder.
FolderChain OpenDestination(CPagewellApp& app, const std::wstring& destination, const FolderChain& manual,
                            FileHandle& source) {
    PlatformOps& platform = app.Platform();
    FolderChain chain;
    chain.outcome = manual.outcome;
    chain.error = manual.error;
    if (!manual.folder) return chain;
    // The per-folder destination's own name: what follows the manual folder.
    std::wstring name = destination.substr(std::min(destination.size(), app.m_strManualDir.size()));
    while (!name.empty() && name.back() == L'\\') name.pop_back();
    if (name.empty()) {
        // Nothing below the manual folder: its own held handle serves.
        chain.outcome = ChainOutcome::Opened;
        return chain;
    }
    chain.outcome = ChainOutcome::Failed;
    std::uint32_t error = platform.OpenIn(*manual.folder, name, OpenMode::Folder, chain.folder);
    if (error == 0) {
        FileInfo info;
        if ((chain.error = platform.Query(*chain.folder, info)) != 0) {
            chain.folder.reset();
        } else if (IsLink(info.attributeWord, info.reparseTag)) {
            chain.folder.reset();
            chain.outcome = ChainOutcome::Link;
        } else {
            chain.outcome = ChainOutcome::Opened;
        }
        return chain;
    }
    chain.error = error;
    // CreateDirectoryW's limit without long-path awareness: the package
    // check names such a folder as one that cannot be made.
    if ((error != kErrorFileNotFound && error != kErrorPathNotFound) ||
        destination.size() - 1 >= kMaxFolderPath) {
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

}  // namespace

int CopyPdfFolder(const std::wstring& pattern, const std::wstring& sourceDir, FileHandle& source,
                  const FolderChain& manual, CPagewellApp& app, bool* routeIncomplete) {
    PlatformOps& platform = app.Platform();

    // The manual folder is the route's to make; a per-folder destination is
    // made here, with the attribute word of its source folder.
    const std::wstring destination = DestinationFolder(app, sourceDir);
    const FolderChain chain = destination == app.m_strManualDir
                                  ? FolderChain{manual.outcome, nullptr, manual.error}
                                  : OpenDestination(app, destination, manual, source);
    if (chain.outcome == ChainOutcome::Link) {
        if (routeIncomplete) *routeIncomplete = true;
        TraceLine(platform,
                  {L"no write into ", destination, L": a folder on its way is a link or cannot be read"});
        return 0;
    }
    FileHandle* const destinationFolder = chain.folder ? chain.folder.get() : manual.folder.get();

    int result = 0;
    std::vector<FindData> entries;
    // A search pattern of 260 characters or more is refused by Windows
    // without long-path awareness, and the package check names such a folder
    // as too long; past it, or when the held folder cannot be listed, the
    // folder counts as unread: its PDFs did not arrive, and the version file
    // must not say they did.
    const bool tooLong = sourceDir.size() + 1 + pattern.size() >= kMaxPath;
    if (tooLong || platform.ListIn(source, pattern, entries) != 0) {
        if (routeIncomplete) *routeIncomplete = true;
        app.ReportNotRead(sourceDir, false);
        TraceLine(platform, {L"cannot read the folder ", sourceDir});
        return result;
    }
    // A folder without PDFs is no failure.
    if (entries.empty()) {
        TraceLine(platform, {L"no PDF in ", sourceDir});
        return result;
    }
    CopyFolders folders;
    folders.source = &source;
    // A destination that cannot be opened or made fails each copy into it,
    // as path not found.
    folders.destination = chain.outcome == ChainOutcome::Failed ? nullptr : destinationFolder;
    folders.destinationError = folders.destination ? 0 : kErrorPathNotFound;

    // A count per folder, not a line per file: the trace must not slow a
    // route down.
    std::size_t attempted = 0, copied = 0;
    for (const FindData& entry : entries) {
        if (app.m_bCancel) break;
        if (entry.attributes & kAttrDirectory) continue;
        // The search also matches a name by its 8.3 short name, so
        // "Guide.pdfx" (GUIDE~1.PDF) is found: only a name that is a PDF's
        // is copied.
        if (!IsPdfName(entry.name)) {
            TraceLine(platform, {L"not a PDF, not copied: ", sourceDir, L"\\", entry.name});
            continue;
        }

        const std::wstring sourcePath = sourceDir + L"\\" + entry.name;
        const std::wstring target = destination + entry.name;
        // A link in the payload is not followed; the listing already tells,
        // the handle tells again.
        const CopyResult outcome = IsLink(entry.attributes, entry.reparseTag)
                                       ? CopyResult{CopyOutcome::SourceLeadsElsewhere}
                                       : CopyLockedAware(app, folders, entry.name, sourcePath, target);
        result = outcome.Copied() ? 1 : 0;
        if (outcome.outcome == CopyOutcome::SourceLeadsElsewhere) {
            TraceLine(platform, {L"copy not made: ", sourcePath, L" is a link or has another name"});
        } else if (outcome.outcome == CopyOutcome::TargetLeadsElsewhere) {
            TraceLine(platform,
                      {L"copy not made: ", target, L" is a link, has another name or cannot be read"});
        }
        app.Report({sourcePath, target, outcome.outcome, outcome.error});
        ++attempted;
        if (result != 0) ++copied;
        if (result == 0 && routeIncomplete) *routeIncomplete = true;
    }
    TraceLine(platform, {L"copied ", Decimal(copied), L" of ", Decimal(attempted), L" PDFs from ", sourceDir,
                         L" to ", destination, app.m_bCancel ? L" (cancelled)" : L""});
    return result;
}

int CopyPdfFolder(const std::wstring& pattern, const std::wstring& sourceDir, CPagewellApp& app,
                  bool* routeIncomplete) {
    PlatformOps& platform = app.Platform();
    const HeldFolders source = OpenPackageFolders(platform, app.m_strModuleDir, sourceDir);
    if (!source.Last()) {
        const bool link = source.outcome == ChainOutcome::Link;
        if (routeIncomplete) *routeIncomplete = true;
        app.ReportNotRead(link ? source.where : sourceDir, link);
        if (link) {
            TraceLine(platform, {L"not read: ", source.where, L" is a link"});
        } else {
            TraceLine(platform, {L"cannot read the folder ", sourceDir});
        }
        return 0;
    }
    const bool perFolder = DestinationFolder(app, sourceDir) != app.m_strManualDir;
    const FolderChain manual = OpenFolderChain(platform, app.m_strManualDir, perFolder);
    return CopyPdfFolder(pattern, sourceDir, *source.Last(), manual, app, routeIncomplete);
}

}  // namespace pagewell
