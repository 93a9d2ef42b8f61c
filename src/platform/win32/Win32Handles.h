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

// An export of kernel32 that older Windows versions lack; null when missing.
template <typename Function>
Function Kernel32EntryPoint(const char* name) {
    const FARPROC address = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name);
    // Through void (*)(): the one function pointer type GCC lets any other
    // convert to without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

// An export of ntdll, which is mapped into every process before the program
// starts: looked up rather than imported, so that the import list stays
// KERNEL32, ADVAPI32 and msvcrt. Null when missing.
template <typename Function>
Function NtdllEntryPoint(const char* name) {
    const FARPROC address = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name);
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

}  // namespace pagewell::win32
