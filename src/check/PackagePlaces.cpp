/*
 * Breaks package paths into names and judges an entry by them: which region, edition or layout
 * place they stand for, and whether the entry counts as present on the modeled computers. The
 * functions keep no state, and names are compared without regard to case.
 */
#include "check/PackagePlaces.h"

#include <algorithm>
#include <iterator>

#include "discovery/ManualLanguage.h"
#include "platform/FileRules.h"
#include "platform/Text.h"

namespace pagewell::check {

// Never returns an empty list: an empty path gives one empty name, and a trailing backslash adds
// one at the end.
std::vector<std::wstring> Split(const std::wstring& path) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find(L'\\', start)) != std::wstring::npos; start = slash + 1) {
        parts.push_back(path.substr(start, slash - start));
    }
    parts.push_back(path.substr(start));
    return parts;
}

std::wstring Join(const std::vector<std::wstring>& parts, std::size_t count) {
    std::wstring path;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) path += (i ? L"\\" : L"") + parts[i];
    return path;
}

std::optional<RegionValues> RegionNamed(std::wstring_view name) {
    for (const RegionValues& region : RegionRegistryValues()) {
        if (EqualsNoCase(name, region.code)) return region;
    }
    return std::nullopt;
}

// Returns the table's own spelling, whatever the case of name, or null when no edition matches.
const wchar_t* EditionNamed(std::wstring_view name) {
    const auto code = std::find_if(std::begin(kLanguageCodes), std::end(kLanguageCodes),
                                   [&](const wchar_t* edition) { return EqualsNoCase(name, edition); });
    return code == std::end(kLanguageCodes) ? nullptr : *code;
}

LayoutPlace PlaceOf(const std::vector<std::wstring>& names, std::wstring_view payload) {
    return PlaceInLayout(
        names, payload, [](std::wstring_view name) { return RegionNamed(name).has_value(); },
        [](std::wstring_view name) { return EditionNamed(name) != nullptr; });
}

// Reserved names are left out because UnderReservedName judges them by where they stand.
bool IsInvalidName(std::wstring_view name) {
    return !IsReservedName(name) && !WindowsKeepsName(name);
}

bool UnderReservedName(const std::vector<std::wstring>& parts, bool folder) {
    if (parts.size() < 2 || !(EqualsNoCase(parts[0], kPayloadZa) || EqualsNoCase(parts[0], kPayloadZbc)))
        return false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const bool own = i + 1 == parts.size();
        // A reserved name counts above the entry, but as the entry's own name only for a folder or
        // PDF: ZA\CON\a.txt is caught, a plain file ZA\CON is not.
        if (IsReservedName(parts[i]) && (!own || folder || IsPdfName(parts[i]))) return true;
    }
    return false;
}

bool OnTheComputers(const std::vector<std::wstring>& parts, bool folder) {
    return std::none_of(parts.begin(), parts.end(), IsInvalidName) && !UnderReservedName(parts, folder);
}

// The whole path is compared, so only a top-level entry matches; the pointer lasts only while
// package.entries is unchanged.
const PackageEntry* ProgramBeside(const Package& package) {
    const auto program = std::find_if(
        package.entries.begin(), package.entries.end(),
        [](const PackageEntry& entry) { return !entry.folder && EqualsNoCase(entry.path, kProgramName); });
    return program == package.entries.end() ? nullptr : &*program;
}

std::string StandIn(const PackageEntry& entry) {
    // Without a backslash rfind gives npos, and adding 1 wraps to 0, so the whole path is the
    // name.
    const bool pdf = IsPdfName(entry.path.substr(entry.path.rfind(L'\\') + 1));
    // Loading leaves a PDF's content empty, so its size stands in; PDFs of equal size give equal
    // text.
    return pdf ? "a PDF of " + std::to_string(entry.size) + " bytes" : entry.content;
}

}  // namespace pagewell::check
