// The floor of a route: the same files copied by CopyFileW alone, with no
// attribute handling, no checks and no registry.
//
//   copyloop <source folder> <target folder>
//       copies source\*.pdf into target\ (the per-language route)
//   copyloop /s <region folder> <target folder>
//       copies region\<sub>\*.pdf into target\<sub>\ for every subfolder
//       (the subfolder route; the target subfolders exist already)
//   copyloop /r <source folder> <target folder>
//       the per-language route over read-only targets, as the program must
//       treat them: each target's attribute word read, the read-only bit
//       cleared, the copy made, the word restored
#include <windows.h>

#include <string>

namespace {

bool IsFolder(const WIN32_FIND_DATAW& entry) {
    return entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
}

bool IsDotEntry(const WIN32_FIND_DATAW& entry) {
    return !wcscmp(entry.cFileName, L".") || !wcscmp(entry.cFileName, L"..");
}

template <typename Visit>
void ForEach(const std::wstring& pattern, Visit visit) {
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do visit(entry);
    while (FindNextFileW(find, &entry));
    FindClose(find);
}

void CopyFolder(const std::wstring& source, const std::wstring& target) {
    ForEach(source + L"\\*.pdf", [&](const WIN32_FIND_DATAW& entry) {
        if (IsFolder(entry)) return;
        CopyFileW((source + L"\\" + entry.cFileName).c_str(), (target + L"\\" + entry.cFileName).c_str(),
                  FALSE);
    });
}

void CopyFolderReadOnly(const std::wstring& source, const std::wstring& target) {
    ForEach(source + L"\\*.pdf", [&](const WIN32_FIND_DATAW& entry) {
        if (IsFolder(entry)) return;
        const std::wstring to = target + L"\\" + entry.cFileName;
        const DWORD word = GetFileAttributesW(to.c_str());
        const bool readOnly = word != INVALID_FILE_ATTRIBUTES && (word & FILE_ATTRIBUTE_READONLY);
        if (readOnly) SetFileAttributesW(to.c_str(), word & ~FILE_ATTRIBUTE_READONLY);
        CopyFileW((source + L"\\" + entry.cFileName).c_str(), to.c_str(), FALSE);
        if (readOnly) SetFileAttributesW(to.c_str(), word);
    });
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3) {
        CopyFolder(argv[1], argv[2]);
    } else if (argc == 4 && !wcscmp(argv[1], L"/r")) {
        CopyFolderReadOnly(argv[2], argv[3]);
    } else if (argc == 4 && !wcscmp(argv[1], L"/s")) {
        const std::wstring region = argv[2], target = argv[3];
        ForEach(region + L"\\*.*", [&](const WIN32_FIND_DATAW& entry) {
            if (IsFolder(entry) && !IsDotEntry(entry)) {
                CopyFolder(region + L"\\" + entry.cFileName, target + L"\\" + entry.cFileName);
            }
        });
    } else {
        return 2;
    }
    return 0;
}
