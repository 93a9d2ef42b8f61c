#include "platform/win32/Win32Platform.h"

// windows.h first: the other Windows headers build on it.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <commctrl.h>
#include <winternl.h>
// clang-format on

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/FileRules.h"
#include "platform/win32/Win32Handles.h"

namespace pagewell {

// The shared rules are Windows' own.
static_assert(kErrorInvalidHandle == ERROR_INVALID_HANDLE && kErrorNotSameDevice == ERROR_NOT_SAME_DEVICE &&
              kErrorInvalidName == ERROR_INVALID_NAME && kErrorDirNotEmpty == ERROR_DIR_NOT_EMPTY &&
              kErrorBadPathname == ERROR_BAD_PATHNAME &&
              kErrorCantResolveFilename == ERROR_CANT_RESOLVE_FILENAME);
static_assert(kReparseTagMountPoint == IO_REPARSE_TAG_MOUNT_POINT &&
              kReparseTagSymlink == IO_REPARSE_TAG_SYMLINK && kReparseTagDedup == IO_REPARSE_TAG_DEDUP &&
              kReparseTagCloud == IO_REPARSE_TAG_CLOUD);

namespace {

using win32::unique_hfile;
using win32::unique_hfind;
using win32::unique_hkey;

// Only kernel32 and advapi32 are loaded with the program. user32 and comctl32
// (for the warning box) serve few runs, and loading them at start costs every
// run about 60 ms and 10 MB under Wine. Both are known DLLs or, for comctl32,
// redirected by the manifest, so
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

// --- The NT file API ---------------------------------------------------------
// winternl.h declares most of it; these three it lacks.
using NtReadFileFunction = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID,
                                            ULONG, PLARGE_INTEGER, PULONG);
using NtWriteFileFunction = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK,
                                             const void*, ULONG, PLARGE_INTEGER, PULONG);
using NtFlushBuffersFileFunction = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK);
using NtQueryDirectoryFileFunction = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID,
                                                      PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS,
                                                      BOOLEAN, PUNICODE_STRING, BOOLEAN);

// ntstatus.h clashes with windows.h; the codes read here.
constexpr NTSTATUS kStatusEndOfFile = static_cast<NTSTATUS>(0xC0000011);
constexpr NTSTATUS kStatusAccessDenied = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000F);

// Looked up in ntdll once (see NtdllEntryPoint for why not imported). They
// exist on every Windows NT; a missing one fails each call with 127.
struct NtApi {
    decltype(&::NtCreateFile) createFile = win32::NtdllEntryPoint<decltype(createFile)>("NtCreateFile");
    decltype(&::NtQueryInformationFile) queryInformation =
        win32::NtdllEntryPoint<decltype(queryInformation)>("NtQueryInformationFile");
    decltype(&::NtSetInformationFile) setInformation =
        win32::NtdllEntryPoint<decltype(setInformation)>("NtSetInformationFile");
    NtReadFileFunction readFile = win32::NtdllEntryPoint<NtReadFileFunction>("NtReadFile");
    NtWriteFileFunction writeFile = win32::NtdllEntryPoint<NtWriteFileFunction>("NtWriteFile");
    NtFlushBuffersFileFunction flush =
        win32::NtdllEntryPoint<NtFlushBuffersFileFunction>("NtFlushBuffersFile");
    decltype(&::RtlNtStatusToDosError) toDosError =
        win32::NtdllEntryPoint<decltype(toDosError)>("RtlNtStatusToDosError");
    NtQueryDirectoryFileFunction queryDirectory =
        win32::NtdllEntryPoint<NtQueryDirectoryFileFunction>("NtQueryDirectoryFile");

    bool Complete() const {
        return createFile && queryInformation && setInformation && readFile && writeFile && flush &&
               toDosError && queryDirectory;
    }
};

const NtApi* Nt() {
    static const NtApi api;
    static const bool complete = api.Complete();
    return complete ? &api : nullptr;
}

