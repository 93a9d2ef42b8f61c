#include "copy/UpdateRoutes.h"

#include "app/PayloadLayout.h"
#include "platform/FolderChain.h"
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
    FileInfo info;
    if (payloadFolder && platform.Query(*payloadFolder, info) == 0)
        platform.SetBasic(*chain.folder, info.attributeWord, 0);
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
// when every PDF of the route made it (the last attempt included).
void ReplaceVersionFile(CPagewellApp& app, int copyResult, bool routeIncomplete,
                        const std::wstring& payloadFolder, FileHandle& payloadHandle,
                        const std::wstring& target, const FolderChain& chain) {
    PlatformOps& platform = app.Platform();
    const wchar_t* const notReplaced = L"version file not replaced: ";
    if (app.m_bCancel) return TraceLine(platform, {notReplaced, L"the update was cancelled"});
    if (routeIncomplete) return TraceLine(platform, {notReplaced, L"a PDF of the route was not copied"});
    if (copyResult == 0) return TraceLine(platform, {notReplaced, L"the route's last folder copied nothing"});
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
    // The payload's folders from the package folder down, held for the
    // whole route; the manual folder is made before the edition folder's
    // outcome is looked at.
    const HeldFolders edition = OpenPackageFolders(app.Platform(), app.m_strModuleDir, languageFolder);
    // The version file lies in the manual folder: one held handle for both.
    const FolderChain manual = OpenManualDir(app, edition.Last());
    // Missing, a link, or unreadable: nothing is copied, and the version
    // file stays.
    if (!edition.Last()) return ReportNotRead(app, languageFolder, edition);

    const std::wstring versionFile = app.m_strManualDir + L"Version.txt";
    bool routeIncomplete = false;
    const int result =
        CopyPdfFolder(kPdfPattern, languageFolder, *edition.Last(), manual, app, &routeIncomplete);
    ReplaceVersionFile(app, result, routeIncomplete, languageFolder, *edition.Last(), versionFile, manual);
}

void UpdateSubfolders(CPagewellApp& app, const std::wstring& payloadKind, const std::wstring& versionFile,
                      const std::wstring& region) {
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
    bool routeIncomplete = false;
    const int result =
        CopySubfolders(regionFolder, *regionHeld.Last(), kPdfPattern, app, manual, &routeIncomplete);
    ReplaceVersionFile(app, result, routeIncomplete, regionFolder, *regionHeld.Last(), versionFile,
                       versionFolder);
}

int CopySubfolders(const std::wstring& regionFolder, FileHandle& region, const std::wstring& pattern,
                   CPagewellApp& app, const FolderChain& manual, bool* routeIncomplete) {
    PlatformOps& platform = app.Platform();
    int result = 0;
    // The manual folder is made by the one caller, UpdateSubfolders, first:
    // it holds the version file's folder from then on.

    // The walk's pattern as a search by path (the region folder + "\*.*")
    // past the path limit of a program without long-path awareness:
    // nothing is found.
    std::vector<FindData> entries;
    if (regionFolder.size() + 4 >= kMaxPath || platform.ListIn(region, L"*", entries) != 0) {
        TraceLine(platform, {L"cannot read the folder ", regionFolder});
        return result;
    }
    for (const FindData& entry : entries) {
        if (app.m_bCancel) break;
        // Hidden and system folders count; loose files are never copied.
        if (!(entry.attributes & kAttrDirectory)) continue;
        const std::wstring subfolder = regionFolder + L"\\" + entry.name;
        // Opened relative to the region folder's handle and held while it is
        // copied; a link is not followed: an unreadable folder, whose PDFs
        // never arrive.
        Handle held;
        std::uint32_t error = 0;
        bool link = IsLink(entry.attributes, entry.reparseTag);
        if (!link && (error = platform.OpenIn(region, entry.name, OpenMode::Folder, held)) == 0) {
            FileInfo info;
            if ((error = platform.Query(*held, info)) == 0)
                link = IsLink(info.attributeWord, info.reparseTag);
        }
        if (link || error != 0) {
            result = 0;
            if (routeIncomplete) *routeIncomplete = true;
            TraceLine(platform, {link ? L"not read: " : L"cannot read the folder ", subfolder,
                                 link ? L" is a link" : L""});
            app.ReportNotRead(subfolder, link);
            continue;
        }
        result = CopyPdfFolder(pattern, subfolder, *held, manual, app, routeIncomplete);
    }
    return result;
}

}  // namespace pagewell
