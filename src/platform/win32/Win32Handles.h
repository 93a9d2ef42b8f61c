// Owning types for the Win32 handles the program opens, and entry points
// looked up at run time. Nobody closes a handle by hand.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace pagewell::win32 {

template <auto Close>
struct CloseWith {
    template <typename Handle>
    void operator()(Handle handle) const noexcept {
        Close(handle);
    }
};

// Null means no handle: functions that report failure with
// INVALID_HANDLE_VALUE go through NullIfInvalid first. Handles from
// NtCreateFile are file handles too and close the same way.
using unique_hfile = std::unique_ptr<void, CloseWith<&CloseHandle>>;
using unique_hfind = std::unique_ptr<void, CloseWith<&FindClose>>;
using unique_hkey = std::unique_ptr<std::remove_pointer_t<HKEY>, CloseWith<&RegCloseKey>>;
using unique_hmodule = std::unique_ptr<std::remove_pointer_t<HMODULE>, CloseWith<&FreeLibrary>>;

inline HANDLE NullIfInvalid(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// An export of a module the process has loaded already (kernel32, ntdll),
// looked up by name: for kernel32 exports that older Windows versions lack,
// and for ntdll's, which are looked up rather than imported so that the
// import list stays KERNEL32, ADVAPI32 and msvcrt. Null when missing.
template <typename Function>
Function LoadedEntryPoint(const wchar_t* module, const char* name) {
    const FARPROC address = GetProcAddress(GetModuleHandleW(module), name);
    // Through void (*)(): the one function pointer type GCC lets any other
    // convert to without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

template <typename Function>
Function Kernel32EntryPoint(const char* name) {
    return LoadedEntryPoint<Function>(L"kernel32.dll", name);
}

template <typename Function>
Function NtdllEntryPoint(const char* name) {
    return LoadedEntryPoint<Function>(L"ntdll.dll", name);
}

}  // namespace pagewell::win32
