#include "Win32Stage.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace pagewell::contract {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool RunsOnWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    const win32::unique_hfile file{win32::NullIfInvalid(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr))};
    DWORD written = 0;
    if (file && !bytes.empty())
        WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Whether this process can open a read-only file for writing.
bool WritesReadOnly(const std::wstring& folder) {
    const std::wstring probe = folder + L"read-only probe";
    WriteFileBytes(probe, "x");
    SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_READONLY);
    const bool writes =
        win32::unique_hfile{win32::NullIfInvalid(CreateFileW(probe.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                                             OPEN_EXISTING, 0, nullptr))} != nullptr;
    SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(probe.c_str());
    return writes;
}

}  // namespace

Win32Stage::Win32Stage(std::wstring root) : m_root(std::move(root)) {
    fs::create_directories(fs::path(m_root));
}

Win32Stage::~Win32Stage() {
    m_held.clear();
    for (const std::wstring& key : m_keys)
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_32KEY, 0);
    for (const std::wstring& name : m_variables) SetEnvironmentVariableW(name.c_str(), nullptr);
    // Read-only entries first made writable, as Windows deletes none.
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(m_root), error)) {
        SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(fs::path(m_root), error);
}

std::uint32_t Win32Stage::Quirks() const {
    static const std::uint32_t quirks =
        (RunsOnWine() ? kWine : 0) | (WritesReadOnly(m_root) ? kReadOnlyIgnored : 0);
    return quirks;
}

void Win32Stage::MakeFolder(const std::wstring& path) {
    std::error_code error;
    fs::create_directories(fs::path(path), error);
}

void Win32Stage::MakeFile(const std::wstring& path, const std::string& bytes, std::uint32_t attributes) {
    std::error_code error;
    fs::create_directories(fs::path(path).parent_path(), error);
    WriteFileBytes(path, bytes);
    SetFileAttributesW(path.c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
}

void Win32Stage::SetAttributes(const std::wstring& path, std::uint32_t attributes) {
    SetFileAttributesW(path.c_str(), attributes);
}

void Win32Stage::MakeHardLink(const std::wstring& path, const std::wstring& existing) {
    CreateHardLinkW(path.c_str(), existing.c_str(), nullptr);
}

std::string Win32Stage::MakeJunction(const std::wstring&, const std::wstring&) {
    return "this stage makes no junctions (Wine 8 cannot make them): the row runs on the sim only";
}

std::string Win32Stage::MakeFileSymlink(const std::wstring&, const std::wstring&) {
    return "this stage makes no symbolic links (Wine 8 does not report them as reparse points): the row runs "
           "on "
           "the sim only";
}

std::string Win32Stage::Hold(const std::wstring& path, Share share) {
    constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    DWORD access = GENERIC_READ | GENERIC_WRITE, sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    switch (share) {
        case Share::None:
            sharing = 0;
            break;
        case Share::ReadWrite:
            break;
        case Share::ReadSharingAll:
            access = GENERIC_READ;
            sharing = shareAll;
            break;
        case Share::ReadSharingRead:
            access = GENERIC_READ;
            sharing = FILE_SHARE_READ;
            break;
        case Share::AttributesOnly:
            access = FILE_READ_ATTRIBUTES;
            sharing = shareAll;
            break;
    }
    win32::unique_hfile held{
        win32::NullIfInvalid(CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING, 0, nullptr))};
    if (!held) return "could not hold the file open: error " + std::to_string(GetLastError());
    m_held.push_back(std::move(held));
    return {};
}

std::uint32_t Win32Stage::Move(const std::wstring& from, const std::wstring& to) {
    return MoveFileW(from.c_str(), to.c_str()) ? 0 : GetLastError();
}

void Win32Stage::SetRegistryValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t type,
                                  const std::string& bytes) {
    HKEY made = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                        nullptr, &made, nullptr) != ERROR_SUCCESS) {
        return;
    }
    const win32::unique_hkey key{made};
    RegSetValueExW(key.get(), name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                   static_cast<DWORD>(bytes.size()));
    m_keys.push_back(subKey);
}

void Win32Stage::SetVariable(const std::wstring& name, const std::wstring& value) {
    SetEnvironmentVariableW(name.c_str(), value.c_str());
    m_variables.push_back(name);
}

bool Win32Stage::Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Win32Stage::Content(const std::wstring& path) {
    const win32::unique_hfile file{win32::NullIfInvalid(
        CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr))};
    std::string bytes;
    char chunk[65536];
    DWORD read = 0;
    while (file && ReadFile(file.get(), chunk, sizeof chunk, &read, nullptr) && read > 0)
        bytes.append(chunk, read);
    return bytes;
}

std::uint32_t Win32Stage::Attributes(const std::wstring& path) {
    return GetFileAttributesW(path.c_str());
}

}  // namespace pagewell::contract
