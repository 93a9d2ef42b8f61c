// Runs Win32Platform against a real Windows (here: Wine): the platform
// contract's table (tests/contract), which pins the path and handle
// operations beside the sim, and what only Windows can show: the
// environment expansion, the registry view, the exact string table texts,
// the module path, and what differs for a 32-bit process on 64-bit Windows.
// run.sh runs it built for i686 (in WOW64) and for x86_64.
//
// PlatformCheck.exe                      the checks
// PlatformCheck.exe --module-path-length   exit code: length of ModulePath()
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "Check.h"
#include "PlatformContract.h"
#include "Win32Stage.h"
#include "discovery/SystemFolders.h"
#include "platform/win32/Win32Platform.h"
#include "res/WarningTexts.h"

namespace fs = std::filesystem;
using pagewell::Win32Platform;
using wincheck::Expect;
using wincheck::Printable;

namespace {

Win32Platform platform;

// The expansion's semantics are rows of the platform contract; here the
// system's own variable.
void CheckEnvironment() {
    wchar_t drive[MAX_PATH] = {};
    GetEnvironmentVariableW(L"SystemDrive", drive, MAX_PATH);
    std::wstring out = L"sentinel";
    const std::uint32_t count = platform.ExpandVariables(L"%SystemDrive%", out);
    Expect(count == wcslen(drive) + 1 && out == drive, "expand %SystemDrive%",
           "count " + std::to_string(count) + ", \"" + Printable(out.substr(0, 20)) + "\"");
}

// What a 32-bit process on 64-bit Windows (WOW64) sees differently from a
// 64-bit one, and what the program must find all the same: the native
// Program Files folder, and the registry view that the installer wrote.
void CheckProcessView() {
    const bool is32Bit = sizeof(void*) == 4;
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    Expect((wow64 != FALSE) == is32Bit,
           is32Bit ? "a 32-bit process runs in WOW64" : "a 64-bit process is native");

    std::uint16_t native = 0;
    Expect(platform.NativeArchitecture(native) && native == PROCESSOR_ARCHITECTURE_AMD64,
           "native architecture x64", "architecture " + std::to_string(native));
    const std::uint16_t own = platform.SystemArchitecture();
    Expect(own == (is32Bit ? PROCESSOR_ARCHITECTURE_INTEL : PROCESSOR_ARCHITECTURE_AMD64),
           is32Bit ? "architecture of the process x86" : "architecture of the process x64",
           "architecture " + std::to_string(own));

    wchar_t drive[MAX_PATH] = {};
    GetEnvironmentVariableW(L"SystemDrive", drive, MAX_PATH);
    const std::wstring native64 = std::wstring(drive) + L"\\Program Files";
    const struct {
        const char* name;
        std::wstring text, expanded;
    } folders[] = {
        {"%ProgramFiles% is this process's own program folder", L"%ProgramFiles%",
         is32Bit ? native64 + L" (x86)" : native64},
        {"%ProgramW6432% is the native program folder", L"%ProgramW6432%", native64},
        // The manual lies below the native folder, whatever the process.
        {"the Program Files base of the manual is the native one", L"", native64 + L"\\"},
    };
    for (const auto& f : folders) {
        std::wstring out;
        if (f.text.empty()) {
            out = pagewell::GetProgramFilesDir(platform);
        } else {
            platform.ExpandVariables(f.text, out);
        }
        Expect(out == f.expanded, f.name, "\"" + Printable(out) + "\"");
    }

    // A key written in the process's default view. The program reads the
    // 32-bit view, the 32-bit program's own: the x86_64 build, which reads
    // it too, does not see its own default view.
    const wchar_t* const ownKey = L"SOFTWARE\\Pagewell Check\\Own View";
    HKEY handle = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, ownKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr);
    RegCloseKey(handle);
    Expect((platform.OpenMachineKey(ownKey) != nullptr) == is32Bit,
           is32Bit ? "the key read is in this process's default view"
                   : "the key read is not in this process's default view");
    // The 32-bit view lies below Wow6432Node of the 64-bit one.
    HKEY redirected = nullptr;
    const LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Pagewell Check\\Own View",
                                      0, KEY_READ | KEY_WOW64_64KEY, &redirected);
    if (status == ERROR_SUCCESS) RegCloseKey(redirected);
    Expect((status == ERROR_SUCCESS) == is32Bit, is32Bit
                                                     ? "the default view is Wow6432Node of the 64-bit view"
                                                     : "the default view is not below Wow6432Node");
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, ownKey);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Pagewell Check");
}

