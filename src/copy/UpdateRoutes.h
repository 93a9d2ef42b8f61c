// The two update routes through the payload, and the version file
// replacement that ends each of them.
#pragma once

#include <string>

#include "app/PagewellApp.h"
#include "copy/PdfFolderCopy.h"

namespace pagewell {

// The name under which the new version file is written beside the old one
// before it takes the old one's name. A file of exactly this name in the
// version file's folder is the program's own, left by a run cut short.
inline constexpr const wchar_t* kVersionLeftover = L"~pagewell-version.tmp";

// "ZA" outside "EU": payload\region\language\*.pdf into the manual folder.
void UpdateLanguageFolder(CPagewellApp& app, const std::wstring& region, const std::wstring& payloadKind,
                          const std::wstring& language);

// "ZA" in "EU", and "ZBC": each subfolder of payload\region into a folder
// of the same name in the manual folder.
void UpdateSubfolders(CPagewellApp& app, const std::wstring& payloadKind, const std::wstring& versionFile,
                      const std::wstring& region);

// Copies every subfolder of regionFolder, held as region: each is listed
// through that handle, opened relative to it, never followed, and held while
// it is copied. Returns the result of the last CopyPdfFolder call, or 0 when
// it made none. Its caller has made the manual folder when it was missing
// and holds it as manual.
int CopySubfolders(const std::wstring& regionFolder, FileHandle& region, const std::wstring& pattern,
                   CPagewellApp& app, const FolderChain& manual, bool* routeIncomplete = nullptr);

}  // namespace pagewell
