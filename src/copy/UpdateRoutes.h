// The two update routes through the payload, and the version file
// replacement that ends each of them.
#pragma once

#include <string>

#include "copy/PdfFolderCopy.h"

namespace pagewell {

// "ZA" outside "EU": payload\region\language\*.pdf into the manual folder.
void UpdateLanguageFolder(CPagewellApp& app, const std::wstring& payloadKind, const std::wstring& region,
                          const std::wstring& language);

// "ZA" in "EU", and "ZBC": each subfolder of payload\region into a folder
// of the same name in the manual folder.
void UpdateSubfolders(CPagewellApp& app, const std::wstring& payloadKind, const std::wstring& region,
                      const std::wstring& versionFile);

// Stages every subfolder of regionFolder, held as region: each is listed
// through that handle, opened relative to it, never followed, and held while
// its PDFs are staged for its own destination below the manual folder,
// which the caller has made when it was missing and holds as manual; the
// destinations stay held in staging. The result is the last folder copy's
// (none when there was none), incomplete or cancelled when any of them was.
FolderCopyResult CopySubfolders(CPagewellApp& app, const std::wstring& regionFolder, FileHandle& region,
                                const FolderChain& manual, RouteStaging& staging);

// The destination of the payload subfolder name, held as source: the folder
// of that name in the manual folder (held as manual), opened relative to
// it, never followed, and made when missing with the attribute word of the
// source folder.
FolderChain OpenSubfolderDestination(CPagewellApp& app, const FolderChain& manual, const std::wstring& name,
                                     FileHandle& source);

}  // namespace pagewell
