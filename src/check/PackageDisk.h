// The package folder as this machine's own file system answers: the names
// in a folder, what an entry is (asked without following a link, through
// the platform's own calls), a file's bytes, and work spread over the
// processors. POSIX calls on the host; on Windows, Win32 calls through a
// handle, on \\?\ paths so that a name such as CON.pdf is the file itself.
// LoadPackage reads the whole folder with them, once, before any run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pagewell::check {

// One file or folder of the package; path relative to the package folder,
// with backslashes. A version file carries its head (only the first line
// is ever read); a PDF only its size and where it lies on disk, read when
// its content is checked, so that a package of any size takes memory by
// its count of files. A junction or symbolic link is kept as a link, never
// read through: folder then says whether it leads to a folder. names is a
// file's count of names: more than one is a hard link.
struct PackageEntry {
    std::wstring path;
    bool folder = false;
    std::string content;
    bool link = false;
    std::uint32_t names = 1;
    std::uint64_t size = 0;
    std::filesystem::path disk;
};

struct Package {
    std::wstring name;  // the package folder's own name
    std::vector<PackageEntry> entries;
};

// Reads the folder from disk. False, with a one-line reason, when it is
// missing, not a folder, or when it or anything a run may read in it (a
// folder, a PDF, a version file) cannot be read: the reason then names that
// path and the cause.
bool LoadPackage(const std::filesystem::path& folder, Package& package, std::string& error);

enum class DiskKind { File, Folder, Other };

struct DiskEntry {
    DiskKind kind = DiskKind::Other;
    bool link = false;          // a junction or symbolic link, kept as itself
    bool linkToFolder = false;  // a link that leads to a folder
    std::uint32_t names = 1;    // a file's count of names: more than one is a hard link
    std::uint64_t size = 0;
};

// The names in folder, "." and ".." left out. False with the cause.
bool ListFolder(const std::filesystem::path& folder, std::vector<std::filesystem::path>& names,
                std::string& cause);

// What the entry at path is, never through a link. False with the cause.
bool LookAt(const std::filesystem::path& path, DiskEntry& entry, std::string& cause);

// Up to limit bytes of the file at path, all when it holds fewer; limit 0
// only opens it. False with the cause.
bool ReadFileBytes(const std::filesystem::path& path, std::size_t limit, std::string& bytes,
                   std::string& cause);

// Up to size bytes at offset of the file at path, fewer only where it ends.
// False with the cause.
bool ReadFileRange(const std::filesystem::path& path, std::uint64_t offset, std::size_t size,
                   std::string& bytes, std::string& cause);

// Every byte of the file at path, in order, handed to consume a buffer at a
// time, so that a file of any size takes one buffer of memory. False with
// the cause.
bool ReadFileChunks(const std::filesystem::path& path,
                    const std::function<void(const char* data, std::size_t size)>& consume,
                    std::string& cause);

// How many jobs can run at once here.
unsigned ProcessorCount();

// job(0) to job(count - 1), on up to workers threads at once; each index
// once. Returns when all have.
void RunInParallel(std::size_t count, unsigned workers, const std::function<void(std::size_t)>& job);

}  // namespace pagewell::check
