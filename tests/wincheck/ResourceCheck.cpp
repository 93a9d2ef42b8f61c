// Reads the resources of a built Pagewell.exe (either architecture) as data
// and compares them with their sources: the string table with the texts
// that the compiler made of WarningTexts.inc, the version information with
// the version and the maker's name of the build, the icon with the .ico it
// was made from, the manifest, and the seal as the platform reads it.
//
// ResourceCheck.exe <path of Pagewell.exe> <path of the .ico built into it>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Check.h"
#include "PagewellBranding.h"
#include "PagewellVersion.h"
#include "platform/win32/Win32Handles.h"
#include "platform/win32/Win32Platform.h"
#include "res/WarningTexts.h"

using wincheck::Expect;

namespace {

std::wstring LoadText(HMODULE module, UINT id) {
    const wchar_t* text = nullptr;
    const int length = LoadStringW(module, id, reinterpret_cast<wchar_t*>(&text), 0);
    return length > 0 ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
}

void CheckStringTable(HMODULE module) {
    for (const pagewell::WarningText& entry : pagewell::kWarningTexts) {
        const std::wstring text = LoadText(module, entry.stringId);
        Expect(text == entry.text, "string " + std::to_string(entry.stringId),
               "got \"" + wincheck::Printable(text) + "\"");
    }
    for (const UINT id : {101u, 115u}) {
        Expect(LoadText(module, id).empty(), "no string " + std::to_string(id));
    }

    // Code units written out here, independently of how any tool read the
    // UTF-8 of the .inc.
    struct Unit {
        UINT id;
        std::size_t position;
        wchar_t unit;
    };
    const Unit units[] = {
        {103, 36, 0x00FC},                     // ausgef_hrt
        {105, 4, 0x30D5},                      // the first katakana
        {109, 0, 0x041D},  {109, 50, 0x000A},  // the one line break, after "PDF."
        {109, 51, 0x0417}, {110, 15, 0xFF0C},  // full-width comma
        {112, 4, 0xD30C},  {114, 6, 0x017C},   // mo_na
    };
    for (const Unit& u : units) {
        const std::wstring text = LoadText(module, u.id);
        Expect(u.position < text.size() && text[u.position] == u.unit,
               "string " + std::to_string(u.id) + " unit " + std::to_string(u.position));
    }
    const std::wstring russian = LoadText(module, 109);
    Expect(russian.find(L'\r') == std::wstring::npos && russian.find(L'\n') == russian.rfind(L'\n'),
           "string 109 has one line feed and no carriage return");
}

std::wstring VersionString(const std::vector<char>& info, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return {};
    return static_cast<const wchar_t*>(value);
}

void CheckVersion(const wchar_t* path) {
    DWORD ignored = 0;
    std::vector<char> info(GetFileVersionInfoSizeW(path, &ignored));
    const bool read =
        !info.empty() && GetFileVersionInfoW(path, 0, static_cast<DWORD>(info.size()), info.data());
    Expect(read, "version information present");
    if (!read) return;

    void* value = nullptr;
    UINT length = 0;
    const bool fixed =
        VerQueryValueW(info.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO);
    const auto* fileInfo = static_cast<const VS_FIXEDFILEINFO*>(value);
    // The project version, major.minor.patch, and a fourth number 0.
    const DWORD high = (PAGEWELL_VERSION_MAJOR << 16) | PAGEWELL_VERSION_MINOR;
    const DWORD low = PAGEWELL_VERSION_PATCH << 16;
    const std::wstring text = wincheck::Widen(PAGEWELL_VERSION_TEXT);
    Expect(fixed && fileInfo->dwFileVersionMS == high && fileInfo->dwFileVersionLS == low &&
               fileInfo->dwProductVersionMS == high && fileInfo->dwProductVersionLS == low,
           std::string("file and product version ") + PAGEWELL_VERSION_TEXT);
    Expect(VersionString(info, L"ProductName") == L"Pagewell", "product name");
    Expect(VersionString(info, L"FileVersion") == text, "file version text",
           wincheck::Printable(VersionString(info, L"FileVersion")));
    Expect(VersionString(info, L"ProductVersion") == text, "product version text",
           wincheck::Printable(VersionString(info, L"ProductVersion")));
    Expect(!VersionString(info, L"FileDescription").empty(), "file description");
    Expect(VersionString(info, L"CompanyName") == PAGEWELL_COMPANY_NAME_TEXT, "company name",
           wincheck::Printable(VersionString(info, L"CompanyName")));
    Expect(VersionString(info, L"LegalCopyright") == PAGEWELL_COPYRIGHT_TEXT, "legal copyright",
           wincheck::Printable(VersionString(info, L"LegalCopyright")));
}

// A little-endian number of count bytes, as .ico files and resources hold them.
unsigned Little(const unsigned char* bytes, int count) {
    unsigned value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// The icon group 1, the one Explorer shows, against the .ico file: the same
// images in the same order, each as the file holds it. A group entry is the
// file's directory entry with the image's resource ID in place of its offset.
void CheckIcon(HMODULE module, const wchar_t* icoPath) {
    std::ifstream in(icoPath, std::ios::binary);
    const std::string ico{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto* file = reinterpret_cast<const unsigned char*>(ico.data());
    const bool readable = ico.size() >= 6 && Little(file, 2) == 0 && Little(file + 2, 2) == 1;
    Expect(readable, "read the icon file " + wincheck::Printable(icoPath));
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    Expect(resource != nullptr, "icon group 1");
    if (!readable || !resource) return;
    const auto* group = static_cast<const unsigned char*>(LockResource(LoadResource(module, resource)));
    const DWORD groupSize = SizeofResource(module, resource);
    const unsigned count = Little(file + 4, 2);
    Expect(groupSize == 6 + 14 * count && Little(group + 4, 2) == count,
           "icon group holds the file's " + std::to_string(count) + " images");
    if (groupSize != 6 + 14 * count || ico.size() < 6 + 16 * count) return;

    std::string sizes;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned char* entry = file + 6 + 16 * i;
        const unsigned char* member = group + 6 + 14 * i;
        const unsigned width = entry[0] == 0 ? 256 : entry[0];
        sizes += (sizes.empty() ? "" : " ") + std::to_string(width);
        const std::string name =
            "icon image " + std::to_string(i + 1) + " (" + std::to_string(width) + " px)";
        const unsigned length = Little(entry + 8, 4);
        const unsigned offset = Little(entry + 12, 4);
        Expect(std::memcmp(entry, member, 12) == 0, name + ": the group entry is the file's");
        const HRSRC image =
            FindResourceW(module, MAKEINTRESOURCEW(Little(member + 12, 2)), MAKEINTRESOURCEW(3));  // RT_ICON
        const bool same = image && offset + std::uint64_t{length} <= ico.size() &&
                          SizeofResource(module, image) == length &&
                          std::memcmp(LockResource(LoadResource(module, image)), file + offset, length) == 0;
        Expect(same, name + ": the file's image");
    }
    std::printf("     icon sizes: %s\n", sizes.c_str());
}

void CheckManifest(HMODULE module) {
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    Expect(resource != nullptr, "manifest resource 1");
    if (!resource) return;
    const char* data = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    const std::string manifest(data, SizeofResource(module, resource));
    const char* const parts[] = {
        "level=\"requireAdministrator\"",
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        ">true/pm<",
        ">PerMonitorV2<",
    };
    for (const char* part : parts)
        Expect(manifest.find(part) != std::string::npos, std::string("manifest: ") + part);
}

}  // namespace

// The seal as the platform reads it: none (1814) in the builds the tests
// make, which the reader does not take for a seal it cannot read; or, in a
// sealed build, the seal's text.
void CheckSeal(HMODULE module) {
    std::string bytes = "sentinel";
    const std::uint32_t error = pagewell::win32::ReadSealOf(module, bytes);
    const bool none = error == pagewell::kErrorResourceNotFound && bytes.empty();
    const bool sealed = error == 0 && bytes.rfind("pagewell-seal 1\n", 0) == 0;
    Expect(none || sealed, "no seal (1814), or a seal", "got " + std::to_string(error));
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::printf("usage: ResourceCheck.exe <Pagewell.exe> <its .ico>\n");
        return 2;
    }
    const pagewell::win32::unique_hmodule module{LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE)};
    Expect(module != nullptr, "load " + wincheck::Printable(argv[1]) + " as data");
    if (module) {
        CheckStringTable(module.get());
        CheckManifest(module.get());
        CheckIcon(module.get(), argv[2]);
        CheckSeal(module.get());
    }
    CheckVersion(argv[1]);
    return wincheck::ExitCode();
}
