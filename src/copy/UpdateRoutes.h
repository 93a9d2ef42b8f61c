// The two update routes through the payload, and the version file
// replacement that ends each of them.
#pragma once

#include <string>

#include "copy/PdfFolderCopy.h"

namespace pagewell {

// The new version file is written beside the old one, before it takes the
// old one's name, under a scratch name: this start, 16 hexadecimal digits
// of a number no one could know beforehand (ScratchNumber), this end. It
// is made exclusively, so nothing planted at such a name is ever opened. A
// plain file of that pattern with one name, in the version file's folder,
// is the program's own, left by a run cut short.
inline constexpr const wchar_t* kScratchPrefix = L"~pagewell-version-";
inline constexpr const wchar_t* kScratchSuffix = L".tmp";
std::wstring ScratchName(std::uint64_t number);
bool IsScratchName(const std::wstring& name);

// The replacing rename, refused, is tried this many times in all, this far
// apart: a virus scanner or an indexer holds a file for milliseconds.
inline constexpr std::uint32_t kRenameAttempts = 10;
inline constexpr std::uint32_t kRenameRetryDelayMs = 50;

// "ZA" outside "EU": payload\region\language\*.pdf into the manual folder.
void UpdateLanguageFolder(CPagewellApp& app, const std::wstring& payloadKind, const std::wstring& region,
                          const std::wstring& language);

// "ZA" in "EU", and "ZBC": each subfolder of payload\region into a folder
// of the same name in the manual folder.
void UpdateSubfolders(CPagewellApp& app, const std::wstring& payloadKind, const std::wstring& region,
                      const std::wstring& versionFile);

// Copies every subfolder of regionFolder, held as region: each is listed
// through that handle, opened relative to it, never followed, and held while
// it is copied into its own destination below the manual folder, which the
// caller has made when it was missing and holds as manual. The result is
// the last folder copy's (none when there was none), incomplete or
// cancelled when any of them was.
FolderCopyResult CopySubfolders(CPagewellApp& app, const std::wstring& regionFolder, FileHandle& region,
                                const FolderChain& manual);

// The destination of the payload subfolder name, held as source: the folder
// of that name in the manual folder (held as manual), opened relative to
// it, never followed, and made when missing with the attribute word of the
// source folder.
FolderChain OpenSubfolderDestination(CPagewellApp& app, const FolderChain& manual, const std::wstring& name,
                                     FileHandle& source);

}  // namespace pagewell
