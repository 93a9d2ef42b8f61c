#include "platform/win32/Win32Platform.h"

// windows.h first: the other Windows headers build on it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <iterator>
#include <string_view>
#include <utility>

#include "platform/win32/Win32Handles.h"

namespace pagewell {
namespace {

using win32::unique_hfile;
using win32::unique_hfind;
using win32::unique_hkey;

// Only kernel32 and advapi32 are loaded with the program. shell32 (to make a
// folder), user32 and comctl32 (for the warning box) serve few runs, and
// loading them at start costs every run about 60 ms and 10 MB under Wine;
// shlwapi's PathFileExistsW is replaced by the few lines it consists of.
// All three are known DLLs or, for comctl32, redirected by the manifest, so
// their names never find a file in the package folder. Null when missing.
template <typename Function>
Function SystemEntryPoint(const wchar_t* dll, const char* name) {
    // Loaded once, for the rest of the process: the entry points are kept.
    const HMODULE module = LoadLibraryW(dll);
    if (!module) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

FindData ToFindData(const WIN32_FIND_DATAW& data) {
    // The enumeration carries a reparse point's tag at no extra cost.
    const bool reparse = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    return {data.cFileName, data.dwFileAttributes,
            reparse ? static_cast<std::uint32_t>(data.dwReserved0) : 0};
}

// CFileFind's way of stepping: one entry of look-ahead, so that Next() can
// say whether the entry it makes current is the last.
class Win32FileFind final : public FileFind {
public:
    Win32FileFind(unique_hfind handle, const WIN32_FIND_DATAW& first)
        : m_handle(std::move(handle)), m_next(ToFindData(first)) {}

    bool Next() override {
        m_current = std::move(m_next);
        WIN32_FIND_DATAW data;
        if (!FindNextFileW(m_handle.get(), &data)) return false;
        m_next = ToFindData(data);
        return true;
    }
    const FindData& Current() const override { return m_current; }

private:
    unique_hfind m_handle;
    FindData m_current;
    FindData m_next;
};

class Win32RegistryKey final : public RegistryKey {
public:
    explicit Win32RegistryKey(unique_hkey key) : m_key(std::move(key)) {}

    std::uint32_t QueryValue(const std::wstring& name, std::uint32_t* type, std::uint8_t* data,
                             std::uint32_t* size) override {
        // DWORD is unsigned long here; the words pass through unchanged
        // where Windows leaves them alone.
        DWORD valueType = *type;
        DWORD valueSize = *size;
        const LSTATUS status =
            RegQueryValueExW(m_key.get(), name.c_str(), nullptr, &valueType, data, &valueSize);
        *type = valueType;
        *size = valueSize;
        return static_cast<std::uint32_t>(status);
    }

private:
    unique_hkey m_key;
};

}  // namespace

std::wstring Win32Platform::ModulePath() {
    // A path that fills the buffer may have been cut short: grow until one
    // fits. No Windows path is longer than 32767 characters.
    for (std::size_t size = MAX_PATH; size <= 2 * 32768; size *= 2) {
        std::wstring path(size, L'\0');
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(size));
        if (length < size) {
            path.resize(length);
            return path;
        }
    }
    return {};
}

bool Win32Platform::FileExists(const std::wstring& path) {
    if (path.empty()) return false;
    // What PathFileExistsW does: no "insert a disk" box for an empty drive.
    const UINT errorMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    SetErrorMode(errorMode);
    return attributes != INVALID_FILE_ATTRIBUTES;
}

void Win32Platform::CreateFolderTree(const std::wstring& path) {
    using CreateFunction = int(WINAPI*)(HWND, PCWSTR, const SECURITY_ATTRIBUTES*);
    static const auto create = SystemEntryPoint<CreateFunction>(L"shell32.dll", "SHCreateDirectoryExW");
    if (create) create(nullptr, path.c_str(), nullptr);
}

std::uint32_t Win32Platform::GetAttributes(const std::wstring& path) {
    return GetFileAttributesW(path.c_str());
}

void Win32Platform::SetAttributes(const std::wstring& path, std::uint32_t attributes) {
    SetFileAttributesW(path.c_str(), attributes);
}

std::uint32_t Win32Platform::CopyOver(const std::wstring& source, const std::wstring& target) {
    return CopyFileW(source.c_str(), target.c_str(), FALSE) ? 0 : GetLastError();
}

bool Win32Platform::GetStatus(const std::wstring& path, FileStatus& status) {
    // CFile's limit, kept also where Windows would take a longer path.
    if (path.size() >= kMaxPath) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    status.attribute = static_cast<std::uint8_t>(attributes & 0x7F);
    status.attributeWord = attributes;
    return true;
}

bool Win32Platform::GetLinkStatus(const std::wstring& path, FileStatus& status) {
    if (path.size() >= kMaxPath) return false;
    // Attributes only, every sharing mode: no other opener's lock refuses
    // it. Folders open too (backup semantics), and a link opens as itself.
    const unique_hfile entry{win32::NullIfInvalid(CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr))};
    if (!entry) return false;
    // Not GetFileInformationByHandle: it also asks for the volume, which
    // costs Wine a round trip to its mount manager, some 1 ms a file.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
        !GetFileInformationByHandleEx(entry.get(), FileStandardInfo, &standard, sizeof standard)) {
        return false;
    }
    status.attribute = static_cast<std::uint8_t>(tag.FileAttributes & 0x7F);
    status.attributeWord = tag.FileAttributes;
    status.reparseTag = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? tag.ReparseTag : 0;
    status.linkCount = standard.NumberOfLinks;
    return true;
}

