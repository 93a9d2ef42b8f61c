#include "check/PackageDisk.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

#include "app/PayloadLayout.h"
#include "check/CheckReport.h"
#include "platform/PlatformOps.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>
#endif

namespace pagewell::check {
namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
struct FindCloser {
    void operator()(HANDLE handle) const { FindClose(handle); }
};
using FileHandle = std::unique_ptr<void, HandleCloser>;
using FindHandle = std::unique_ptr<void, FindCloser>;

// Windows' own words for the last error, without the line break.
std::string LastErrorText() {
    const DWORD error = GetLastError();
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text ? text : L"", length);
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L'.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : Utf8(message);
}

// The path as Win32 opens it without reading a device into a name:
// absolute, with backslashes, behind \\?\ (\\?\UNC\ on a share). Made
// absolute by joining, never by GetFullPathNameW, which turns a folder
// named CON into the console.
std::wstring LongPath(const fs::path& path) {
    std::wstring text = path.native();
    std::replace(text.begin(), text.end(), L'/', L'\\');
    if (text.starts_with(L"\\\\?\\")) return text;
    const fs::path full = (path.is_absolute() ? path : fs::current_path() / path).lexically_normal();
    text = full.native();
    std::replace(text.begin(), text.end(), L'/', L'\\');
    while (text.size() > 3 && text.back() == L'\\') text.pop_back();
    if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);
    return L"\\\\?\\" + text;
}

}  // namespace

bool ListFolder(const fs::path& folder, std::vector<fs::path>& names, std::string& cause) {
    std::wstring pattern = LongPath(folder);
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    FindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH));
    if (find.get() == INVALID_HANDLE_VALUE) {
        find.release();
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
        cause = LastErrorText();
        return false;
    }
    do {
        const std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") names.emplace_back(std::wstring(name));
    } while (FindNextFileW(find.get(), &data));
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        cause = LastErrorText();
        return false;
    }
    return true;
}

// An existing entry opened sharing everything, so that the check stops no
// other program and no other program stops it; false with the cause.
bool OpenShared(const fs::path& path, DWORD access, DWORD flags, FileHandle& file, std::string& cause) {
    file.reset(CreateFileW(LongPath(path).c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           flags, nullptr));
    if (file.get() != INVALID_HANDLE_VALUE) return true;
    file.release();
    cause = LastErrorText();
    return false;
}

// Opened for its attributes alone, the link itself rather than where it
// leads, and a folder as well as a file.
bool LookAt(const fs::path& path, DiskEntry& entry, std::string& cause) {
    FileHandle file;
    if (!OpenShared(path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                    file, cause))
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) {
        cause = LastErrorText();
        return false;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        !GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
        cause = LastErrorText();
        return false;
    }
    const bool folder = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    entry.link = IsLink(info.dwFileAttributes, tag.ReparseTag);
    entry.linkToFolder = entry.link && folder;
    entry.kind = folder ? DiskKind::Folder
                        : (GetFileType(file.get()) == FILE_TYPE_DISK ? DiskKind::File : DiskKind::Other);
    entry.names = info.nNumberOfLinks;
    entry.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return true;
}

bool ReadFileBytes(const fs::path& path, std::size_t limit, std::string& bytes, std::string& cause) {
    FileHandle file;
    if (!OpenShared(path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN, file, cause)) return false;
    char buffer[64 * 1024];
    while (bytes.size() < limit) {
        DWORD read = 0;
        const DWORD wanted = static_cast<DWORD>(std::min(sizeof buffer, limit - bytes.size()));
        if (!ReadFile(file.get(), buffer, wanted, &read, nullptr)) {
            cause = LastErrorText();
            return false;
        }
        if (read == 0) break;
        bytes.append(buffer, read);
    }
    return true;
}

bool ReadFileRange(const fs::path& path, std::uint64_t offset, std::size_t size, std::string& bytes,
                   std::string& cause) {
    FileHandle file;
    if (!OpenShared(path, GENERIC_READ, FILE_ATTRIBUTE_NORMAL, file, cause)) return false;
    bytes.resize(size);
    std::size_t got = 0;
    while (got < size) {
        OVERLAPPED at{};
        const std::uint64_t position = offset + got;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD read = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 20));
        if (!ReadFile(file.get(), bytes.data() + got, wanted, &read, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            cause = LastErrorText();
            return false;
        }
        if (read == 0) break;
        got += read;
    }
    bytes.resize(got);
    return true;
}

