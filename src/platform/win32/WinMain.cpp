// The program's entry point: the one application object and its start-up.
#include <windows.h>

#include "app/PagewellApp.h"
#include "platform/win32/Win32Handles.h"
#include "platform/win32/Win32Platform.h"

namespace {

pagewell::Win32Platform thePlatform;
pagewell::CPagewellApp theApp(thePlatform);

// The package folder is whatever the user unpacked, so a DLL lying there
// must never be loaded in place of a system one. Windows 7 without
// KB2533623 lacks the call; it then keeps its default search order.
void LoadDllsFromSystem32Only() {
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    if (const auto setDefaultDllDirectories =
            pagewell::win32::Kernel32EntryPoint<SetDefaultDllDirectoriesFunction>(
                "SetDefaultDllDirectories")) {
        setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    LoadDllsFromSystem32Only();
    // The common controls are set up by the warning box itself, the only
    // window the program ever shows.

    try {
        theApp.Run();
    } catch (...) {
        // Whatever happened, the process ends with exit code 0.
    }
    return 0;
}