void CheckRegistry() {
    const wchar_t* const viewKey = L"SOFTWARE\\Pagewell Check\\Shared Info";
    const wchar_t* const nativeKey = L"SOFTWARE\\Pagewell Check\\Native Only";
    const auto create = [](const wchar_t* key, REGSAM view) {
        HKEY handle = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &handle,
                        nullptr);
        return pagewell::win32::unique_hkey{handle};
    };
    {
        const auto key = create(viewKey, KEY_WOW64_32KEY);
        const DWORD location = 4316;
        RegSetValueExW(key.get(), L"dwLocation", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&location),
                       sizeof location);
        create(nativeKey, KEY_WOW64_64KEY);
    }

    // The values as read are rows of the platform contract; here the view.
    Expect(platform.OpenMachineKey(viewKey) != nullptr, "open the key of the 32-bit view");
    Expect(platform.OpenMachineKey(nativeKey) == nullptr, "a key of the 64-bit view only is not seen");

    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, viewKey, KEY_WOW64_32KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Pagewell Check", KEY_WOW64_32KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, nativeKey, KEY_WOW64_64KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Pagewell Check", KEY_WOW64_64KEY, 0);
}

void CheckTexts() {
    for (const pagewell::WarningText& entry : pagewell::kWarningTexts) {
        const std::wstring text = platform.LoadText(entry.stringId);
        Expect(text == entry.text, "text " + std::to_string(entry.stringId), "\"" + Printable(text) + "\"");
    }
    Expect(platform.LoadText(101).empty(), "no text 101");
}

// The module path at the edge of the 260-character buffer: a copy of this
// program at a path of 259 characters, the longest that Windows (and Wine)
// start a program from, reports all of it.
void CheckModulePath(const std::wstring& root) {
    const std::wstring self = platform.ModulePath();
    Expect(self.size() > 18 && self.substr(self.size() - 18) == L"\\PlatformCheck.exe" &&
               platform.FileExists(self),
           "module path names this program");

    std::wstring folder = root;
    while (folder.size() < 200) folder += L"a-rather-long-folder-name\\";
    folder += std::wstring(259 - folder.size() - 1 - 17, L'x') + L"\\";
    fs::create_directories(fs::path(folder));
    const std::wstring copy = folder + L"PlatformCheck.exe";
    CopyFileW(self.c_str(), copy.c_str(), FALSE);

    std::wstring commandLine = L"\"" + copy + L"\" --module-path-length";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    DWORD length = 0;
    if (CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &length);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    Expect(length == copy.size() && copy.size() == 259, "module path of 259 characters read whole",
           "child reported " + std::to_string(length));
}

// The platform contract's table (tests/contract), each row in a folder of
// its own. A row where Wine departs from Windows expects Wine's answer and
// says why; a row this system cannot set up is skipped, with the reason.
void CheckContract(const std::wstring& root) {
    // The rows' paths of 260+ characters go through "sub\\..\\" detours,
    // which Wine and long-path-aware Windows accept: only the platform
    // layer's own limit refuses them there.
    fs::create_directories(fs::path(root));
    std::wstring detour = root;
    while (detour.size() < 270) detour += L"sub\\..\\";
    if (GetFileAttributesW(detour.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::printf("NOTE this system refuses paths of 260+ characters itself: those rows prove less here\n");
    }
    const std::vector<pagewell::contract::Row>& rows = pagewell::contract::Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        pagewell::contract::Win32Stage stage(root + L"row" + std::to_wstring(i + 1) + L"\\");
        const pagewell::contract::Verdict verdict = pagewell::contract::RunRow(rows[i], stage);
        const std::string name = std::string("contract: ") + rows[i].name;
        if (verdict.kind == pagewell::contract::Verdict::Skip) {
            wincheck::Skip(name, verdict.detail);
            continue;
        }
        Expect(verdict.kind == pagewell::contract::Verdict::Pass, name, verdict.detail);
        for (const std::string& note : verdict.notes) std::printf("       as Wine does: %s\n", note.c_str());
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"--module-path-length") {
        return static_cast<int>(platform.ModulePath().size());
    }

    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root =
        std::wstring(temp) + L"pagewell-check-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    fs::create_directories(fs::path(root));

    CheckEnvironment();
    CheckProcessView();
    CheckRegistry();
    CheckTexts();
    CheckModulePath(root + L"long\\");
    CheckContract(root + L"contract\\");

    std::error_code ignored;
    fs::remove_all(fs::path(root), ignored);
    return wincheck::ExitCode();
}
