// Runs Win32Platform against a real Windows (here: Wine) and checks each
// operation against what the update logic relies on: the 260-character
// limits, CFileFind's look-ahead, the status write that leaves times alone,
// the status of an entry with its link count, the raw first-line read, the
// registry view, the exact string table texts, and what differs for a
// 32-bit process on 64-bit Windows. run.sh runs it built for i686 (in
// WOW64) and for x86_64.
//
// PlatformCheck.exe                      the checks
// PlatformCheck.exe --module-path-length   exit code: length of ModulePath()
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Check.h"
#include "PlatformContract.h"
#include "Win32Stage.h"
#include "discovery/SystemFolders.h"
#include "platform/win32/Win32Handles.h"
#include "platform/win32/Win32Platform.h"
#include "res/WarningTexts.h"

namespace fs = std::filesystem;
using pagewell::FileStatus;
using pagewell::Win32Platform;
using wincheck::Expect;
using wincheck::Printable;

namespace {

Win32Platform platform;

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream(fs::path(path), std::ios::binary) << bytes;
}

// The same file or folder, reached through a path of at least 260
// characters: Wine and long-path-aware Windows accept such paths, so only
// the platform layer's own limit refuses them.
std::wstring LongPathTo(const std::wstring& folder, const std::wstring& name) {
    std::wstring path = folder;
    while (path.size() + name.size() < 270) path += L"sub\\..\\";
    return path + name;
}

pagewell::win32::unique_hfile HoldOpen(const std::wstring& path) {
    return pagewell::win32::unique_hfile{
        pagewell::win32::NullIfInvalid(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))};
}