bool ReadFileChunks(const fs::path& path, const std::function<void(const char*, std::size_t)>& consume,
                    std::string& cause) {
    FileHandle file;
    if (!OpenShared(path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN, file, cause)) return false;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            cause = LastErrorText();
            return false;
        }
        if (read == 0) return true;
        consume(buffer.data(), read);
    }
}

unsigned ProcessorCount() {
    const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count ? count : 1;
}

namespace {

DWORD WINAPI DrainWork(void* drain) {
    (*static_cast<const std::function<void()>*>(drain))();
    return 0;
}

// drain on this thread and on up to more others, until it returns on all.
void OnThreads(unsigned more, const std::function<void()>& drain) {
    std::vector<FileHandle> threads;
    for (unsigned i = 0; i < more; ++i) {
        // Fewer threads when one cannot be made: the work is done all the same.
        const HANDLE thread =
            CreateThread(nullptr, 0, DrainWork, const_cast<std::function<void()>*>(&drain), 0, nullptr);
        if (thread) threads.emplace_back(thread);
    }
    drain();
    for (const FileHandle& thread : threads) WaitForSingleObject(thread.get(), INFINITE);
}

}  // namespace

#else

namespace {

std::string ErrnoText() {
    return std::strerror(errno);
}

}  // namespace

bool ListFolder(const fs::path& folder, std::vector<fs::path>& names, std::string& cause) {
    DIR* listing = opendir(folder.c_str());
    if (!listing) {
        cause = ErrnoText();
        return false;
    }
    errno = 0;
    while (const dirent* entry = readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(std::string(name));
    }
    const int error = errno;
    closedir(listing);
    if (error) {
        cause = std::strerror(error);
        return false;
    }
    return true;
}

bool LookAt(const fs::path& path, DiskEntry& entry, std::string& cause) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        cause = ErrnoText();
        return false;
    }
    entry.link = S_ISLNK(status.st_mode);
    if (entry.link) {
        // Asked of what it leads to only whether that is a folder; a
        // dangling one counts as a file.
        struct stat target {};
        entry.linkToFolder = stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        entry.kind = entry.linkToFolder ? DiskKind::Folder : DiskKind::File;
        return true;
    }
    entry.kind = S_ISDIR(status.st_mode)   ? DiskKind::Folder
                 : S_ISREG(status.st_mode) ? DiskKind::File
                                           : DiskKind::Other;
    entry.names = entry.kind == DiskKind::File ? static_cast<std::uint32_t>(status.st_nlink) : 1;
    entry.size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool ReadFileBytes(const fs::path& path, std::size_t limit, std::string& bytes, std::string& cause) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        cause = errno ? ErrnoText() : "cannot open it";
        return false;
    }
    char buffer[64 * 1024];
    while (bytes.size() < limit && in) {
        in.read(buffer, static_cast<std::streamsize>(std::min(sizeof buffer, limit - bytes.size())));
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        cause = errno ? ErrnoText() : "a read error";
        return false;
    }
    return true;
}

namespace {

// A file opened for reading, closed on every way out.
class ReadOnlyFile {
public:
    bool Open(const fs::path& path, std::string& cause) {
        m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd >= 0) return true;
        cause = ErrnoText();
        return false;
    }
    ~ReadOnlyFile() {
        if (m_fd >= 0) close(m_fd);
    }
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

}  // namespace

bool ReadFileRange(const fs::path& path, std::uint64_t offset, std::size_t size, std::string& bytes,
                   std::string& cause) {
    ReadOnlyFile file;
    if (!file.Open(path, cause)) return false;
    bytes.resize(size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t read =
            pread(file.Fd(), bytes.data() + got, size - got, static_cast<off_t>(offset + got));
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) {
            cause = ErrnoText();
            return false;
        }
        if (read == 0) break;
        got += static_cast<std::size_t>(read);
    }
    bytes.resize(got);
    return true;
}

bool ReadFileChunks(const fs::path& path, const std::function<void(const char*, std::size_t)>& consume,
                    std::string& cause) {
    ReadOnlyFile file;
    if (!file.Open(path, cause)) return false;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = read(file.Fd(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            cause = ErrnoText();
            return false;
        }
        if (got == 0) return true;
        consume(buffer.data(), static_cast<std::size_t>(got));
    }
}

// The processors this process may run on: a taskset narrows them.
unsigned ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

void OnThreads(unsigned more, const std::function<void()>& drain) {
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < more; ++i) threads.emplace_back(drain);
    drain();
    for (std::thread& thread : threads) thread.join();
}

}  // namespace

#endif

