// The floor of a run with no payload: a windowless program that reads the
// same registry key, imports the same Windows DLLs and carries the same
// manifest as Pagewell, and does nothing else.
#include <windows.h>
// after windows.h, which they need
#include <commctrl.h>
#include <shlobj.h>
#include <shlwapi.h>

namespace {

// Imported, never called: loading these DLLs is part of every start.
const void* volatile kImports[] = {
    reinterpret_cast<const void*>(&PathFileExistsW),       // shlwapi
    reinterpret_cast<const void*>(&SHCreateDirectoryExW),  // shell32
    reinterpret_cast<const void*>(&MessageBoxW),           // user32
    reinterpret_cast<const void*>(&InitCommonControlsEx),  // comctl32
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenda Corporation\\Shared Info", 0,
                      KEY_READ | KEY_WOW64_32KEY, &key) == 0) {
        DWORD type = 0, data = 0, size = sizeof data;
        RegQueryValueExW(key, L"dwLocation", nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
        RegCloseKey(key);
    }
    return kImports[0] == nullptr;
}
