// How a package is laid out and which route reads which part of it: the
// names the program looks for and the rule between them, in one place for
// the run, the copy step and the package check.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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
// The pattern of a search by path for every entry of a folder.
inline constexpr std::wstring_view kEverySearch = L"\\*.*";
// A PDF by its own name: it ends in ".pdf", in any letter case. The search
// with kPdfPattern also finds names whose 8.3 short name ends so
// ("Guide.pdfx", "Setup.pdf~"); those are no PDFs and are never copied.
inline bool IsPdfName(std::wstring_view name) {
    return name.size() >= 4 && EqualsNoCase(name.substr(name.size() - 4), L".pdf");
}

// The version file each route folder holds.
inline constexpr const wchar_t* kPayloadVersionName = L"Version.txt";

// The program, beside the payload folders.
inline constexpr const wchar_t* kProgramName = L"Pagewell.exe";

// A name that Windows takes for a device: CON, PRN, AUX, NUL, COM1 to COM9
// and LPT1 to LPT9, the last two also with the superscript digits 1 to 3,
// in any letter case. Windows drops the name's trailing dots and spaces,
// looks only at what comes before the first dot (any extension), and drops
// the spaces at the end of that: "con", "NUL.txt", "AUX.", "COM1 .pdf" and
// "lpt\u00B9.x" all name a device, which no path opens as a file.
inline bool IsReservedName(std::wstring_view name) {
    const std::size_t kept = name.find_last_not_of(L". ");
    name = name.substr(0, kept == std::wstring_view::npos ? 0 : kept + 1);
    name = name.substr(0, name.find(L'.'));
    const std::size_t base = name.find_last_not_of(L' ');
    name = name.substr(0, base == std::wstring_view::npos ? 0 : base + 1);
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL"}) {
        if (EqualsNoCase(name, device)) return true;
    }
    if (name.size() != 4) return false;
    const wchar_t digit = name[3];
    const bool isDigit =
        (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
    return isDigit && (EqualsNoCase(name.substr(0, 3), L"COM") || EqualsNoCase(name.substr(0, 3), L"LPT"));
}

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

// The payload's nesting below the package folder: the payload folder, its
// region folders, in each the folders whose PDFs a route copies (the
// edition's on the per-language route, every subfolder on the subfolder
// route), and the PDFs in those. A route reads nothing loose on the way
// down and nothing deeper.
enum class LayoutPart {
    Outside,         // beside the payload: the program reads nothing there
    PassedOver,      // "ZBC" beside "ZA": the program reads only "ZA"
    Payload,         // the payload folder
    UnknownRegion,   // a folder in it that names no region
    Region,          // a region folder
    UnknownEdition,  // on the per-language route, a folder that names no edition
    PdfFolder,       // a folder whose PDFs a route copies
    BelowPdfFolder,  // a folder nested below one, which no route reads
};

// Where a folder lies: its part, and how many of its leading names name that
// part (the folder itself, or the outermost folder that leaves the layout).
struct LayoutPlace {
    LayoutPart part = LayoutPart::Outside;
    std::size_t names = 0;
    std::wstring_view region;     // the region folder's name, at and below it
    bool subfolderRoute = false;  // at and below a region folder: the route that reads it
};

// The place of a folder by its names below the package folder. isRegion and
// isEdition tell the names of regions and editions, as the program compares
// them. Outside and PassedOver are decided by the first name alone.
template <typename IsRegion, typename IsEdition>
LayoutPlace PlaceInLayout(const std::vector<std::wstring>& names, std::wstring_view payloadKind,
                          IsRegion isRegion, IsEdition isEdition) {
    if (names.empty() || !EqualsNoCase(names[0], payloadKind)) {
        if (names.empty() || !EqualsNoCase(payloadKind, kPayloadZa) || !EqualsNoCase(names[0], kPayloadZbc))
            return {LayoutPart::Outside, 0, {}, false};
        return {LayoutPart::PassedOver, 1, {}, false};
    }
    if (names.size() == 1) return {LayoutPart::Payload, 1, {}, false};
    const std::wstring_view region = names[1];
    if (!isRegion(region)) return {LayoutPart::UnknownRegion, 2, {}, false};
    const bool subfolders = TakesSubfolderRoute(payloadKind, region);
    if (names.size() == 2) return {LayoutPart::Region, 2, region, subfolders};
    if (!subfolders && !isEdition(names[2])) return {LayoutPart::UnknownEdition, 3, region, false};
    if (names.size() == 3) return {LayoutPart::PdfFolder, 3, region, subfolders};
    return {LayoutPart::BelowPdfFolder, 4, region, subfolders};
}

}  // namespace pagewell
