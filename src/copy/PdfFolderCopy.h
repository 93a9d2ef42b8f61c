// Copying one payload folder of PDF files over the installed manual: the
// protected overwrite and the locked-file step. Where the files go is the
// route's to decide.
//
// Every write goes through a handle: the destination folder is opened from
// the drive root down, each folder relative to the one above and never
// through a link, and held while the files are written into it; each
// installed file is opened relative to that folder, looked at through the
// same handle and written through it. A name swapped meanwhile, even while
// the warning box is up, changes nothing of where the bytes go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "copy/CopyAttempt.h"
#include "platform/FolderChain.h"
#include "platform/PlatformOps.h"

namespace pagewell {

// The run the copy step works for; the copy step reads its platform and its
// cancel flag, and reports to its observer.
class CPagewellApp;

inline constexpr const wchar_t* kWarningTitle = L"Orvik User Guide Update";
inline constexpr std::uint32_t kLockedRetries = 5;
inline constexpr std::uint32_t kLockedRetryDelayMs = 1000;
// Where the volume cannot reserve room, a PDF that grows by g bytes is
// written only when the free space is at least g + g / 64 + 64 KiB: the
// file system's own blocks (extent or index blocks, file records, an end of
// file set by a write past it) need room too.
inline constexpr std::uint64_t kFreeSpaceMarginDivisor = 64;
inline constexpr std::uint64_t kFreeSpaceMarginBytes = 64 * 1024;

// What one write of an installed file came to.
struct CopyResult {
    CopyOutcome outcome = CopyOutcome::Copied;
    std::uint32_t error = 0;  // with Failed and Cancelled

    static CopyResult Failed(std::uint32_t error) { return {CopyOutcome::Failed, error}; }
    bool Copied() const { return outcome == CopyOutcome::Copied; }
};

// The attribute byte a replaced file ends with: the installed file's, or,
// when it had none, the payload file's.
std::uint8_t FinalAttributeByte(std::uint8_t installed, std::uint32_t sourceWord);
// The word that gives a file exactly that byte.
inline std::uint32_t WordOfByte(std::uint8_t byte) {
    return byte != 0 ? byte : kAttrNormal;
}

// Removes a file the run made and could not fill (a scratch version file,
// a new PDF) through its handle, read-only bit first, since that forbids
// the delete; the copy fails with error.
CopyResult DiscardNewFile(PlatformOps& platform, FileHandle& file, std::uint32_t error);

// A folder the run made takes the attribute word of the payload folder it
// is filled from, as a copied folder would; none when that cannot be read.
void TakeFolderAttributes(PlatformOps& platform, FileHandle* payloadFolder, FileHandle& made);

// Opens the payload file name of folder for reading, the link itself if it
// is one: a link or a file with a second name is not read.
CopyResult OpenPayloadFile(PlatformOps& platform, FileHandle& folder, const std::wstring& name, Handle& file,
                           FileInfo& info);

// The protected overwrite, through handles: name inside folder gets the
// content of source, its last-write time and the final attribute byte. An
// existing file is written in place through one handle; its read-only bit,
// which refuses that open, is off only until the write handle is open. A
// file that would grow past the volume's free space is left whole, and a
// new file that could not be filled is removed. A target that leads
// elsewhere is neither written nor are its attributes touched.
CopyResult OverwriteThrough(PlatformOps& platform, FileHandle& folder, const std::wstring& name,
                            FileHandle& source, const FileInfo& sourceInfo);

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

// Copies the PDF files of a payload folder into its destination. A target
// held open brings one warning box and up to five retries; when it stays
// locked, the run is cancelled (m_bCancel is set) and nothing more is
// copied in it; with m_bCancel set on entry nothing is copied. A PDF that
// leads elsewhere counts as a failed copy; a destination that is a link or
// has one on its way gets no write at all, and one that could not be
// opened or made fails every copy into it as path not found.
//
// The payload folder is listed through its handle. Only files whose own
// name ends in ".pdf" are copied, whatever else the search matched.
FolderCopyResult CopyPdfFolder(CPagewellApp& app, const CopyFolders& folders);

}  // namespace pagewell
