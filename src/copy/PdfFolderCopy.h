// Copying one payload folder of PDF files over the installed manual: the
// destination rule, the protected overwrite and the locked-file step.
//
// Every write goes through a handle: the destination folder is opened from
// the drive root down, each folder relative to the one above and never
// through a link, and held while the files are written into it; each
// installed file is opened relative to that folder, looked at through the
// same handle and written through it. A name swapped meanwhile, even while
// the warning box is up, changes nothing of where the bytes go.
#pragma once

#include <cstdint>
#include <string>

#include "copy/CopyAttempt.h"
#include "platform/FolderChain.h"
#include "platform/PlatformOps.h"

namespace pagewell {

// The run the copy step works for; the copy step reads its folders, its
// platform and its cancel flag, and reports to its observer.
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

// The folder that files of sourceDir go to: the manual folder, or the
// manual folder + the source's last name + "\" when the payload part of the
// path (below the module folder) names "ZBC", or both "ZA" and "EU".
std::wstring DestinationFolder(const CPagewellApp& app, const std::wstring& sourceDir);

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

// Copies the files of sourceDir matching pattern. Returns non-zero exactly
// when the last copy attempt succeeded (0 when none was made). A target
// held open brings one warning box and up to five retries; when it stays
// locked, m_bCancel is set and nothing more is copied in this run. A PDF
// that leads elsewhere counts as a failed copy; a destination with a link
// on its way gets no write at all and fails the call. routeIncomplete, when
// given, is set when a file of the folder was not copied or the folder could
// not be read: the route's version file must not then say it was updated.
//
// The payload folder is opened from the package folder down, each folder
// relative to the one above and none followed (a link among them: not read,
// and routeIncomplete), and listed through its handle. Only files whose own
// name ends in ".pdf" are copied, whatever else the search matched.
int CopyPdfFolder(const std::wstring& pattern, const std::wstring& sourceDir, CPagewellApp& app,
                  bool* routeIncomplete = nullptr);

// The same for a payload folder that the route holds open already (source,
// whose path is sourceDir), into the manual folder that the route holds
// (manual) or the per-folder destination made below it.
int CopyPdfFolder(const std::wstring& pattern, const std::wstring& sourceDir, FileHandle& source,
                  const FolderChain& manual, CPagewellApp& app, bool* routeIncomplete);

}  // namespace pagewell