std::uint32_t ToError(const NtApi& nt, NTSTATUS status) {
    return NT_SUCCESS(status) ? 0 : static_cast<std::uint32_t>(nt.toDosError(status));
}

class Win32FileHandle final : public FileHandle {
public:
    explicit Win32FileHandle(unique_hfile handle) : m_handle(std::move(handle)) {}
    HANDLE Get() const { return m_handle.get(); }

private:
    unique_hfile m_handle;
};

HANDLE Native(FileHandle& handle) {
    return static_cast<Win32FileHandle&>(handle).Get();
}

struct OpenFlags {
    ACCESS_MASK access;
    ULONG share;
    ULONG disposition;
    ULONG options;
};

// NtCreateFile's arguments for a mode's row of kOpenModes (OpenModes.h
// says why each is so). SYNCHRONIZE everywhere: synchronous I/O waits on
// the handle.
OpenFlags FlagsFor(OpenMode mode) {
    const OpenModeRights& row = RightsOf(mode);
    struct Native {
        std::uint32_t right;
        ACCESS_MASK access;
    };
    static constexpr Native kRights[] = {
        {kRightList, FILE_LIST_DIRECTORY | FILE_TRAVERSE},
        {kRightReadData, FILE_READ_DATA},
        // Writing, extending, truncating and the flush.
        {kRightWriteData, FILE_WRITE_DATA},
        {kRightDelete, DELETE},
        {kRightReadAttributes, FILE_READ_ATTRIBUTES},
        {kRightWriteAttributes, FILE_WRITE_ATTRIBUTES},
    };
    OpenFlags flags{SYNCHRONIZE, 0, static_cast<ULONG>(row.create ? FILE_CREATE : FILE_OPEN), 0};
    for (const Native& native : kRights)
        if (row.rights & native.right) flags.access |= native.access;
    if (row.share & kShareRead) flags.share |= FILE_SHARE_READ;
    if (row.share & kShareWrite) flags.share |= FILE_SHARE_WRITE;
    if (row.share & kShareDelete) flags.share |= FILE_SHARE_DELETE;
    if (row.kind == OpenKind::Folder) flags.options = FILE_DIRECTORY_FILE;
    if (row.kind == OpenKind::File) flags.options = FILE_NON_DIRECTORY_FILE;
    return flags;
}

// name relative to root (null: name is an NT path). The last name is never
// followed (FILE_OPEN_REPARSE_POINT); names compare without regard to case,
// as every Win32 open compares them.
std::uint32_t OpenNt(HANDLE root, std::wstring_view name, OpenMode mode, Handle& out) {
    const NtApi* nt = Nt();
    if (!nt) return ERROR_PROC_NOT_FOUND;
    const std::size_t bytes = name.size() * sizeof(wchar_t);
    if (bytes > 0xFFFE) return ERROR_FILENAME_EXCED_RANGE;
    UNICODE_STRING text{static_cast<USHORT>(bytes), static_cast<USHORT>(bytes),
                        const_cast<PWSTR>(name.data())};
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.RootDirectory = root;
    attributes.ObjectName = &text;
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    OpenFlags flags = FlagsFor(mode);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const auto open = [&] {
        return nt->createFile(&handle, flags.access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                              flags.share, flags.disposition,
                              flags.options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr,
                              0);
    };
    NTSTATUS status = open();
    // Wine asks the Unix write permission for FILE_WRITE_ATTRIBUTES, which
    // an unprivileged Wine's read-only file lacks: the very open that is to
    // clear the bit is refused. Wine sets basic information through any
    // handle (its own SetFileAttributesW opens with SYNCHRONIZE only), so
    // the open is tried again without the right. On Windows the read-only
    // bit never refuses this right; a refusal there comes from the file's
    // security, and setting the word through the second handle is refused
    // just the same.
    if (status == kStatusAccessDenied && (flags.access & FILE_WRITE_ATTRIBUTES) &&
        (mode == OpenMode::Attributes || mode == OpenMode::Remove)) {
        flags.access &= ~static_cast<ACCESS_MASK>(FILE_WRITE_ATTRIBUTES);
        io = {};
        status = open();
    }
    if (!NT_SUCCESS(status)) return ToError(*nt, status);
    out = std::make_unique<Win32FileHandle>(unique_hfile{handle});
    return 0;
}

