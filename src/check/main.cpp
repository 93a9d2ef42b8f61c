// pagewell-check [--json] [--layout-only] PACKAGE_FOLDER: what Pagewell would do with a
// package, and what in it no run would use.
#include <cstdio>
#include <vector>

#include "check/CheckReport.h"

#ifdef _WIN32
#include <windows.h>

namespace {

// A console shows UTF-16 through WriteConsoleW whatever its code page; a
// pipe or a file gets the UTF-8 bytes.
void Write(DWORD which, FILE* stream, const std::string& utf8) {
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        const int length =
            MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::filesystem::path> arguments(argv + 1, argv + argc);
    std::string out, err;
    const int code = pagewell::check::RunCheck(arguments, out, err);
    Write(STD_OUTPUT_HANDLE, stdout, out);
    Write(STD_ERROR_HANDLE, stderr, err);
    return code;
}

#else

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> arguments(argv + 1, argv + argc);
    std::string out, err;
    const int code = pagewell::check::RunCheck(arguments, out, err);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    return code;
}

#endif