void CheckStatus(const std::wstring& root) {
    WriteBytes(root + L"plain.pdf", "x");
    WriteBytes(root + L"locked.pdf", "x");
    WriteBytes(root + L"hidden.pdf", "x");
    SetFileAttributesW((root + L"hidden.pdf").c_str(),
                       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    const auto locked = HoldOpen(root + L"locked.pdf");
    if (GetFileAttributesW(LongPathTo(root, L"plain.pdf").c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::printf(
            "NOTE this system refuses paths of 260+ characters itself: those cases prove less here\n");
    }

    struct Case {
        const char* name;
        std::wstring path;
        bool found;
        std::uint8_t attribute;
    };
    const Case cases[] = {
        {"status of a new file: archive", root + L"plain.pdf", true, 0x20},
        {"status of a read-only hidden file", root + L"hidden.pdf", true, 0x23},
        {"status of a file held open", root + L"locked.pdf", true, 0x20},
        {"status of a folder", root + L"sub", true, 0x10},
        {"status of a missing file", root + L"missing.pdf", false, 0},
        {"status through a path of 260+ characters", LongPathTo(root, L"plain.pdf"), false, 0},
    };
    for (const Case& c : cases) {
        FileStatus status{0xFF};
        const bool found = platform.GetStatus(c.path, status);
        Expect(found == c.found && (!found || status.attribute == c.attribute), c.name,
               "found " + std::to_string(found) + ", byte " + std::to_string(status.attribute));
    }
}

// The status of the entry itself: the same attribute byte as the status
// read, the reparse tag and the number of names; it answers for a file that
// another program holds open without sharing, and refuses what the status
// read refuses. Wine makes hard links but no junctions, so tags stay 0 here.
void CheckLinkStatus(const std::wstring& root) {
    WriteBytes(root + L"single.pdf", "x");
    WriteBytes(root + L"linked.pdf", "x");
    WriteBytes(root + L"held.pdf", "x");
    SetFileAttributesW((root + L"linked.pdf").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    const bool hardLink =
        CreateHardLinkW((root + L"second name.pdf").c_str(), (root + L"linked.pdf").c_str(), nullptr);
    Expect(hardLink, "a hard link made", "error " + std::to_string(GetLastError()));
    const auto held = HoldOpen(root + L"held.pdf");

    struct Case {
        const char* name;
        std::wstring path;
        bool found;
        std::uint8_t attribute;
        std::uint32_t links;  // 0: not looked at (a folder)
    };
    const Case cases[] = {
        {"link status of a file with one name", root + L"single.pdf", true, 0x20, 1},
        {"link status of a hard-linked file", root + L"linked.pdf", true, 0x21, 2},
        {"link status of its second name", root + L"second name.pdf", true, 0x21, 2},
        {"link status of a file held open without sharing", root + L"held.pdf", true, 0x20, 1},
        {"link status of a folder", root + L"sub", true, 0x10, 0},
        {"link status of a folder with its backslash", root + L"sub\\", true, 0x10, 0},
        {"link status of a missing file", root + L"missing.pdf", false, 0, 0},
        {"link status through a path of 260+ characters", LongPathTo(root, L"single.pdf"), false, 0, 0},
    };
    for (const Case& c : cases) {
        FileStatus status{0xFF};
        status.reparseTag = 0xFFFFFFFF;
        const bool found = platform.GetLinkStatus(c.path, status);
        FileStatus plain{0xFF};
        const bool plainFound = platform.GetStatus(c.path, plain);
        const bool ok =
            found == c.found && (!found || (status.attribute == c.attribute && status.reparseTag == 0 &&
                                            (c.links == 0 || status.linkCount == c.links) && plainFound &&
                                            plain.attributeWord == status.attributeWord));
        Expect(ok, c.name,
               "found " + std::to_string(found) + ", byte " + std::to_string(status.attribute) + ", tag " +
                   std::to_string(status.reparseTag) + ", links " + std::to_string(status.linkCount));
    }
    SetFileAttributesW((root + L"linked.pdf").c_str(), FILE_ATTRIBUTE_NORMAL);
}

void CheckFind(const std::wstring& root) {
    const std::wstring folder = root + L"find\\";
    fs::create_directories(fs::path(folder + L"old.pdf"));
    for (const wchar_t* name : {L"a.pdf", L"b.pdf", L"c.txt"}) WriteBytes(folder + name, "x");

    struct Case {
        const char* name;
        std::wstring pattern;
        std::vector<std::wstring> entries;  // sorted; empty: nothing found
    };
    const Case cases[] = {
        {"find *.pdf: files and a folder", folder + L"*.pdf", {L"a.pdf", L"b.pdf", L"old.pdf"}},
        {"find one entry", folder + L"c.txt", {L"c.txt"}},
        {"find *.* with the dot entries",
         folder + L"*.*",
         {L".", L"..", L"a.pdf", L"b.pdf", L"c.txt", L"old.pdf"}},
        {"find no match", folder + L"*.doc", {}},
        {"find in a missing folder", root + L"missing\\*.pdf", {}},
        {"find with a doubled backslash", root + L"find\\\\c.txt", {L"c.txt"}},
        {"find with a pattern of 260+ characters", LongPathTo(folder, L"*.pdf"), {}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<pagewell::FileFind> find = platform.FindFiles(c.pattern);
        std::vector<std::wstring> names;
        std::string steps;  // what Next() said at each entry
        if (find) {
            bool more = true;
            while (more) {
                more = find->Next();
                names.push_back(find->Current().name);
                steps += more ? 'T' : 'F';
            }
        }
        // Next() is true at every entry but the last, as CFileFind's is.
        const std::string expectedSteps =
            c.entries.empty() ? "" : std::string(c.entries.size() - 1, 'T') + 'F';
        std::sort(names.begin(), names.end());
        Expect(names == c.entries && steps == expectedSteps && (find != nullptr) == !c.entries.empty(),
               c.name, std::to_string(names.size()) + " entries, steps " + steps);
    }

    std::unique_ptr<pagewell::FileFind> find = platform.FindFiles(folder + L"old.pdf");
    Expect(find && !find->Next() && (find->Current().attributes & FILE_ATTRIBUTE_DIRECTORY),
           "find reports the folder bit");
    find = platform.FindFiles(folder + L"a.pdf");
    Expect(find && !find->Next() && find->Current().reparseTag == 0, "find reports no tag on a plain file");
}

void CheckReadFileHead(const std::wstring& root) {
    struct Case {
        const char* name;
        std::string content;
        std::string head;
    };
    const Case cases[] = {
        {"head: up to and with the LF", "EN 1.0\r\nJ second\n", "EN 1.0\r\n"},
        {"head: 0x1A ends the file", std::string("EN\x1A") + "J\n", "EN\x1A"},
        {"head: no LF, all of it", "Version KR", "Version KR"},
        {"head: empty file", "", ""},
        {"head: zero bytes pass raw", std::string("J\0EN\n", 5), std::string("J\0EN\n", 5)},
        {"head: bytes above 0x7F pass raw",
         "\xEF\xBB\xBF"
         "EN\n",
         "\xEF\xBB\xBF"
         "EN\n"},
        {"head: a line longer than one read", std::string(3000, 'x') + "CS\nrest",
         std::string(3000, 'x') + "CS\n"},
    };
    for (const Case& c : cases) {
        const std::wstring path = root + L"head.txt";
        WriteBytes(path, c.content);
        std::string head = "untouched";
        const bool opened = platform.ReadFileHead(path, head);
        Expect(opened && head == c.head, c.name,
               "opened " + std::to_string(opened) + ", " + std::to_string(head.size()) + " bytes");
    }

    WriteBytes(root + L"held.txt", "EN\n");
    const auto held = HoldOpen(root + L"held.txt");
    WriteBytes(root + L"short.txt", "EN\n");
    const struct {
        const char* name;
        std::wstring path;
    } refusals[] = {
        {"head: missing file", root + L"missing.txt"},
        {"head: a folder", root + L"sub"},
        {"head: a file held open by another opener", root + L"held.txt"},
        {"head: a path of 260+ characters", LongPathTo(root, L"short.txt")},
    };
    for (const auto& r : refusals) {
        std::string head;
        Expect(!platform.ReadFileHead(r.path, head), r.name);
    }
}

void CheckFiles(const std::wstring& root) {
    WriteBytes(root + L"source.pdf", "new");
    const struct {
        const char* name;
        std::wstring path;
        bool exists;
    } exists[] = {
        {"exists: empty path", L"", false},
        {"exists: a file", root + L"source.pdf", true},
        {"exists: a folder with its backslash", root + L"sub\\", true},
        {"exists: a missing file", root + L"missing.pdf", false},
    };
    for (const auto& e : exists) Expect(platform.FileExists(e.path) == e.exists, e.name);

    const std::wstring tree = root + L"made";
    CreateDirectoryW(tree.c_str(), nullptr);
    SetFileAttributesW(tree.c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
    Expect(platform.GetAttributes(tree) == (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN),
           "folder attributes read");
    Expect(platform.GetAttributes(root + L"missing") == pagewell::kInvalidFileAttributes,
           "attributes of a missing file");
}

void CheckEnvironment() {
    const std::wstring value259(259, L'v');
    SetEnvironmentVariableW(L"PAGEWELL_CHECK_259", value259.c_str());
    SetEnvironmentVariableW(L"PAGEWELL_CHECK_260", (value259 + L'v').c_str());
    wchar_t drive[MAX_PATH] = {};
    GetEnvironmentVariableW(L"SystemDrive", drive, MAX_PATH);

    const struct {
        const char* name;
        std::wstring text;
        std::uint32_t count;
        std::wstring out;  // "sentinel" when it must stay as it was
    } cases[] = {
        {"expand %SystemDrive%", L"%SystemDrive%", static_cast<std::uint32_t>(wcslen(drive) + 1), drive},
        {"expand an undefined variable", L"%PAGEWELL_CHECK_UNSET%", 23, L"%PAGEWELL_CHECK_UNSET%"},
        {"expand to 259 characters", L"%PAGEWELL_CHECK_259%", 260, value259},
        {"expand to 260 characters: count only", L"%PAGEWELL_CHECK_260%", 261, L"sentinel"},
    };
    for (const auto& c : cases) {
        std::wstring out = L"sentinel";
        const std::uint32_t count = platform.ExpandVariables(c.text, out);
        Expect(count == c.count && out == c.out, c.name,
               "count " + std::to_string(count) + ", \"" + Printable(out.substr(0, 20)) + "\"");
    }
}

// What a 32-bit process on 64-bit Windows (WOW64) sees differently from a
// 64-bit one, and what the program must find all the same: the native
// Program Files folder, and the registry view that the installer wrote.
void CheckProcessView() {
    const bool is32Bit = sizeof(void*) == 4;
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    Expect((wow64 != FALSE) == is32Bit,
           is32Bit ? "a 32-bit process runs in WOW64" : "a 64-bit process is native");

    std::uint16_t native = 0;
    Expect(platform.NativeArchitecture(native) && native == PROCESSOR_ARCHITECTURE_AMD64,
           "native architecture x64", "architecture " + std::to_string(native));
    const std::uint16_t own = platform.SystemArchitecture();
    Expect(own == (is32Bit ? PROCESSOR_ARCHITECTURE_INTEL : PROCESSOR_ARCHITECTURE_AMD64),
           is32Bit ? "architecture of the process x86" : "architecture of the process x64",
           "architecture " + std::to_string(own));

    wchar_t drive[MAX_PATH] = {};
    GetEnvironmentVariableW(L"SystemDrive", drive, MAX_PATH);
    const std::wstring native64 = std::wstring(drive) + L"\\Program Files";
    const struct {
        const char* name;
        std::wstring text, expanded;
    } folders[] = {
        {"%ProgramFiles% is this process's own program folder", L"%ProgramFiles%",
         is32Bit ? native64 + L" (x86)" : native64},
        {"%ProgramW6432% is the native program folder", L"%ProgramW6432%", native64},
        // The manual lies below the native folder, whatever the process.
        {"the Program Files base of the manual is the native one", L"", native64 + L"\\"},
    };
    for (const auto& f : folders) {
        std::wstring out;
        if (f.text.empty()) {
            out = pagewell::GetProgramFilesDir(platform);
        } else {
            platform.ExpandVariables(f.text, out);
        }
        Expect(out == f.expanded, f.name, "\"" + Printable(out) + "\"");
    }

    // A key written in the process's default view. The program reads the
    // 32-bit view, the 32-bit program's own: the x86_64 build, which reads
    // it too, does not see its own default view.
    const wchar_t* const ownKey = L"SOFTWARE\\Pagewell Check\\Own View";
    HKEY handle = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, ownKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr);
    RegCloseKey(handle);
    Expect((platform.OpenMachineKey(ownKey) != nullptr) == is32Bit,
           is32Bit ? "the key read is in this process's default view"
                   : "the key read is not in this process's default view");
    // The 32-bit view lies below Wow6432Node of the 64-bit one.
    HKEY redirected = nullptr;
    const LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Pagewell Check\\Own View",
                                      0, KEY_READ | KEY_WOW64_64KEY, &redirected);
    if (status == ERROR_SUCCESS) RegCloseKey(redirected);
    Expect((status == ERROR_SUCCESS) == is32Bit, is32Bit
                                                     ? "the default view is Wow6432Node of the 64-bit view"
                                                     : "the default view is not below Wow6432Node");
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, ownKey);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Pagewell Check");
}

void CheckRegistry() {
    const wchar_t* const viewKey = L"SOFTWARE\\Pagewell Check\\Shared Info";
    const wchar_t* const nativeKey = L"SOFTWARE\\Pagewell Check\\Native Only";
    const auto create = [](const wchar_t* key, REGSAM view) {
        HKEY handle = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &handle,
                        nullptr);
        return pagewell::win32::unique_hkey{handle};
    };
    {
        const auto key = create(viewKey, KEY_WOW64_32KEY);
        const DWORD location = 4316;
        RegSetValueExW(key.get(), L"dwLocation", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&location),
                       sizeof location);
        const wchar_t text[] = L"4316";
        RegSetValueExW(key.get(), L"text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
        create(nativeKey, KEY_WOW64_64KEY);
    }

    std::unique_ptr<pagewell::RegistryKey> key = platform.OpenMachineKey(viewKey);
    Expect(key != nullptr, "open the key of the 32-bit view");
    if (key) {
        const struct {
            const char* name;
            const wchar_t* value;
            std::uint32_t status, type, size;
        } queries[] = {
            {"query a DWORD", L"dwLocation", 0, REG_DWORD, 4},
            {"query a longer value: 234 and the need", L"text", ERROR_MORE_DATA, REG_SZ, 10},
            {"query a missing value: 2", L"missing", ERROR_FILE_NOT_FOUND, 0, 4},
        };
        for (const auto& q : queries) {
            std::uint8_t data[4] = {};
            std::uint32_t type = 0, size = sizeof data;
            const std::uint32_t status = key->QueryValue(q.value, &type, data, &size);
            std::uint32_t word;
            std::memcpy(&word, data, sizeof word);
            Expect(status == q.status && type == q.type && size == q.size && (status != 0 || word == 4316),
                   q.name,
                   "status " + std::to_string(status) + ", type " + std::to_string(type) + ", size " +
                       std::to_string(size));
        }
    }
    Expect(platform.OpenMachineKey(nativeKey) == nullptr, "a key of the 64-bit view only is not seen");
    Expect(platform.OpenMachineKey(L"SOFTWARE\\Pagewell Check\\Missing") == nullptr, "open a missing key");

    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, viewKey, KEY_WOW64_32KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Pagewell Check", KEY_WOW64_32KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, nativeKey, KEY_WOW64_64KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Pagewell Check", KEY_WOW64_64KEY, 0);
}