// Each job's exception kept in its own slot (MinGW's thread model has no
// std::mutex), and the first rethrown once all are done.
void RunInParallel(std::size_t count, unsigned workers, const std::function<void(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failed(count);
    const std::function<void()> drain = [&] {
        for (std::size_t i; (i = next++) < count;) {
            try {
                job(i);
            } catch (...) {
                failed[i] = std::current_exception();
            }
        }
    };
    OnThreads(static_cast<unsigned>(std::min<std::size_t>(std::max(workers, 1u), count == 0 ? 1 : count)) - 1,
              drain);
    for (const std::exception_ptr& failure : failed) {
        if (failure) std::rethrow_exception(failure);
    }
}

// --- The package, loaded ------------------------------------------------------------

namespace {

// Only the first line of a version file is ever read.
constexpr std::size_t kVersionHeadLimit = 64 * 1024;

// A name as Windows will see it. The host's names are UTF-8 bytes.
std::wstring WideName(const std::filesystem::path& name) {
#ifdef _WIN32
    return name.wstring();
#else
    return FromUtf8(name.native());
#endif
}

bool IsVersionFileName(std::wstring_view name) {
    return EqualsNoCase(name, kPayloadVersionName);
}

bool CannotRead(const fs::path& path, const std::string& cause, std::string& error) {
    error = "cannot read " + PathText(path) + ": " + cause;
    return false;
}

// A path below the package folder as the package names it: with backslashes.
std::wstring PackagePath(const std::wstring& parent, const fs::path& name) {
    return parent.empty() ? WideName(name) : parent + L"\\" + WideName(name);
}

// A file's count of names and size, and the head of a version file. A PDF
// is only opened here, so that one that cannot be read stops the check now.
bool ReadFileEntry(const fs::path& path, const DiskEntry& disk, PackageEntry& item, std::string& error) {
    const std::wstring name = WideName(path.filename());
    const bool pdf = IsPdfName(name), version = IsVersionFileName(name);
    std::string cause;
    if (disk.kind == DiskKind::File) {
        item.names = disk.names;
        item.size = disk.size;
        item.disk = path;
        if ((pdf && !ReadFileBytes(path, 0, item.content, cause)) ||
            (version && !ReadFileBytes(path, kVersionHeadLimit, item.content, cause)))
            return CannotRead(path, cause, error);
        return true;
    }
    // A pipe, socket or device: a read could wait for ever.
    if (pdf || version) return CannotRead(path, "not a regular file", error);
    return true;
}

// Every entry below folder, depth first. Stops at the first folder or file
// that cannot be read, naming it.
bool AddEntriesBelow(const fs::path& folder, const std::wstring& relative, Package& package,
                     std::string& error) {
    std::vector<fs::path> names;
    std::string cause;
    if (!ListFolder(folder, names, cause)) return CannotRead(folder, cause, error);
    for (const fs::path& name : names) {
        const fs::path path = folder / name;
        DiskEntry disk;
        if (!LookAt(path, disk, cause)) return CannotRead(path, cause, error);
        PackageEntry item;
        item.path = PackagePath(relative, name);
        item.link = disk.link;
        if (item.link) {
            // Kept as a link: what it leads to is no part of the package,
            // and the program does not read it either.
            item.folder = disk.linkToFolder;
            package.entries.push_back(std::move(item));
            continue;
        }
        item.folder = disk.kind == DiskKind::Folder;
        if (!item.folder && !ReadFileEntry(path, disk, item, error)) return false;
        const bool folderEntry = item.folder;
        const std::wstring itemPath = item.path;
        package.entries.push_back(std::move(item));
        if (folderEntry && !AddEntriesBelow(path, itemPath, package, error)) return false;
    }
    return true;
}

}  // namespace

bool LoadPackage(const std::filesystem::path& folder, Package& package, std::string& error) {
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (!fs::exists(status)) {
        error = "no such folder";
        return false;
    }
    if (!fs::is_directory(status)) {
        error = "not a folder";
        return false;
    }
    const fs::path absolute = fs::absolute(folder, ec).lexically_normal();
    fs::path base = absolute.has_filename() ? absolute : absolute.parent_path();
    package.name = WideName(base.filename());
    if (package.name.empty()) package.name = L"Package";
    if (!AddEntriesBelow(folder, L"", package, error)) return false;
    // Parents before their children, and one order on every host.
    std::sort(package.entries.begin(), package.entries.end(),
              [](const PackageEntry& a, const PackageEntry& b) { return a.path < b.path; });
    return true;
}

}  // namespace pagewell::check
