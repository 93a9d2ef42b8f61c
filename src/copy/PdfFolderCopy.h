// Copying payload folders of PDF files over the installed manual, and the
// locked-file step. Where the files go is the route's to decide.
//
// Every write goes through a handle: the destination folder is opened from
// the drive root down, each folder relative to the one above and never
// through a link, and held while the route runs, the warning box included.
// Each PDF is written to a new file in a staging folder the run makes
// inside it, and renamed over the installed name (ReplaceFile.h): an
// installed file is never written in place, and a name swapped meanwhile
// changes nothing of where the bytes go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/Seal.h"
#include "copy/CopyAttempt.h"
#include "copy/ReplaceFile.h"
#include "platform/FolderChain.h"
#include "platform/PlatformOps.h"

namespace pagewell {

// The run the copy step works for; the copy step reads its platform and its
// cancel flag, and reports to its observer.
class CPagewellApp;

inline constexpr const wchar_t* kWarningTitle = L"Orvik User Guide Update";
inline constexpr std::uint32_t kLockedRetries = 5;
inline constexpr std::uint32_t kLockedRetryDelayMs = 1000;

// What a step of one installed file's replacement came to: the payload
// file opened, the new file staged, or the installed file replaced.
struct CopyResult {
    CopyOutcome outcome = CopyOutcome::Copied;
    std::uint32_t error = 0;  // with Failed and Cancelled

    static CopyResult Failed(std::uint32_t error) { return {CopyOutcome::Failed, error}; }
    // The step went through, and the replacement may go on.
    bool Succeeded() const { return outcome == CopyOutcome::Copied; }
};

// A folder the run made takes the attribute word of the payload folder it
// is filled from, as a copied folder would; none when that cannot be read.
void TakeFolderAttributes(PlatformOps& platform, FileHandle* payloadFolder, FileHandle& made);

// Opens the payload file name of folder for reading, the link itself if it
// is one: a link or a file with a second name is not read.
CopyResult OpenPayloadFile(PlatformOps& platform, FileHandle& folder, const std::wstring& name, Handle& file,
                           FileInfo& info);

// The two folders of one folder copy, both opened by the route and held
// while it runs, with their paths, which the trace and the reports name.
// The route decides where the PDFs go: the manual folder itself, or a
// folder of the source's name below it.
struct CopyFolders {
    FileHandle& source;              // the payload folder
    std::wstring sourcePath;         // without a trailing backslash
    const FolderChain& destination;  // held when Opened or Created
    std::wstring destinationPath;    // with a trailing backslash
};

// What one folder copy came to.
struct FolderCopyResult {
    std::size_t attempted = 0;  // PDFs whose copy was tried
    std::size_t copied = 0;
    // The run is cancelled: it was on entry, or a PDF stayed locked here.
    bool cancelled = false;
    // A PDF of the folder was not copied, or the folder could not be read:
    // the route's version file must not then say it was updated.
    bool incomplete = false;
};

// The PDFs of a route, each written to a new file (staged) in a staging
// folder the run makes inside each destination at the first PDF staged
// there, and renamed over its installed name. A route without a seal goes
// file by file: each new file takes its name as soon as it is final, and
// the destination's one staging folder, nearly empty throughout, goes when
// the route leaves that folder. A sealed route stages all of its files,
// and checks them against the seal, before the first rename: its staging
// folders hold its files until then, another one made for each
// kStagingFolderFiles more, and go when the files have taken their names.
// Wine reads a whole folder to make a new name in it: a staging folder
// holds this many new files at most, so that a route's thousands of files
// never fill one folder.
inline constexpr std::size_t kStagingFolderFiles = 64;

class RouteStaging {
public:
    RouteStaging() = default;
    RouteStaging(const RouteStaging&) = delete;
    RouteStaging& operator=(const RouteStaging&) = delete;

    struct Folder {
        std::wstring sourcePath, destinationPath;
        FileHandle* destination = nullptr;  // held by the route; null when it could not be opened
        std::vector<Handle> staging;        // the run's staging folders inside it, the last one filling
        std::size_t inLast = 0;             // staged files in the last one
        bool besideOnly = false;            // none could be made: the files go beside
        bool cancelledHere = false;
        bool empty = false;  // no PDF was listed there
    };
    struct Entry {
        std::size_t folder = 0;  // index in folders
        std::wstring source, target;
        CopyResult staged;  // how staging ended: Copied when file holds the new file
        StagedFile file;
    };
    std::vector<Folder> folders;
    std::vector<Entry> entries;
    Renamer renamer;
    // With a seal: the route's files it names that the listings found
    // (folded paths relative to the package folder), and whether one of the
    // route's sealed files is missing, unreadable or changed, which turns
    // the whole route down.
    std::unordered_set<std::wstring> sealedSeen;
    bool sealBroken = false;
    // Destination folders the route opened for its staged files alone.
    std::deque<FolderChain> destinations;
};

// Stages the PDF files of a payload folder for its destination: each is
// read once, into a new file in the destination's staging folder. Without
// a seal, each then takes its installed name at once (InstallEntry's
// rules, the locked-file step included) and the staging folder goes at the
// end of the folder; with one, the installed files are not touched here. A
// payload file that another program holds so that it cannot be read brings
// one warning box and up to five retries; when it stays held, the run is
// cancelled (m_bCancel is set). With m_bCancel set on entry nothing is
// staged. A PDF whose name is a device's is not copied. A program with a
// seal copies only the files it names, hashing each in the one read, and
// keeps a staged file, open until it takes its name, only when its size
// and SHA-256 are the seal's. A destination that is a
// link or has one on its way gets no write at all, and one that could not
// be opened or made fails every copy into it as path not found. The payload
// folder is listed through its handle. Only files whose own name ends in
// ".pdf" are copied, whatever else the search matched.
FolderCopyResult StagePdfFolder(CPagewellApp& app, const CopyFolders& folders, RouteStaging& staging);

// Gives every staged file of the route still staged its installed name,
// in the order staged, and reports what each copy came to, those that went
// file by file included. An installed file that
// another program holds so that it cannot be replaced brings one warning
// box and up to five retries; when it stays held, the run is cancelled and
// no further file takes its name. After a cancel, in this step or while
// staging, the files still staged are removed. Each folder's staging folder
// goes at the end. The result tells whether any copy failed or the run was
// cancelled.
FolderCopyResult InstallStaged(CPagewellApp& app, RouteStaging& staging);

// A payload file's path relative to the package folder, as the seal names
// it.
std::wstring PackageRelative(const CPagewellApp& app, const std::wstring& path);

// What a sealed run found wrong with a sealed file: traced with its path,
// and the route it belongs to is turned down.
void SealedFileWrong(CPagewellApp& app, RouteStaging& staging, const std::wstring& path,
                     const std::wstring& what);

// A file that a seal names against what one read of it gave: empty when it
// matches, else what differs.
std::wstring SealDifference(const SealEntry& entry, const ReadBytes& read);

// StagePdfFolder, then InstallStaged: one folder copied on its own.
FolderCopyResult CopyPdfFolder(CPagewellApp& app, const CopyFolders& folders);

}  // namespace pagewell