void CheckTexts() {
    for (const pagewell::WarningText& entry : pagewell::kWarningTexts) {
        const std::wstring text = platform.LoadText(entry.stringId);
        Expect(text == entry.text, "text " + std::to_string(entry.stringId), "\"" + Printable(text) + "\"");
    }
    Expect(platform.LoadText(101).empty(), "no text 101");
}

// The module path at the edge of the 260-character buffer: a copy of this
// program at a path of 259 characters, the longest that Windows (and Wine)
// start a program from, reports all of it.
void CheckModulePath(const std::wstring& root) {
    const std::wstring self = platform.ModulePath();
    Expect(self.size() > 18 && self.substr(self.size() - 18) == L"\\PlatformCheck.exe" &&
               platform.FileExists(self),
           "module path names this program");

    std::wstring folder = root;
    while (folder.size() < 200) folder += L"a-rather-long-folder-name\\";
    folder += std::wstring(259 - folder.size() - 1 - 17, L'x') + L"\\";
    fs::create_directories(fs::path(folder));
    const std::wstring copy = folder + L"PlatformCheck.exe";
    CopyFileW(self.c_str(), copy.c_str(), FALSE);

    std::wstring commandLine = L"\"" + copy + L"\" --module-path-length";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    DWORD length = 0;
    if (CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &length);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    Expect(length == copy.size() && copy.size() == 259, "module path of 259 characters read whole",
           "child reported " + std::to_string(length));
}

