#include "copy/PdfFolderCopy.h"

#include <algorithm>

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

// Whether target may be written: missing, or known and leading nowhere
// else. found says whether status holds what was read of it.
bool OwnTarget(PlatformOps& platform, const std::wstring& target, FileStatus& status, bool& found) {
    found = platform.GetLinkStatus(target, status);
    if (found) return !LeadsElsewhere(status);
    // There, but what it is cannot be told.
    return !platform.FileExists(target);
}
bool OwnTarget(PlatformOps& platform, const std::wstring& target) {
    FileStatus status;
    bool found = false;
    return OwnTarget(platform, target, status, found);
}

// One copy with the locked-file warning and retries; returns the outcome
// of the last attempt (non-zero on success). The box and the waits leave
// seconds to put a link in the file's place, so the target is looked at
// again before every retry: a target that now leads elsewhere ends the
// retries, the copy failed, and ownTarget turns false.
int CopyLockedAware(CPagewellApp& app, const std::wstring& source, const std::wstring& target,
                    bool& ownTarget) {
    PlatformOps& platform = app.Platform();
    const std::uint32_t error = platform.CopyOver(source, target);
    if (error == 0) return 1;
    if (error != kErrorSharingViolation) {
        TraceLine(platform, {L"copy failed, error ", Decimal(error), L": ", source, L" -> ", target});
        return 0;
    }

    TraceLine(platform, {L"copy failed, error 32, held open by another program: ", target,
                         L"; showing the warning box"});
    platform.ShowMessage(platform.LoadText(WarningTextId(platform.UserUILanguage())), kWarningTitle,
                         kMbOk | kMbIconWarning);
    platform.Trace(L"warning box closed");
    for (std::uint32_t retry = 1; retry <= kLockedRetries; ++retry) {
        platform.Wait(kLockedRetryDelayMs);
        if (!(ownTarget = OwnTarget(platform, target))) {
            TraceLine(platform, {L"retry ", Decimal(retry), L" of ", Decimal(kLockedRetries), L": not made, ",
                                 target, L" now leads elsewhere"});
            return 0;
        }
        const std::uint32_t again = platform.CopyOver(source, target);
        TraceLine(platform,
                  {L"retry ", Decimal(retry), L" of ", Decimal(kLockedRetries),
                   again == 0 ? L": copied" : L": failed, error ", again == 0 ? L"" : Decimal(again)});
        if (again == 0) return 1;
    }
    app.m_bCancel = 1;
    TraceLine(platform, {L"cancelled: ", target, L" stayed locked; no further file is copied"});
    return 0;
}

// Where the folders of path begin: after X:\ or \\server\share\. The root
// itself is no folder that a user can replace.
std::size_t RootLength(const std::wstring& path) {
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return 3;
    if (path.starts_with(L"\\\\")) {
        const std::size_t server = path.find(L'\\', 2);
        const std::size_t share = server == std::wstring::npos ? server : path.find(L'\\', server + 1);
        return share == std::wstring::npos ? path.size() : share + 1;
    }
    return 0;
}

}  // namespace

bool NoLinkOnTheWay(PlatformOps& platform, const std::wstring& folder) {
    for (std::size_t start = RootLength(folder); start < folder.size();) {
        const std::size_t end = std::min(folder.find(L'\\', start), folder.size());
        if (end > start) {  // not the empty name of a doubled backslash
            const std::wstring step = folder.substr(0, end);
            FileStatus status;
            // The attribute word of the entry itself settles most steps: a
            // link always carries the reparse bit, and here the link count
            // plays no part. Only an entry that may be a link needs the
            // handle for its tag (under Wine about ten times the word's cost).
            if (platform.GetStatus(step, status) && !(status.attributeWord & kAttrReparsePoint)) {
                start = end + 1;
                continue;
            }
            if (!platform.GetLinkStatus(step, status)) {
                // Nothing exists below a missing folder, and what the program
                // makes there are plain folders.
                return !platform.FileExists(step);
            }
            if (IsLink(status.attributeWord, status.reparseTag)) return false;
        }
        start = end + 1;
    }
    return true;
}

void CreateFolderLike(PlatformOps& platform, const std::wstring& folder, const std::wstring& source) {
    platform.CreateFolderTree(folder);
    const std::uint32_t attributes = platform.GetAttributes(source);
    // A missing source has no word to give; writing the invalid value would
    // set every settable bit (read-only, hidden, system) on the new folder.
    if (attributes != kInvalidFileAttributes) platform.SetAttributes(folder, attributes);
}

