// Reads the resources of a built Pagewell.exe (either architecture) as data
// and compares them with their sources: the string table with the texts
// that the compiler made of WarningTexts.inc, the version information and
// the manifest.
//
// ResourceCheck.exe <path of Pagewell.exe>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "Check.h"
#include "PagewellVersion.h"
#include "platform/win32/Win32Handles.h"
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

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::printf("usage: ResourceCheck.exe <Pagewell.exe>\n");
        return 2;
    }
    const pagewell::win32::unique_hmodule module{LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE)};
    Expect(module != nullptr, "load " + wincheck::Printable(argv[1]) + " as data");
    if (module) {
        CheckStringTable(module.get());
        CheckManifest(module.get());
    }
    CheckVersion(argv[1]);
    return wincheck::ExitCode();
}