// The platform contract's table (tests/contract), each row in a folder of
// its own. A row where Wine departs from Windows expects Wine's answer and
// says why; a row this system cannot set up is skipped, with the reason.
void CheckContract(const std::wstring& root) {
    const std::vector<pagewell::contract::Row>& rows = pagewell::contract::Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        pagewell::contract::Win32Stage stage(root + L"row" + std::to_wstring(i + 1) + L"\\");
        const pagewell::contract::Verdict verdict = pagewell::contract::RunRow(rows[i], stage);
        const std::string name = std::string("contract: ") + rows[i].name;
        if (verdict.kind == pagewell::contract::Verdict::Skip) {
            wincheck::Skip(name, verdict.detail);
            continue;
        }
        Expect(verdict.kind == pagewell::contract::Verdict::Pass, name, verdict.detail);
        for (const std::string& note : verdict.notes) std::printf("       as Wine does: %s\n", note.c_str());
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"--module-path-length") {
        return static_cast<int>(platform.ModulePath().size());
    }

    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root =
        std::wstring(temp) + L"pagewell-check-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    fs::create_directories(fs::path(root + L"sub"));

    CheckStatus(root);
    CheckLinkStatus(root);
    CheckFind(root);
    CheckReadFileHead(root);
    CheckFiles(root);
    CheckEnvironment();
    CheckProcessView();
    CheckRegistry();
    CheckTexts();
    CheckModulePath(root + L"long\\");
    CheckContract(root + L"contract\\");

    std::error_code ignored;
    fs::remove_all(fs::path(root), ignored);
    return wincheck::ExitCode();
}
