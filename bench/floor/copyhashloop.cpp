// The floor of a sealed route: each file copied by CopyFileW, then the copy
// read back whole and hashed with SHA-256 by CNG (the file read twice), with
// no comparison, no attribute handling and no registry.
//
//   copyhashloop <source folder> <target folder>
//       copies source\*.pdf into target\ and hashes every copy
//   copyhashloop /h <file>
//       hashes one file in a loop of 16 passes and prints its MB/s (the
//       throughput of the system's SHA-256 on a buffer in memory)
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

BCRYPT_ALG_HANDLE Sha256() {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return nullptr;
    return algorithm;
}

bool ReadWhole(const std::wstring& path, std::vector<unsigned char>& bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(file, &size) != 0;
    DWORD got = 0;
    if (ok) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        ok =
            bytes.empty() || (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
                              got == bytes.size());
    }
    CloseHandle(file);
    return ok;
}

bool Hash(BCRYPT_ALG_HANDLE algorithm, const std::vector<unsigned char>& bytes, unsigned char (&digest)[32]) {
    return BCryptHash(algorithm, nullptr, 0, const_cast<PUCHAR>(bytes.data()),
                      static_cast<ULONG>(bytes.size()), digest, sizeof digest) >= 0;
}

int CopyAndHash(BCRYPT_ALG_HANDLE algorithm, const std::wstring& source, const std::wstring& target) {
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW((source + L"\\*.pdf").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return 1;
    std::vector<unsigned char> bytes;
    unsigned char digest[32];
    int failed = 0;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::wstring to = target + L"\\" + entry.cFileName;
        if (!CopyFileW((source + L"\\" + entry.cFileName).c_str(), to.c_str(), FALSE) ||
            !ReadWhole(to, bytes) || !Hash(algorithm, bytes, digest))
            failed = 1;
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return failed;
}

int Throughput(BCRYPT_ALG_HANDLE algorithm, const std::wstring& path) {
    std::vector<unsigned char> bytes;
    if (!ReadWhole(path, bytes) || bytes.empty()) return 1;
    unsigned char digest[32];
    const int passes = 16;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int i = 0; i < passes; ++i)
        if (!Hash(algorithm, bytes, digest)) return 1;
    QueryPerformanceCounter(&end);
    const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
    std::printf("%.1f MB/s\n", static_cast<double>(bytes.size()) * passes / seconds / 1e6);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const BCRYPT_ALG_HANDLE algorithm = Sha256();
    if (!algorithm) return 1;
    int status = 2;
    if (argc == 3 && wcscmp(argv[1], L"/h")) {
        status = CopyAndHash(algorithm, argv[1], argv[2]);
    } else if (argc == 3) {
        status = Throughput(algorithm, argv[2]);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return status;
}