template <typename Information>
NTSTATUS QueryFile(const NtApi& nt, HANDLE handle, Information& information, FILE_INFORMATION_CLASS type) {
    IO_STATUS_BLOCK io{};
    return nt.queryInformation(handle, &io, &information, sizeof information, type);
}

template <typename Information>
NTSTATUS SetFile(const NtApi& nt, HANDLE handle, Information& information, ULONG size,
                 FILE_INFORMATION_CLASS type) {
    IO_STATUS_BLOCK io{};
    return nt.setInformation(handle, &io, &information, size, type);
}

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

bool Win32Platform::GetStatus(const std::wstring& path, FileStatus& status) {
    // CFile's limit, kept also where Windows would take a longer path.
    if (PastPathLimit(path.size())) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    status.attributeWord = attributes;
    return true;
}

bool Win32Platform::GetLinkStatus(const std::wstring& path, FileStatus& status) {
    if (PastPathLimit(path.size())) return false;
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
    status.attributeWord = tag.FileAttributes;
    status.reparseTag = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? tag.ReparseTag : 0;
    status.linkCount = standard.NumberOfLinks;
    return true;
}

std::unique_ptr<FileFind> Win32Platform::FindFiles(const std::wstring& pattern) {
    // Refused here rather than left to FindFirstFileW, which accepts longer
    // patterns where long paths are enabled.
    if (PastPathLimit(pattern.size())) return nullptr;
    WIN32_FIND_DATAW first;
    unique_hfind handle{win32::NullIfInvalid(FindFirstFileW(pattern.c_str(), &first))};
    if (!handle) return nullptr;
    return std::make_unique<Win32FileFind>(std::move(handle), first);
}

std::uint32_t Win32Platform::ReadFileHead(const std::wstring& path,
                                          const std::function<bool(std::string_view)>& take) {
    if (PastPathLimit(path.size())) return ERROR_PATH_NOT_FOUND;
    // A folder cannot be opened this way (5), as the line reader's open fails.
    const unique_hfile file{win32::NullIfInvalid(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr))};
    if (!file) return GetLastError();
    // One buffer for the whole file, however long its first line.
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr))
            throw FileException{GetLastError()};
        if (read == 0 || !take(std::string_view(chunk.data(), read))) return 0;
    }
}

std::uint32_t Win32Platform::OpenPath(const std::wstring& path, OpenMode mode, Handle& out) {
    // Only absolute paths: a drive path, or a share as \\server\share\...
    // Nothing is taken relative to the current directory.
    std::wstring ntPath;
    if (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) {
        ntPath = L"\\??\\" + path;
    } else if (path.size() > 2 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' &&
               path[2] != L'.') {
        ntPath = L"\\??\\UNC\\" + path.substr(2);
    } else {
        return kErrorBadPathname;  // as the simulated machine answers
    }
    // The Win32 calls take '/' for '\' and one separator for a run of them
    // (D:\pkg\ZBC\\Guide); the NT API takes neither.
    std::wstring single;
    for (wchar_t c : ntPath) {
        if (c == L'/') c = L'\\';
        if (c == L'\\' && single.size() > 4 && single.back() == L'\\') continue;
        single.push_back(c);
    }
    return OpenNt(nullptr, single, mode, out);
}

std::uint32_t Win32Platform::OpenIn(FileHandle& folder, const std::wstring& name, OpenMode mode,
                                    Handle& out) {
    if (!IsOneName(name)) return kErrorInvalidName;
    return OpenNt(Native(folder), name, mode, out);
}

