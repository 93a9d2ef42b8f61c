#include "copy/UpdateRoutes.h"

namespace pagewell {
namespace {

const wchar_t* const kPdfPattern = L"*.pdf";
const wchar_t* const kPayloadVersionFile = L"\\Version.txt";

// An existing manual folder keeps its attributes; a new one takes those of
// the payload folder it is filled from. A link above it would carry the new
// folder elsewhere: then none is made.
void CreateManualDirIfMissing(CPagewellApp& app, const std::wstring& payloadFolder) {
    PlatformOps& platform = app.Platform();
    if (!platform.FileExists(app.m_strManualDir) && NoLinkOnTheWay(platform, app.m_strManualDir))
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
    if (copyResult == 0 || tally.anyFailed) return;
    const std::wstring source = payloadFolder + kPayloadVersionFile;
    // Missing, or a link, which is not followed as a PDF's is not.
    FileStatus payloadVersion;
    if (!platform.GetLinkStatus(source, payloadVersion) ||
        IsLink(payloadVersion.attributeWord, payloadVersion.reparseTag)) {
        return;
    }
    // A failed copy here shows nothing and is not retried; the old file
    // gets its attributes back.
    ProtectedOverwrite(platform, target, [&] {
        platform.CopyOver(source, target);
        return true;
    });
}

}  // namespace

void UpdateLanguageFolder(CPagewellApp& app, const std::wstring& region, const std::wstring& payloadKind,
                          const std::wstring& language) {
    const std::wstring languageFolder = app.m_strModuleDir + payloadKind + L"\\" + region + L"\\" + language;
    CreateManualDirIfMissing(app, languageFolder);
    // Missing, a link, or its status unreadable: nothing is copied, and
    // the version file stays.
    if (!ReadablePayloadFolder(app.Platform(), languageFolder)) return;

    CopyTally tally;
    const int result = CopyPdfFolder(kPdfPattern, languageFolder, app, &tally);
    ReplaceVersionFile(app, result, tally, languageFolder, app.m_strManualDir + L"Version.txt");
}

void UpdateSubfolders(CPagewellApp& app, const std::wstring& payloadKind, const std::wstring& versionFile,
                      const std::wstring& region) {
    const std::wstring regionFolder = app.m_strModuleDir + payloadKind + L"\\" + region;
    CopyTally tally;
    const int result = CopySubfolders(regionFolder, kPdfPattern, app, &tally);
    ReplaceVersionFile(app, result, tally, regionFolder, versionFile);
}

int CopySubfolders(const std::wstring& regionFolder, const std::wstring& pattern, CPagewellApp& app,
                   CopyTally* tally) {
    int result = 0;
    CreateManualDirIfMissing(app, regionFolder);

    std::unique_ptr<FileFind> find = app.Platform().FindFiles(regionFolder + L"\\*.*");
    if (!find) return result;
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
            continue;
        }
        result = CopyPdfFolder(pattern, regionFolder + L"\\" + entry.name, app, tally);
    }
    return result;
}

}  // namespace pagewell
