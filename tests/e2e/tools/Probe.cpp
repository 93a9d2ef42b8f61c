// Asks Windows (that is, Wine) what the test cannot see from Linux.
//
//   probe uilang                   GetUserDefaultUILanguage, in decimal
//   probe text <string-id> <out>   the warning text with that string id,
//                                  from the program's own text source, as UTF-8
//   probe attrib <path>...         each path's attribute word in hex, or "missing"
//   probe setattr <hex> <path>...  SetFileAttributesW on each path
//   probe list <pattern>           FindFirstFileW order of the matching names
//   probe copy <source> <target>   CopyFileW over the target: 0, or the error code
//   probe expand <text>            ExpandEnvironmentStringsW of the text, as UTF-8
//   probe free <folder>            GetDiskFreeSpaceExW's bytes free to the caller
#include <cstdio>
#include <cwchar>
#include <string>

#include "ToolSupport.h"
#include "res/WarningTexts.h"

namespace {

int PrintUiLanguage() {
    std::printf("%u\n", static_cast<unsigned>(GetUserDefaultUILanguage()));
    return 0;
}

int WriteText(const wchar_t* stringId, const std::wstring& out) {
    const unsigned long id = std::wcstoul(stringId, nullptr, 10);
    for (const pagewell::WarningText& entry : pagewell::kWarningTexts) {
        if (entry.stringId == id) return e2e::WriteBytes(out, e2e::ToUtf8(entry.text)) ? 0 : 1;
    }
    std::fprintf(stderr, "probe: no text with string id %lu\n", id);
    return 2;
}

int PrintAttributes(int count, wchar_t** paths) {
    for (int i = 0; i < count; ++i) {
        const DWORD attributes = GetFileAttributesW(paths[i]);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            std::printf("missing\n");
        } else {
            std::printf("0x%02lx\n", attributes);
        }
    }
    return 0;
}

int SetAttributes(const wchar_t* hex, int count, wchar_t** paths) {
    const DWORD attributes = std::wcstoul(hex, nullptr, 16);
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        if (!SetFileAttributesW(paths[i], attributes)) {
            std::fprintf(stderr, "probe: SetFileAttributesW failed on argument %d (error %lu)\n", i + 1,
                         GetLastError());
            failed = 1;
        }
    }
    return failed;
}

struct FindCloser {
    void operator()(HANDLE find) const { FindClose(find); }
};
using UniqueFind = std::unique_ptr<std::remove_pointer_t<HANDLE>, FindCloser>;

int ListNames(const wchar_t* pattern) {
    WIN32_FIND_DATAW data;
    const HANDLE first = FindFirstFileW(pattern, &data);
    if (first == INVALID_HANDLE_VALUE) return 0;
    const UniqueFind find(first);
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") std::printf("%s\n", e2e::ToUtf8(name).c_str());
    } while (FindNextFileW(find.get(), &data));
    return 0;
}

int CopyOver(const wchar_t* source, const wchar_t* target) {
    const DWORD error = CopyFileW(source, target, FALSE) ? 0 : GetLastError();
    std::printf("%lu\n", error);
    return 0;
}

int Expand(const wchar_t* text) {
    wchar_t expanded[32768] = {};
    if (ExpandEnvironmentStringsW(text, expanded, 32768) == 0) return 1;
    std::printf("%s\n", e2e::ToUtf8(expanded).c_str());
    return 0;
}

int PrintFree(const wchar_t* folder) {
    ULARGE_INTEGER caller{}, total{}, free{};
    if (!GetDiskFreeSpaceExW(folder, &caller, &total, &free)) return 1;
    std::printf("%llu\n", static_cast<unsigned long long>(caller.QuadPart));
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"uilang" && argc == 2) return PrintUiLanguage();
    if (command == L"text" && argc == 4) return WriteText(argv[2], argv[3]);
    if (command == L"attrib" && argc >= 3) return PrintAttributes(argc - 2, argv + 2);
    if (command == L"setattr" && argc >= 4) return SetAttributes(argv[2], argc - 3, argv + 3);
    if (command == L"list" && argc == 3) return ListNames(argv[2]);
    if (command == L"copy" && argc == 4) return CopyOver(argv[2], argv[3]);
    if (command == L"expand" && argc == 3) return Expand(argv[2]);
    if (command == L"free" && argc == 3) return PrintFree(argv[2]);
    std::fprintf(stderr,
                 "usage: probe uilang | text <id> <out> | attrib <path>... | setattr <hex> <path>... | "
                 "list <pattern> | copy <source> <target> | expand <text> | free <folder>\n");
    return 2;
}