std::wstring DestinationFolder(const CPagewellApp& app, const std::wstring& sourceDir) {
    const std::wstring_view payload = PayloadPart(app, sourceDir);
    const bool perFolder =
        Contains(payload, L"ZBC") || (Contains(payload, L"ZA") && Contains(payload, L"EU"));
    if (!perFolder) return app.m_strManualDir;
    const std::size_t slash = sourceDir.rfind(L'\\');
    const std::wstring lastName = slash == std::wstring::npos ? sourceDir : sourceDir.substr(slash + 1);
    return app.m_strManualDir + lastName + L"\\";
}

bool ProtectedOverwrite(PlatformOps& platform, const std::wstring& target,
                        const std::function<bool()>& copyStep) {
    // Each status call costs a file system round trip, and an attribute
    // write costs about a quarter of a PDF copy: make only the ones whose
    // result can change what the file ends up as.
    std::uint8_t remembered = 0;
    FileStatus before;
    bool found = false;
    // The clear, the copy and the restore would all go where it leads.
    if (!OwnTarget(platform, target, before, found)) return false;
    bool clear = false;
    if (found) {
        remembered = before.attribute;
        // Removing the archive bit alone cannot let a copy through that would
        // otherwise fail, and the restore below sets the word all the same.
        clear = (before.attributeWord & ~(kAttrArchive | kAttrNormal)) != 0;
    }
    if (clear) {
        try {
            platform.SetStatus(target, FileStatus{0});
        } catch (const FileException&) {
            // The copy is attempted all the same.
        }
    }

    // A target that became a link meanwhile gets no attributes either.
    if (!copyStep()) return true;

    try {
        FileStatus after;
        const bool found = platform.GetStatus(target, after);
        const std::uint8_t byte = remembered != 0 ? remembered : after.attribute;
        // The status write changes the file only where the byte differs
        // from the word, so a word read to match needs no call. Unread, the
        // word is written only when there is a remembered byte to restore.
        if (found ? after.attributeWord != byte : remembered != 0)
            platform.SetStatus(target, FileStatus{byte});
    } catch (const FileException&) {
        // The target never existed and the copy failed: nothing to restore.
    }
    return true;
}

int CopyPdfFolder(const std::wstring& pattern, const std::wstring& sourceDir, CPagewellApp& app,
                  CopyTally* tally) {
    PlatformOps& platform = app.Platform();

    const std::wstring destination = DestinationFolder(app, sourceDir);
    // Checked before the folder is made: a link above it would carry the
    // new folder, and every file after it, elsewhere.
    if (!NoLinkOnTheWay(platform, destination)) {
        if (tally) tally->anyFailed = true;
        TraceLine(platform,
                  {L"no write into ", destination, L": a folder on its way is a link or cannot be read"});
        return 0;
    }
    if (destination != app.m_strManualDir && !platform.FileExists(destination)) {
        CreateFolderLike(platform, destination, sourceDir);
    }

    int result = 0;
    const std::wstring patternPath = sourceDir + L"\\" + pattern;
    std::unique_ptr<FileFind> find = platform.FindFiles(patternPath);
    if (!find) {
        // A folder without PDFs is no failure; one whose names could not be
        // read (a pattern past the path limit, access refused) is: its PDFs
        // did not arrive, and the version file must not say they did.
        const bool unreadable =
            tally && (patternPath.size() >= kMaxPath || !platform.FindFiles(sourceDir + L"\\*"));
        if (unreadable) tally->anyFailed = true;
        TraceLine(platform, {unreadable ? L"cannot read the folder " : L"no PDF in ", sourceDir});
        return result;
    }
    // A count per folder, not a line per file: the trace must not slow a
    // route down.
    std::size_t attempted = 0, copied = 0;
    bool more = true;
    while (more && !app.m_bCancel) {
        more = find->Next();
        const FindData& entry = find->Current();
        if (entry.attributes & kAttrDirectory) continue;  // "." and ".." too

        const std::wstring source = sourceDir + L"\\" + entry.name;
        const std::wstring target = destination + entry.name;
        // A link in the payload is not followed: it could name any file on
        // the machine, one the user who unpacked the package cannot read.
        const bool sourceIsLink = IsLink(entry.attributes, entry.reparseTag);
        const bool written = !sourceIsLink && ProtectedOverwrite(platform, target, [&] {
            bool ownTarget = true;
            result = CopyLockedAware(app, source, target, ownTarget);
            return ownTarget;
        });
        if (!written) {
            result = 0;
            TraceLine(platform,
                      {L"copy not made: ", sourceIsLink ? source : target,
                       sourceIsLink ? L" is a link" : L" is a link, has another name or cannot be read"});
        }
        ++attempted;
        if (result != 0) ++copied;
        if (result == 0 && tally) tally->anyFailed = true;
    }
    TraceLine(platform, {L"copied ", Decimal(copied), L" of ", Decimal(attempted), L" PDFs from ", sourceDir,
                         L" to ", destination, app.m_bCancel ? L" (cancelled)" : L""});
    return result;
}

}  // namespace pagewell
