// How a package is laid out and which route reads which part of it: the
// names the program looks for and the rule between them, in one place for
// the run, the copy step and the package check.
#pragma once

#include <string>
#include <string_view>

#include "platform/Text.h"

namespace pagewell {

// The payload folders beside the executable; "ZA" wins when both exist.
inline constexpr const wchar_t* kPayloadZa = L"ZA";
inline constexpr const wchar_t* kPayloadZbc = L"ZBC";
// The region whose "ZA" payload holds subfolders, not language editions.
inline constexpr const wchar_t* kRegionEurope = L"EU";

// The files a route copies, and the folder pattern the copy searches with.
inline constexpr const wchar_t* kPdfPattern = L"*.pdf";
inline constexpr std::wstring_view kPdfSearch = L"\\*.pdf";
// A PDF by its own name: it ends in ".pdf", in any letter case. The search
// with kPdfPattern also finds names whose 8.3 short name ends so
// ("Guide.pdfx", "Setup.pdf~"); those are no PDFs and are never copied.
inline bool IsPdfName(std::wstring_view name) {
    return name.size() >= 4 && EqualsNoCase(name.substr(name.size() - 4), L".pdf");
}

// The version file each route folder holds.
inline constexpr const wchar_t* kPayloadVersionName = L"Version.txt";

// "ZBC" anywhere, and "ZA" in "EU": each subfolder of the region folder
// into a folder of its name in the manual. Otherwise, "ZA": the installed
// edition's folder into the manual folder itself. Payload kind and region
// compare as the program compares them, folding only A to Z.
inline bool TakesSubfolderRoute(std::wstring_view payloadKind, std::wstring_view region) {
    return EqualsNoCase(payloadKind, kPayloadZbc) ||
           (EqualsNoCase(payloadKind, kPayloadZa) && EqualsNoCase(region, kRegionEurope));
}

// The payload folder a route reads: module folder + kind + "\" + region,
// and on the per-language route + "\" + edition. Plain joins: an empty
// region leaves two backslashes in a row, and the path is opened and traced
// as it stands.
inline std::wstring RouteFolder(const std::wstring& moduleDir, const std::wstring& payloadKind,
                                const std::wstring& region, const std::wstring& edition = {}) {
    std::wstring folder = moduleDir + payloadKind + L"\\" + region;
    if (!edition.empty()) folder += L"\\" + edition;
    return folder;
}

}  // namespace pagewell