std::uint32_t Win32Platform::Query(FileHandle& handle, FileInfo& info) {
    const NtApi* nt = Nt();
    if (!nt) return ERROR_PROC_NOT_FOUND;
    // Each a query on the open file (an fstat under Wine). Not
    // GetFileInformationByHandle: it also asks for the volume, which costs
    // Wine a round trip to its mount manager.
    FILE_BASIC_INFORMATION basic{};
    FILE_STANDARD_INFORMATION standard{};
    FILE_INTERNAL_INFORMATION internal{};
    NTSTATUS status = QueryFile(*nt, Native(handle), basic, FileBasicInformation);
    if (NT_SUCCESS(status)) status = QueryFile(*nt, Native(handle), standard, FileStandardInformation);
    if (NT_SUCCESS(status)) status = QueryFile(*nt, Native(handle), internal, FileInternalInformation);
    // The tag only where there is one: a query less for every plain entry.
    FILE_ATTRIBUTE_TAG_INFORMATION tag{basic.FileAttributes, 0};
    if (NT_SUCCESS(status) && (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        status = QueryFile(*nt, Native(handle), tag, FileAttributeTagInformation);
    }
    if (!NT_SUCCESS(status)) return ToError(*nt, status);
    info.attributeWord = tag.FileAttributes;
    info.reparseTag = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? tag.ReparseTag : 0;
    info.linkCount = standard.NumberOfLinks;
    // A folder's end of file is the file system's business, not a size.
    const bool folder = standard.Directory || (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    info.size = folder ? 0 : static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    info.writeTime = static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart);
    info.fileId = static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
    return 0;
}

std::uint32_t Win32Platform::SetBasic(FileHandle& handle, std::uint32_t attributes, std::uint64_t writeTime) {
    const NtApi* nt = Nt();
    if (!nt) return ERROR_PROC_NOT_FOUND;
    // Zero leaves a field as it is, FILE_ATTRIBUTE_NORMAL clears the word:
    // the NT call's own rules, which are the interface's.
    FILE_BASIC_INFORMATION basic{};
    basic.FileAttributes = attributes;
    basic.LastWriteTime.QuadPart = static_cast<LONGLONG>(writeTime);
    return ToError(*nt, SetFile(*nt, Native(handle), basic, sizeof basic, FileBasicInformation));
}

std::uint32_t Win32Platform::CopyContent(FileHandle& from, FileHandle& to) {
    return Copy(from, to, nullptr);
}

std::uint32_t Win32Platform::CopyContentHashed(FileHandle& from, FileHandle& to, Sha256& hash) {
    return Copy(from, to, &hash);
}

std::uint32_t Win32Platform::Copy(FileHandle& from, FileHandle& to, Sha256* hash) {
    const NtApi* nt = Nt();
    if (!nt) return ERROR_PROC_NOT_FOUND;
    // 64 KiB, the chunk CopyFileW itself moves: every page of the buffer
    // counts in the peak memory once a large file passed through it. A
    // 256 KiB chunk measured no faster under Wine (0.78x against 0.80x the
    // bare copy loop, within the scatter) and took the peak past 8 MiB.
    // Static (.bss): no file size, no allocation, its pages touched only
    // once a copy runs.
    static std::byte buffer[64 * 1024];
    LARGE_INTEGER offset{};
    for (;;) {
        IO_STATUS_BLOCK io{};
        // At explicit offsets: wherever the handles' positions are.
        NTSTATUS status = nt->readFile(Native(from), nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                                       &offset, nullptr);
        if (status == kStatusEndOfFile) break;
        if (!NT_SUCCESS(status)) return ToError(*nt, status);
        const ULONG read = static_cast<ULONG>(io.Information);
        if (read == 0) break;
        // Hashed from the buffer that is then written: one read of the file.
        if (hash) {
            if (const std::uint32_t error = hash->Add(buffer, read)) return error;
        }
        for (ULONG written = 0; written < read;) {
            LARGE_INTEGER at{};
            at.QuadPart = offset.QuadPart + written;
            io = {};
            status = nt->writeFile(Native(to), nullptr, nullptr, nullptr, &io, buffer + written,
                                   read - written, &at, nullptr);
            if (!NT_SUCCESS(status)) return ToError(*nt, status);
            if (io.Information == 0) return ERROR_WRITE_FAULT;
            written += static_cast<ULONG>(io.Information);
        }
        offset.QuadPart += read;
    }
    // What was longer before ends here; a shorter file grew by the writes.
    // Only then: a new file ends where the writes did, and under Wine the
    // query is a local fstat where the cut is a server round trip.
    FILE_STANDARD_INFORMATION standard{};
    NTSTATUS status = QueryFile(*nt, Native(to), standard, FileStandardInformation);
    if (!NT_SUCCESS(status)) return ToError(*nt, status);
    if (standard.EndOfFile.QuadPart == offset.QuadPart) return 0;
    FILE_END_OF_FILE_INFORMATION end{offset};
    return ToError(*nt, SetFile(*nt, Native(to), end, sizeof end, FileEndOfFileInformation));
}

std::uint32_t Win32Platform::Flush(FileHandle& handle) {
    const NtApi* nt = Nt();
    if (!nt) return ERROR_PROC_NOT_FOUND;
    IO_STATUS_BLOCK io{};
    return ToError(*nt, nt->flush(Native(handle), &io));
}

namespace {

// The rename through file to name inside folder, as NtSetInformationFile
// takes it: the record's first field is ReplaceIfExists for
// FileRenameInformation and the flags word for FileRenameInformationEx.
std::uint32_t RenameThrough(const NtApi& nt, FileHandle& file, FileHandle& folder, const std::wstring& name,
                            ULONG flags, FILE_INFORMATION_CLASS type, NTSTATUS& status) {
    if (!IsOneName(name)) return kErrorInvalidName;
    // The name follows the record's fixed part; one name of NTFS's 255
    // characters fits with room to spare.
    constexpr std::size_t kRoom = kMaxPath;
    if (name.size() > kRoom) return ERROR_FILENAME_EXCED_RANGE;
    alignas(FILE_RENAME_INFORMATION)
        std::byte record[sizeof(FILE_RENAME_INFORMATION) + kRoom * sizeof(wchar_t)]{};
    auto& rename = *reinterpret_cast<FILE_RENAME_INFORMATION*>(record);
    std::memcpy(record, &flags, sizeof flags);
    rename.RootDirectory = Native(folder);
    rename.FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    std::memcpy(record + offsetof(FILE_RENAME_INFORMATION, FileName), name.data(), rename.FileNameLength);
    const ULONG size =
        static_cast<ULONG>(offsetof(FILE_RENAME_INFORMATION, FileName) + rename.FileNameLength);
    status = SetFile(nt, Native(file), rename, size, type);
    return ToError(nt, status);
}

// What Windows before 10 1809, a file system without the operation (FAT,
// network shares) and Wine 8 answer for an information class they lack.
bool NotOffered(NTSTATUS status) {
    constexpr NTSTATUS kNotImplemented = static_cast<NTSTATUS>(0xC0000002);
    constexpr NTSTATUS kInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003);
    constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
    constexpr NTSTATUS kInvalidDeviceRequest = static_cast<NTSTATUS>(0xC0000010);
    constexpr NTSTATUS kNotSupported = static_cast<NTSTATUS>(0xC00000BB);
    return status == kNotImplemented || status == kInvalidInfoClass || status == kInvalidParameter ||
           status == kInvalidDeviceRequest || status == kNotSupported;
}

}  // namespace

