// Copying one payload folder of PDF files over the installed manual: the
// destination rule, the protected overwrite and the locked-file step.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/PagewellApp.h"

namespace pagewell {

// Kept by a route across its folder copies: whether any file of the route
// ended in failure, or any of its folders could not be read; either forbids
// replacing the version file afterwards.
struct CopyTally {
    bool anyFailed = false;
};

inline constexpr const wchar_t* kWarningTitle = L"Orvik User Guide Update";
inline constexpr std::uint32_t kLockedRetries = 5;
inline constexpr std::uint32_t kLockedRetryDelayMs = 1000;

// The folder that files of sourceDir go to: the manual folder, or the
// manual folder + the source's last name + "\" when the payload part of the
// path (below the module folder) names "ZBC", or both "ZA" and "EU".
std::wstring DestinationFolder(const CPagewellApp& app, const std::wstring& sourceDir);

// Creates folder with every missing parent and gives it the attribute word
// of source (a new folder only: callers test for existence first).
void CreateFolderLike(PlatformOps& platform, const std::wstring& folder, const std::wstring& source);

// Whether a write into folder stays there: the folder and every folder
// above it, up to the drive root, is a plain folder (not a junction or a
// symbolic link) or does not exist yet. A folder that exists but whose
// status cannot be read is not vouched for.
bool NoLinkOnTheWay(PlatformOps& platform, const std::wstring& folder);

// Replaces target by copyStep with its attributes cleared around the copy
// (where they could stop it) and its attribute byte restored afterwards (or
// the copy's own byte kept when it had none). Never sets a file time;
// swallows every file error. An existing target that is a link, that has a
// second name (a hard link), or whose status cannot be read is left alone,
// copyStep is not run and the result is false: the write would reach a
// file elsewhere. copyStep returns false when it found the target turned
// into such a one: then no attribute is restored.
bool ProtectedOverwrite(PlatformOps& platform, const std::wstring& target,
                        const std::function<bool()>& copyStep);

// Copies the files of sourceDir matching pattern. Returns non-zero exactly
// when the last copy attempt succeeded (0 when none was made). A target
// held open brings one warning box and up to five retries; when it stays
// locked, m_bCancel is set and nothing more is copied in this run. A PDF
// that is a link, and a target that ProtectedOverwrite leaves alone, count
// as failed copies; a destination with a link on its way gets no write at
// all and fails the call.
int CopyPdfFolder(const std::wstring& pattern, const std::wstring& sourceDir, CPagewellApp& app,
                  CopyTally* tally = nullptr);

}  // namespace pagewell
