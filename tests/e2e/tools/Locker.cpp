// Holds a file open with share mode 0, as a PDF reader that keeps the
// manual open does, so that copying over it fails with a sharing violation.
// Other holders on request: read access sharing read, write and delete (an
// indexer), read access sharing read only, or attributes only sharing
// everything (a virus scanner's look). With "mutex", <file> is the name of
// a mutex that it makes with the default security and owns, as a user who
// squats Pagewell's run lock would.
//
//   locker <file> <ready-flag> <release-flag> [<delay-ms> [none|read-all|read-read|attributes|mutex]]
//
// Creates <ready-flag> once the file is held, then holds it until
// <release-flag> exists and <delay-ms> more have passed. A test expresses
// "released during the retries" by letting the box clicker create the
// release flag when it presses OK, and "locked for the whole run" by
// creating it itself after Pagewell has exited.
#include <cstdio>
#include <cwchar>

#include "ToolSupport.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr,
                     "usage: locker <file> <ready-flag> <release-flag> [<delay-ms> "
                     "[none|read-all|read-read|attributes|mutex]]\n");
        return 2;
    }
    const std::wstring file = argv[1], readyFlag = argv[2], releaseFlag = argv[3];
    const DWORD delayMs = argc >= 5 ? static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)) : 0;
    const std::wstring mode = argc == 6 ? argv[5] : L"none";
    constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    DWORD access = GENERIC_READ, share = 0;
    if (mode == L"read-all") {
        share = shareAll;
    } else if (mode == L"read-read") {
        share = FILE_SHARE_READ;
    } else if (mode == L"attributes") {
        access = FILE_READ_ATTRIBUTES;
        share = shareAll;
    } else if (mode == L"mutex") {
        access = 0;
    } else if (mode != L"none") {
        std::fprintf(stderr, "locker: unknown holder %ls\n", mode.c_str());
        return 2;
    }

    const e2e::UniqueHandle held =
        mode == L"mutex" ? e2e::UniqueHandle(CreateMutexW(nullptr, TRUE, file.c_str()))
                         : e2e::FileHandle(CreateFileW(file.c_str(), access, share, nullptr, OPEN_EXISTING,
                                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held) {
        std::fprintf(stderr, "locker: cannot hold %ls (error %lu)\n", file.c_str(), GetLastError());
        return 2;
    }
    if (!e2e::WriteBytes(readyFlag, "")) {
        std::fprintf(stderr, "locker: cannot create the ready flag (error %lu)\n", GetLastError());
        return 2;
    }
    if (!e2e::WaitForFile(releaseFlag, e2e::kSafetyTimeoutMs)) {
        std::fprintf(stderr, "locker: never told to release\n");
        return 3;
    }
    Sleep(delayMs);
    return 0;
}