std::uint32_t Win32Platform::RenameOver(FileHandle& file, FileHandle& folder, const std::wstring& name) {
    const NtApi* nt = Nt();
    if (!nt) return ERROR_PROC_NOT_FOUND;
    NTSTATUS status = 0;
    // ReplaceIfExists TRUE.
    return RenameThrough(*nt, file, folder, name, 1, FileRenameInformation, status);
}

std::uint32_t Win32Platform::Delete(FileHandle& handle) {
    const NtApi* nt = Nt();
    if (!nt) return ERROR_PROC_NOT_FOUND;
    FILE_DISPOSITION_INFORMATION disposition{TRUE};
    return ToError(*nt,
                   SetFile(*nt, Native(handle), disposition, sizeof disposition, FileDispositionInformation));
}

std::uint32_t Win32Platform::ListIn(FileHandle& folder, const std::wstring& pattern,
                                    std::vector<FindData>& entries) {
    entries.clear();
    const NtApi* nt = Nt();
    if (!nt) return ERROR_PROC_NOT_FOUND;
    const std::size_t bytes = pattern.size() * sizeof(wchar_t);
    if (pattern.empty() || bytes > 0xFFFE) return kErrorInvalidName;
    UNICODE_STRING mask{static_cast<USHORT>(bytes), static_cast<USHORT>(bytes),
                        const_cast<PWSTR>(pattern.data())};
    // The file system matches the mask, short names included, as FindFirstFileW
    // would have it match; only the mask given with the first call counts.
    // The full record carries a reparse point's tag (in EaSize) at no cost.
    alignas(FILE_FULL_DIR_INFORMATION) static std::byte buffer[16 * 1024];
    for (bool first = true;; first = false) {
        IO_STATUS_BLOCK io{};
        const NTSTATUS status =
            nt->queryDirectory(Native(folder), nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                               FileFullDirectoryInformation, FALSE, first ? &mask : nullptr, first);
        if (status == kStatusNoMoreFiles || (first && status == kStatusNoSuchFile)) return 0;
        if (!NT_SUCCESS(status)) {
            entries.clear();
            return ToError(*nt, status);
        }
        for (std::size_t at = 0;;) {
            const auto& record = *reinterpret_cast<const FILE_FULL_DIR_INFORMATION*>(buffer + at);
            const std::wstring_view name(record.FileName, record.FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                const bool reparse = record.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
                entries.push_back({std::wstring(name), record.FileAttributes, reparse ? record.EaSize : 0});
            }
            if (record.NextEntryOffset == 0) break;
            at += record.NextEntryOffset;
        }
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

std::uint32_t Win32Platform::ReadSeal(std::string& bytes) {
    return win32::ReadSealOf(GetModuleHandleW(nullptr), bytes);
}

std::uint32_t win32::ReadSealOf(void* handle, std::string& bytes) {
    bytes.clear();
    const auto module = static_cast<HMODULE>(handle);
    const HRSRC found = FindResourceW(module, kSealResourceName, MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (!found) {
        const DWORD error = GetLastError();
        // No resource of the name, or none of the type at all: no seal.
        if (error == ERROR_RESOURCE_NAME_NOT_FOUND || error == ERROR_RESOURCE_TYPE_NOT_FOUND ||
            error == ERROR_RESOURCE_DATA_NOT_FOUND)
            return kErrorResourceNotFound;
        return error ? error : ERROR_INVALID_DATA;
    }
    const DWORD size = SizeofResource(module, found);
    const HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    // A seal that is there but cannot be read is not the absence of one.
    if (!data) return ERROR_INVALID_DATA;
    bytes.assign(static_cast<const char*>(data), size);
    return 0;
}

std::uint32_t Win32Platform::StartSha256(std::unique_ptr<Sha256>& out) {
    return NewSha256(out);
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

// --- Scratch names, the replacing rename, one run ----------------------------

std::uint64_t Win32Platform::ScratchNumber() {
    // RtlGenRandom, advapi32's SystemFunction036: advapi32 is loaded with
    // the program. Without it a counter mixed with the clock stays unique
    // within the process, if not hard to guess.
    using GenRandomFunction = BOOLEAN(WINAPI*)(PVOID, ULONG);
    static const auto genRandom =
        win32::LoadedEntryPoint<GenRandomFunction>(L"advapi32.dll", "SystemFunction036");
    static std::uint32_t count = 0;
    std::uint32_t low = 0;
    if (!genRandom || !genRandom(&low, sizeof low)) {
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        low = static_cast<std::uint32_t>(now.QuadPart) ^ (++count * 0x9E3779B1u);
    }
    return (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) | low;
}

std::uint32_t Win32Platform::RenameReplacing(FileHandle& file, FileHandle& folder, const std::wstring& name) {
    const NtApi* nt = Nt();
    if (!nt) return ERROR_PROC_NOT_FOUND;
    // FILE_RENAME_REPLACE_IF_EXISTS | FILE_RENAME_POSIX_SEMANTICS |
    // FILE_RENAME_IGNORE_READONLY_ATTRIBUTE; FileRenameInformationEx is 65.
    constexpr ULONG kFlags = 0x1 | 0x2 | 0x40;
    constexpr auto kRenameEx = static_cast<FILE_INFORMATION_CLASS>(65);
    NTSTATUS status = 0;
    const std::uint32_t error = RenameThrough(*nt, file, folder, name, kFlags, kRenameEx, status);
    return error != 0 && NotOffered(status) ? kErrorNotSupported : error;
}

namespace {

// The machine's run lock: every session sees the Global namespace.
constexpr const wchar_t* kRunLockName = L"Global\\Quenda.Pagewell.UpdateRun";

class Win32RunLock final : public RunLock {
public:
    explicit Win32RunLock(unique_hfile mutex) : m_mutex(std::move(mutex)) {}
    ~Win32RunLock() override { ReleaseMutex(m_mutex.get()); }

private:
    unique_hfile m_mutex;
};

// Owned by the administrators or the system: made by a run of the program
// (which runs elevated), not by a user who squats the name.
bool OwnedByAdministrators(HANDLE mutex) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool trusted = owner && (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                                   IsWellKnownSid(owner, WinLocalSystemSid));
    LocalFree(descriptor);
    return trusted;
}

// Creates the mutex owned by the administrators, which only they and the
// system may open: a standard user can neither take it nor wait on it.
// Opens it when it exists.
HANDLE CreateRunMutex() {
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    BYTE system[SECURITY_MAX_SID_SIZE];
    DWORD administratorsSize = sizeof administrators, systemSize = sizeof system;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &administratorsSize) ||
        !CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize)) {
        return nullptr;
    }
    alignas(DWORD) BYTE aclBytes[sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)];
    auto* acl = reinterpret_cast<PACL>(aclBytes);
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeAcl(acl, sizeof aclBytes, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, MUTEX_ALL_ACCESS, administrators) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, MUTEX_ALL_ACCESS, system) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&descriptor, administrators, FALSE) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)) {
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    return CreateMutexW(&attributes, FALSE, kRunLockName);
}

}  // namespace

RunLockOutcome Win32Platform::LockRun(std::unique_ptr<RunLock>& out) {
    unique_hfile mutex{CreateRunMutex()};
    const DWORD error = GetLastError();
    // Refused (its security lets no administrator in) or another kind of
    // object at the name: not a run's lock.
    if (!mutex) {
        return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE ? RunLockOutcome::Untrusted
                                                                             : RunLockOutcome::Unavailable;
    }
    if (error == ERROR_ALREADY_EXISTS && !OwnedByAdministrators(mutex.get()))
        return RunLockOutcome::Untrusted;
    RunLockOutcome outcome = RunLockOutcome::Alone;
    DWORD waited = WaitForSingleObject(mutex.get(), 0);
    if (waited == WAIT_TIMEOUT) {
        // Another run holds it, for as long as its warning box is up.
        outcome = RunLockOutcome::AfterWait;
        waited = WaitForSingleObject(mutex.get(), INFINITE);
    }
    // Abandoned: a run that was cut short; the lock is this run's now.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return RunLockOutcome::Unavailable;
    out = std::make_unique<Win32RunLock>(std::move(mutex));
    return outcome;
}

}  // namespace pagewell
