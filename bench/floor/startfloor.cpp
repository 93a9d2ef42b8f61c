// The floor of a run with no payload: a windowless program that reads the
// same registry key, imports the same Windows DLLs (kernel32, advapi32 and
// the C runtime) and carries the same manifest as Pagewell, and does nothing
// else. bench/run.sh refuses to compare when the imports differ.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenda Corporation\\Shared Info", 0,
                      KEY_READ | KEY_WOW64_32KEY, &key) == 0) {
        DWORD type = 0, data = 0, size = sizeof data;
        RegQueryValueExW(key, L"dwLocation", nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
        RegCloseKey(key);
    }
    return 0;
}
