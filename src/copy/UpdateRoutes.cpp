#include "copy/UpdateRoutes.h"

#include "platform/Trace.h"

namespace pagewell {
namespace {

const wchar_t* const kPdfPattern = L"*.pdf";
const wchar_t* const kPayloadVersionFile = L"\\Version.txt";

// An existing manual folder keeps its attributes; a new one takes those of
// the payload folder it is filled from. A link above it would carry the new
// folder elsewhere: then none is made.
void CreateManualDirIfMissing(CPagewellApp& app, const std::wstring& payloadFolder) {
    PlatformOps& platform = app.Platform();
    if (platform.FileExists(app.m_strManualDir)) return;
    if (!NoLinkOnTheWay(platform, app.m_strManualDir)) {
        return TraceLine(platform,
                         {L"manual folder ", app.m_strManualDir,
                          L" missing, not created: a folder on its way is a link or cannot be read"});
    }
    TraceLine(platform, {L"manual folder ", app.m_strManualDir, L" missing: creating it"});
    CreateFolderLike(platform, app.m_strManualDir, payloadFolder);
}

// A payload folder that is a junction or a symbolic link is not read: it
// counts as unreadable. False also when it is missing.
bool ReadablePayloadFolder(PlatformOps& platform, const std::wstring& folder) {
    FileStatus status;
    return platform.GetLinkStatus(folder, status) && !IsLink(status.attributeWord, status.reparseTag);
}

// The version file says which update is installed, so it is replaced only
// when every PDF of the route made it (the last attempt included). Its
// folder is the manual folder or the one above it, which the copies that
// made it have vetted for links already.
void ReplaceVersionFile(CPagewellApp& app, int copyResult, const CopyTally& tally,
                        const std::wstring& payloadFolder, const std::wstring& target) {
    PlatformOps& platform = app.Platform();
    const wchar_t* const notReplaced = L"version file not replaced: ";
    if (app.m_bCancel) return TraceLine(platform, {notReplaced, L"the update was cancelled"});
    if (tally.anyFailed) return TraceLine(platform, {notReplaced, L"a PDF of the route was not copied"});
    if (copyResult == 0) return TraceLine(platform, {notReplaced, L"the route's last folder copied nothing"});
    const std::wstring source = payloadFolder + kPayloadVersionFile;
    // Missing, or a link, which is not followed as a PDF's is not.
    FileStatus payloadVersion;
    if (!platform.GetLinkStatus(source, payloadVersion))
        return TraceLine(platform, {notReplaced, L"no ", source});
    if (IsLink(payloadVersion.attributeWord, payloadVersion.reparseTag))
        return TraceLine(platform, {notReplaced, source, L" is a link"});
    // A failed copy here shows nothing and is not retried; the old file
    // gets its attributes back.
    std::uint32_t error = 0;
    const bool written = ProtectedOverwrite(platform, target, [&] {
        error = platform.CopyOver(source, target);
        return true;
    });
    if (!written)
        return TraceLine(platform, {notReplaced, target, L" is a link, has another name or cannot be read"});
    if (error == 0) return TraceLine(platform, {L"version file replaced: ", target, L" from ", source});
    TraceLine(platform, {notReplaced, L"copy failed, error ", Decimal(error), L": ", target});
}

}  // namespace

void UpdateLanguageFolder(CPagewellApp& app, const std::wstring& region, const std::wstring& payloadKind,
                          const std::wstring& language) {
    const std::wstring languageFolder = app.m_strModuleDir + payloadKind + L"\\" + region + L"\\" + language;
    TraceLine(app.Platform(), {L"route: per-language, edition ", language, L", folder ", languageFolder});
    CreateManualDirIfMissing(app, languageFolder);
    // Missing, a link, or its status unreadable: nothing is copied, and
    // the version file stays.
    if (!ReadablePayloadFolder(app.Platform(), languageFolder)) {
        return TraceLine(app.Platform(), {L"version file not replaced: no readable folder ", languageFolder});
    }

    CopyTally tally;
    const int result = CopyPdfFolder(kPdfPattern, languageFolder, app, &tally);
    ReplaceVersionFile(app, result, tally, languageFolder, app.m_strManualDir + L"Version.txt");
}

void UpdateSubfolders(CPagewellApp& app, const std::wstring& payloadKind, const std::wstring& versionFile,
                      const std::wstring& region) {
    const std::wstring regionFolder = app.m_strModuleDir + payloadKind + L"\\" + region;
    TraceLine(app.Platform(), {L"route: subfolders of ", regionFolder});
    CopyTally tally;
    const int result = CopySubfolders(regionFolder, kPdfPattern, app, &tally);
    ReplaceVersionFile(app, result, tally, regionFolder, versionFile);
}

int CopySubfolders(const std::wstring& regionFolder, const std::wstring& pattern, CPagewellApp& app,
                   CopyTally* tally) {
    int result = 0;
    CreateManualDirIfMissing(app, regionFolder);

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
            if (tally) tally->anyFailed = true;
            TraceLine(app.Platform(), {L"not read: ", regionFolder, L"\\", entry.name, L" is a link"});
            continue;
        }
        result = CopyPdfFolder(pattern, regionFolder + L"\\" + entry.name, app, tally);
    }
    return result;
}

}  // namespace pagewell
