#include "copy/UpdateRoutes.h"

#include "app/PayloadLayout.h"
#include "platform/FolderChain.h"
#include "platform/Trace.h"

namespace pagewell {
namespace {

// An existing manual folder keeps its attributes; a new one takes those of
// the payload folder it is filled from. It is made through the handles of
// the folders above it, so a link among them gets no folder made through it.
void CreateManualDirIfMissing(CPagewellApp& app, const std::wstring& payloadFolder) {
    PlatformOps& platform = app.Platform();
    const FolderChain chain = OpenFolderChain(platform, app.m_strManualDir, true);
    // Below a link nothing is made; the folder copy says so.
    if (chain.outcome != ChainOutcome::Created) return;
    TraceLine(platform, {L"manual folder ", app.m_strManualDir, L" missing: creating it"});
    const std::uint32_t attributes = platform.GetAttributes(payloadFolder);
    // A missing payload folder has no word to give; writing the invalid
    // value would set every settable bit on the new folder.
    if (attributes != kInvalidFileAttributes) platform.SetBasic(*chain.folder, attributes, 0);
}

// A payload folder that is a junction or a symbolic link is not read: it
// counts as unreadable. False also when it is missing; link says which.
bool ReadablePayloadFolder(PlatformOps& platform, const std::wstring& folder, bool& link) {
    FileStatus status;
    const bool found = platform.GetLinkStatus(folder, status);
    link = found && IsLink(status.attributeWord, status.reparseTag);
    return found && !link;
}

// Removes what a run cut short left of its new version file. Only this one
// name is the program's own; a link there goes, never what it leads to.
void RemoveLeftover(PlatformOps& platform, FileHandle& folder, const std::wstring& folderPath) {
    Handle leftover;
    if (platform.OpenIn(folder, kVersionLeftover, OpenMode::Remove, leftover) != 0) return;
    FileInfo info;
    // It may already carry its final read-only bit, which forbids a delete.
    if (platform.Query(*leftover, info) == 0 && (info.attributeWord & kAttrReadOnly))
        platform.SetBasic(*leftover, kAttrNormal, 0);
    const std::uint32_t error = platform.Delete(*leftover);
    TraceLine(platform, {error == 0 ? L"removed " : L"could not remove ", folderPath, kVersionLeftover,
                         L", left by a run that was cut short"});
}

// Drops the new file that did not become the version file.
CopyResult Abandon(PlatformOps& platform, FileHandle& file, std::uint32_t error) {
    platform.SetBasic(file, kAttrNormal, 0);
    platform.Delete(file);
    return CopyResult::Failed(error);
}

// The installed version file replaced whole or not at all: the new one is
// written beside it through the folder's handle, flushed, given its final
// attributes and time, and renamed over the old one in one step. A power
// cut, a kill or a full disk leaves the old file or the new one, whole.
CopyResult ReplaceWhole(PlatformOps& platform, FileHandle& folder, const std::wstring& folderPath,
                        const std::wstring& name, FileHandle& source, const FileInfo& sourceInfo) {
    RemoveLeftover(platform, folder, folderPath);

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
    const auto installed = static_cast<std::uint8_t>(old ? oldInfo.attributeWord & 0x7F : 0);

    Handle fresh;
    if ((error = platform.OpenIn(folder, kVersionLeftover, OpenMode::NewFile, fresh)) != 0)
        return CopyResult::Failed(error);
    if ((error = platform.CopyContent(source, *fresh)) != 0 || (error = platform.Flush(*fresh)) != 0 ||
        (error =
             platform.SetBasic(*fresh, WordOfByte(FinalAttributeByte(installed, sourceInfo.attributeWord)),
                               sourceInfo.writeTime)) != 0) {
        return Abandon(platform, *fresh, error);
    }

    // The rename gives the name as passed; the installed file keeps the
    // spelling it has, as an overwrite would. Only its name is read here.
    std::wstring finalName = name;
    if (old) {
        if (std::unique_ptr<FileFind> found = platform.FindFiles(folderPath + name)) {
            found->Next();
            if (found->Current().name.size() == name.size()) finalName = found->Current().name;
        }
    }
    // A read-only file cannot be renamed over; the bit is off for the rename
    // alone. Any open handle on the old file refuses the rename, ours too.
    const bool cleared = old && (oldInfo.attributeWord & kAttrReadOnly);
    if (cleared)
        platform.SetBasic(*old, WordOfByte(static_cast<std::uint8_t>(installed & ~kAttrReadOnly)), 0);
    old.reset();
    if ((error = platform.RenameOver(*fresh, folder, finalName)) == 0) return {};

    if (cleared && platform.OpenIn(folder, name, OpenMode::Attributes, old) == 0 &&
        platform.Query(*old, oldInfo) == 0 && !LeadsElsewhere(oldInfo)) {
        platform.SetBasic(*old, WordOfByte(installed), 0);
    }
    return Abandon(platform, *fresh, error);
}

// The payload's version file, opened without following it, replaces target
// through the held folder of target.
CopyResult ReplaceFrom(PlatformOps& platform, const std::wstring& source, const std::wstring& target,
                       const FolderChain& chain) {
    const std::size_t slash = target.rfind(L'\\');
    // CopyFileW's limit: the program declares no long-path awareness.
    if (slash == std::wstring::npos || source.size() >= kMaxPath || target.size() >= kMaxPath)
        return CopyResult::Failed(kErrorPathNotFound);
    if (chain.outcome == ChainOutcome::Link) return {CopyOutcome::TargetLeadsElsewhere};
    if (!chain.folder) return CopyResult::Failed(chain.error != 0 ? chain.error : kErrorPathNotFound);
    Handle sourceFile;
    FileInfo sourceInfo;
    const CopyResult opened = OpenPayloadFile(platform, source, sourceFile, sourceInfo);
    if (!opened.Copied()) return opened;
    return ReplaceWhole(platform, *chain.folder, target.substr(0, slash + 1), target.substr(slash + 1),
                        *sourceFile, sourceInfo);
}

// The version file's folder, held from before the route's first copy to its
// replacement: the warning box and the waits leave seconds in which its name
// could be made to lead elsewhere.
FolderChain OpenVersionFolder(PlatformOps& platform, const std::wstring& target) {
    const std::size_t slash = target.rfind(L'\\');
    if (slash == std::wstring::npos) return {};
    return OpenFolderChain(platform, target.substr(0, slash + 1), false);
}

// The version file says which update is installed, so it is replaced only
// when every PDF of the route made it (the last attempt included).
void ReplaceVersionFile(CPagewellApp& app, int copyResult, bool routeIncomplete,
                        const std::wstring& payloadFolder, const std::wstring& target,
                        const FolderChain& chain) {
    PlatformOps& platform = app.Platform();
    const wchar_t* const notReplaced = L"version file not replaced: ";
    if (app.m_bCancel) return TraceLine(platform, {notReplaced, L"the update was cancelled"});
    if (routeIncomplete) return TraceLine(platform, {notReplaced, L"a PDF of the route was not copied"});
    if (copyResult == 0) return TraceLine(platform, {notReplaced, L"the route's last folder copied nothing"});
    const std::wstring source = payloadFolder + L"\\" + kPayloadVersionName;
    // Missing: nothing to replace from. A link is not followed, as a PDF's
    // is not; the handle it is read through tells again.
    FileStatus payloadVersion;
    if (!platform.GetLinkStatus(source, payloadVersion))
        return TraceLine(platform, {notReplaced, L"no ", source});
    const CopyResult outcome = IsLink(payloadVersion.attributeWord, payloadVersion.reparseTag)
                                   ? CopyResult{CopyOutcome::SourceLeadsElsewhere}
                                   : ReplaceFrom(platform, source, target, chain);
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
        default:
            // A failed replacement shows nothing and is not retried.
            return TraceLine(platform,
                             {notReplaced, L"copy failed, error ", Decimal(outcome.error), L": ", target});
    }
}

}  // namespace