void Win32Platform::SetStatus(const std::wstring& path, const FileStatus& status) {
    // Refused as the status read refuses it. Where long paths work (Wine),
    // a clear would otherwise reach a file whose byte was never read, and
    // nothing would put it back.
    if (path.size() >= kMaxPath) throw FileException{ERROR_FILENAME_EXCED_RANGE};
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw FileException{GetLastError()};
    if (status.attribute != attributes && !SetFileAttributesW(path.c_str(), status.attribute)) {
        throw FileException{GetLastError()};
    }
}

std::unique_ptr<FileFind> Win32Platform::FindFiles(const std::wstring& pattern) {
    // Refused here rather than left to FindFirstFileW, which accepts longer
    // patterns where long paths are enabled.
    if (pattern.size() >= kMaxPath) return nullptr;
    WIN32_FIND_DATAW first;
    unique_hfind handle{win32::NullIfInvalid(FindFirstFileW(pattern.c_str(), &first))};
    if (!handle) return nullptr;
    return std::make_unique<Win32FileFind>(std::move(handle), first);
}

bool Win32Platform::ReadFileHead(const std::wstring& path, std::string& bytes) {
    if (path.size() >= kMaxPath) return false;
    // A folder cannot be opened this way, as the line reader's open fails.
    const unique_hfile file{win32::NullIfInvalid(
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))};
    if (!file) return false;

    bytes.clear();
    char chunk[512];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), chunk, sizeof chunk, &read, nullptr)) throw FileException{GetLastError()};
        if (read == 0) return true;
        const std::string_view data(chunk, read);
        const std::size_t stop = data.find_first_of("\n\x1A");
        if (stop != std::string_view::npos) {
            bytes.append(data.substr(0, stop + 1));
            return true;
        }
        bytes.append(data);
    }
}

std::uint32_t Win32Platform::ExpandVariables(const std::wstring& text, std::wstring& out) {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD count =
        ExpandEnvironmentStringsW(text.c_str(), buffer, static_cast<DWORD>(std::size(buffer)));
    // Beyond the buffer the expansion is incomplete and means nothing.
    if (count >= 1 && count <= std::size(buffer)) out = buffer;
    return count;
}

bool Win32Platform::NativeArchitecture(std::uint16_t& processorArchitecture) {
    const auto getNativeSystemInfo =
        win32::Kernel32EntryPoint<void(WINAPI*)(SYSTEM_INFO*)>("GetNativeSystemInfo");
    if (!getNativeSystemInfo) return false;
    SYSTEM_INFO info{};
    getNativeSystemInfo(&info);
    processorArchitecture = info.wProcessorArchitecture;
    return true;
}

std::uint16_t Win32Platform::SystemArchitecture() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.wProcessorArchitecture;
}

std::unique_ptr<RegistryKey> Win32Platform::OpenMachineKey(const std::wstring& subKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key) !=
        ERROR_SUCCESS) {
        return nullptr;
    }
    return std::make_unique<Win32RegistryKey>(unique_hkey{key});
}

std::uint16_t Win32Platform::UserUILanguage() {
    return GetUserDefaultUILanguage();
}

std::wstring Win32Platform::LoadText(std::uint32_t id) {
    using LoadStringFunction = int(WINAPI*)(HINSTANCE, UINT, LPWSTR, int);
    static const auto loadString = SystemEntryPoint<LoadStringFunction>(L"user32.dll", "LoadStringW");
    if (!loadString) return {};
    // With no buffer, LoadStringW points into the resource and reports the
    // exact length: no text is cut to a buffer's size.
    const wchar_t* text = nullptr;
    const int length = loadString(GetModuleHandleW(nullptr), id, reinterpret_cast<wchar_t*>(&text), 0);
    return length > 0 ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
}

void Win32Platform::ShowMessage(const std::wstring& text, const std::wstring& title, std::uint32_t style) {
    // Themed controls for the warning box (the manifest asks for version 6).
    using InitFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    static const bool controlsReady = [] {
        const auto init = SystemEntryPoint<InitFunction>(L"comctl32.dll", "InitCommonControlsEx");
        const INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
        return init && init(&controls);
    }();
    static_cast<void>(controlsReady);

    using MessageBoxFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    static const auto messageBox = SystemEntryPoint<MessageBoxFunction>(L"user32.dll", "MessageBoxW");
    if (messageBox) messageBox(nullptr, text.c_str(), title.c_str(), style);
}

void Win32Platform::Wait(std::uint32_t milliseconds) {
    Sleep(milliseconds);
}

void Win32Platform::Trace(const std::wstring& line) {
    // Without a debugger attached this costs a few microseconds and writes
    // nothing anywhere.
    OutputDebugStringW((L"Pagewell: " + line + L"\n").c_str());
}

}  // namespace pagewell