void UpdateLanguageFolder(CPagewellApp& app, const std::wstring& region, const std::wstring& payloadKind,
                          const std::wstring& language) {
    const std::wstring languageFolder = RouteFolder(app.m_strModuleDir, payloadKind, region, language);
    TraceLine(app.Platform(), {L"route: per-language, edition ", language, L", folder ", languageFolder});
    CreateManualDirIfMissing(app, languageFolder);
    // Missing, a link, or its status unreadable: nothing is copied, and
    // the version file stays.
    bool link = false;
    if (!ReadablePayloadFolder(app.Platform(), languageFolder, link)) {
        app.ReportNotRead(languageFolder, link);
        return TraceLine(app.Platform(), {L"version file not replaced: no readable folder ", languageFolder});
    }

    const std::wstring versionFile = app.m_strManualDir + L"Version.txt";
    const FolderChain versionFolder = OpenVersionFolder(app.Platform(), versionFile);
    bool routeIncomplete = false;
    const int result = CopyPdfFolder(kPdfPattern, languageFolder, app, &routeIncomplete);
    ReplaceVersionFile(app, result, routeIncomplete, languageFolder, versionFile, versionFolder);
}

void UpdateSubfolders(CPagewellApp& app, const std::wstring& payloadKind, const std::wstring& versionFile,
                      const std::wstring& region) {
    const std::wstring regionFolder = RouteFolder(app.m_strModuleDir, payloadKind, region);
    TraceLine(app.Platform(), {L"route: subfolders of ", regionFolder});
    // Made first, so that the version file's folder can be held from here on.
    CreateManualDirIfMissing(app, regionFolder);
    const FolderChain versionFolder = OpenVersionFolder(app.Platform(), versionFile);
    bool routeIncomplete = false;
    const int result = CopySubfolders(regionFolder, kPdfPattern, app, &routeIncomplete);
    ReplaceVersionFile(app, result, routeIncomplete, regionFolder, versionFile, versionFolder);
}

int CopySubfolders(const std::wstring& regionFolder, const std::wstring& pattern, CPagewellApp& app,
                   bool* routeIncomplete) {
    int result = 0;
    // The manual folder is made by the one caller, UpdateSubfolders, first:
    // it holds the version file's folder from then on.

    std::unique_ptr<FileFind> find = app.Platform().FindFiles(regionFolder + L"\\*.*");
    if (!find) {
        TraceLine(app.Platform(), {L"cannot read the folder ", regionFolder});
        return result;
    }
    bool more = true;
    while (more && !app.m_bCancel) {
        more = find->Next();
        const FindData& entry = find->Current();
        if (entry.name == L"." || entry.name == L"..") continue;
        // Hidden and system folders count; loose files are never copied.
        if (!(entry.attributes & kAttrDirectory)) continue;
        if (IsLink(entry.attributes, entry.reparseTag)) {
            // Not followed: an unreadable folder, whose PDFs never arrive.
            result = 0;
            if (routeIncomplete) *routeIncomplete = true;
            TraceLine(app.Platform(), {L"not read: ", regionFolder, L"\\", entry.name, L" is a link"});
            app.ReportNotRead(regionFolder + L"\\" + entry.name, true);
            continue;
        }
        result = CopyPdfFolder(pattern, regionFolder + L"\\" + entry.name, app, routeIncomplete);
    }
    return result;
}

}  // namespace pagewell
