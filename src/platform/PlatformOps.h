// The thin layer between the update logic and the operating system.
//
// Every operation the update makes on Windows goes through this interface, so
// the logic builds and is tested on any host. Implementations: Win32Platform
// (the real program) and SimPlatform (the unit tests). No Windows type appears
// here; paths are wide strings, limited to 259 characters where stated.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/OpenModes.h"
#include "platform/Sha256.h"

namespace pagewell {

// Paths of this many characters or more are refused by open, status and
// enumeration, as MFC and FindFirstFileW refuse them.
inline constexpr std::size_t kMaxPath = 260;
// Folders of this many characters or more cannot be created by
// CreateDirectoryW without long-path awareness: room is kept for an 8.3 name.
inline constexpr std::size_t kMaxFolderPath = kMaxPath - 12;

// Whether a path (or search pattern) of this many characters is one that
// Windows refuses to a program without long-path awareness, and so the
// program and its platforms refuse too.
inline constexpr bool PastPathLimit(std::size_t characters) {
    return characters >= kMaxPath;
}

// Whether a folder path of this many characters is one CreateDirectoryW
// will not make: the folder rule, kept apart from the path rule above.
inline constexpr bool PastFolderPathLimit(std::size_t characters) {
    return characters >= kMaxFolderPath;
}

inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrSystem = 0x04;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;
inline constexpr std::uint32_t kAttrNormal = 0x80;
inline constexpr std::uint32_t kAttrReparsePoint = 0x400;

// A reparse tag with this bit is a name surrogate: the entry stands for
// another place (a junction, a symbolic link). Other reparse points
// (deduplicated or cloud files) are the file itself.
inline constexpr std::uint32_t kReparseTagNameSurrogate = 0x20000000;

inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorLockViolation = 33;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorDirectory = 267;
inline constexpr std::uint32_t kErrorMoreData = 234;
// The platform or the volume does not offer the operation (the rename with
// POSIX semantics): the caller takes its older way.
inline constexpr std::uint32_t kErrorNotSupported = 50;
// ERROR_RESOURCE_NAME_NOT_FOUND: the program carries no such resource.
inline constexpr std::uint32_t kErrorResourceNotFound = 1814;

// The resource of the program that holds its seal (app/Seal.h): RCDATA of
// this name, in the program's own module.
inline constexpr const wchar_t* kSealResourceName = L"PAGEWELL_SEAL";

inline constexpr std::uint16_t kArchitectureAmd64 = 9;

inline constexpr std::uint32_t kMbOk = 0x00;
inline constexpr std::uint32_t kMbIconWarning = 0x30;

// The file error that a failed line read raises, as MFC's CFileException
// does. The logic catches and ignores every one.
struct FileException {
    std::uint32_t error = 0;
};

// The attribute byte of a file: the low seven bits of its attribute word,
// all that a copy carries over.
inline std::uint8_t AttributeByte(std::uint32_t word) {
    return static_cast<std::uint8_t>(word & 0x7F);
}

// What the status read reports.
struct FileStatus {
    std::uint32_t attributeWord = kInvalidFileAttributes;
    // Filled by GetLinkStatus only: the reparse tag (0 unless the word has
    // kAttrReparsePoint) and the number of names the file has.
    std::uint32_t reparseTag = 0;
    std::uint32_t linkCount = 0;
};

// A junction or a symbolic link: an entry through which a path leads
// somewhere else.
inline bool IsLink(std::uint32_t attributeWord, std::uint32_t reparseTag) {
    return (attributeWord & kAttrReparsePoint) && (reparseTag & kReparseTagNameSurrogate);
}

// One entry of an enumeration.
struct FindData {
    std::wstring name;
    std::uint32_t attributes = 0;
    std::uint32_t reparseTag = 0;  // 0 unless attributes has kAttrReparsePoint
};

// An open enumeration; closing is the destructor's job.
class FileFind {
public:
    virtual ~FileFind() = default;
    // Makes the next entry current; false when the entry just made current
    // is the last one (it is still valid).
    virtual bool Next() = 0;
    // The current entry; valid after the first FindNextFile.
    virtual const FindData& Current() const = 0;
};

// An open registry key; closed by the destructor.
class RegistryKey {
public:
    virtual ~RegistryKey() = default;
    // RegQueryValueExW: on entry *size is the room in data (bytes). Returns 0
    // and sets *type, the first *size bytes of data and *size; returns 234
    // and sets *size to the need when the value is longer than the room
    // (data is then left as it was); returns 2 when the value is missing.
    virtual std::uint32_t QueryValue(const std::wstring& name, std::uint32_t* type, std::uint8_t* data,
                                     std::uint32_t* size) = 0;
};

// --- Handles ---------------------------------------------------------------
// An open file or folder; the destructor closes it. A handle follows the
// file or folder it was opened on, not the name: after that was renamed and
// something else put at the name, every operation through the handle, and
// every name opened relative to a folder handle, still reaches the original.
class FileHandle {
public:
    virtual ~FileHandle() = default;
};
using Handle = std::unique_ptr<FileHandle>;

// How an entry is opened (OpenMode): each mode's purpose, rights and
// sharing are in the one table of platform/OpenModes.h.

// What a handle refers to, read from the handle itself.
struct FileInfo {
    std::uint32_t attributeWord = 0;
    std::uint32_t reparseTag = 0;  // 0 unless attributeWord has kAttrReparsePoint
    std::uint32_t linkCount = 0;   // names of the file (hard links)
    std::uint64_t size = 0;        // bytes; 0 for a folder
    std::uint64_t writeTime = 0;   // last-write time, 100 ns units
    std::uint64_t fileId = 0;      // the same for every handle on one file of a volume
};

// What a look at an entry read, by path (GetLinkStatus's FileStatus) or
// through its handle (FileInfo), leads elsewhere: a link, or a file with a
// second name, so that a write to it changes a file that may lie anywhere.
template <typename Seen>
bool LeadsElsewhere(const Seen& look) {
    const bool file = !(look.attributeWord & kAttrDirectory);
    return IsLink(look.attributeWord, look.reparseTag) || (file && look.linkCount > 1);
}

// What LockRun came to.
enum class RunLockOutcome : std::uint8_t {
    Alone,      // no other run held the lock; held now
    AfterWait,  // another run held it; held now that it ended
    // The lock's name is taken by something no administrator made (a user
    // who squats it to stall or skip the update): not waited on, not held.
    Untrusted,
    Unavailable,  // it could not be made: not held
};

// The machine's run lock while held; released by the destructor.
class RunLock {
public:
    virtual ~RunLock() = default;
};

class PlatformOps {
public:
    virtual ~PlatformOps() = default;

    // --- Process ---------------------------------------------------------
    // Full path of the running executable, however long.
    virtual std::wstring ModulePath() = 0;

    // --- File system -----------------------------------------------------
    // True for an existing file or folder; a trailing backslash on a folder
    // is accepted; an empty path gives false.
    virtual bool FileExists(const std::wstring& path) = 0;

    // CFile::GetStatus: false, never raising, when the file is missing or
    // the path has kMaxPath characters or more. Also fills attributeWord.
    virtual bool GetStatus(const std::wstring& path, FileStatus& status) = 0;
    // GetStatus of the entry itself, a link not followed, with its reparse
    // tag and link count (a handle opened with FILE_FLAG_OPEN_REPARSE_POINT,
    // asking for attributes only, so a file held open by another program
    // answers too). False, never raising, when the entry is missing, the
    // path has kMaxPath characters or more, or the answer is incomplete.
    virtual bool GetLinkStatus(const std::wstring& path, FileStatus& status) = 0;

    // CFileFind::FindFile: nullptr when nothing matches, the folder is
    // missing, or the pattern has kMaxPath characters or more. Entries come
    // in the file system's order, dot entries included; a name also matches
    // by its 8.3 short name, as in ListIn.
    virtual std::unique_ptr<FileFind> FindFiles(const std::wstring& pattern) = 0;

    // Reads the file at path from its start and hands the bytes to take, a
    // chunk at a time in order (no chunk empty), until take returns false or
    // the file ends; the caller decides what to keep, so a file of any size
    // costs one fixed buffer. Opened read-only, as an existing file, links
    // followed, sharing read, write and delete: a program that holds the
    // file and shares reading (an indexer, a viewer) does not refuse it.
    // Returns 0, or the open's error: 2 or 3 when the file is missing, 5 for
    // a folder or refused access, 32 while another program (or a handle of
    // this one) holds it without sharing read, 3 for a path of kMaxPath
    // characters or more. Raises FileException on a read error other than
    // the end of the file.
    virtual std::uint32_t ReadFileHead(const std::wstring& path,
                                       const std::function<bool(std::string_view)>& take) = 0;

    // --- Handles: what is checked is what is written ----------------------
    // Every operation returns 0 or a Win32 error code.
    //
    // Opens path, an absolute path (a drive root "C:\\" included), in mode;
    // its last name is not followed, the names before it are. Used for the
    // roots of the folder chains and for the payload's folders.
    virtual std::uint32_t OpenPath(const std::wstring& path, OpenMode mode, Handle& out) = 0;
    // Opens name, one name without a separator, inside folder (a Folder
    // handle): relative to the handle, never by path, the name itself not
    // followed. 2 when it is missing; 267 when a Folder or NewFolder open
    // meets a file, 5 when a file open meets a folder.
    virtual std::uint32_t OpenIn(FileHandle& folder, const std::wstring& name, OpenMode mode,
                                 Handle& out) = 0;
    // Attribute word, reparse tag, link count, size, write time, file id.
    virtual std::uint32_t Query(FileHandle& handle, FileInfo& info) = 0;
    // Sets the attribute word (0 sets none, kAttrNormal clears them all)
    // and, when writeTime is not 0, the last-write time. Set the time after
    // the last write: a write sets it to the present.
    virtual std::uint32_t SetBasic(FileHandle& handle, std::uint32_t attributes, std::uint64_t writeTime) = 0;
    // Writes the whole content of from (a Read handle) into to (a Write or
    // NewFile handle) from its start and makes that the end of to. On a
    // failure part of it may be written (112 when the volume is full).
    virtual std::uint32_t CopyContent(FileHandle& from, FileHandle& to) = 0;
    // The file's content and attributes reach the disk before this returns.
    virtual std::uint32_t Flush(FileHandle& handle) = 0;
    // Gives file (a NewFile or Remove handle) the name name inside folder,
    // replacing a file of that name in one step (FileRenameInformation,
    // relative to the folder handle, ReplaceIfExists). Fails, leaving both
    // as they were, when the file at name is read-only (5) or held open by
    // anyone (5 or 32).
    virtual std::uint32_t RenameOver(FileHandle& file, FileHandle& folder, const std::wstring& name) = 0;
    // Deletes the file when the handle (NewFile or Remove) is closed.
    virtual std::uint32_t Delete(FileHandle& handle) = 0;

    // --- Listing a held folder ---------------------------------------------------
    // The entries of folder (a Folder or NewFolder handle) whose names match
    // pattern ('*' and '?', without regard to case), in the file system's
    // order, without the dot entries: read through the handle
    // (NtQueryDirectoryFile), never by path, so they are the entries of the
    // folder that was opened and checked, wherever it now is. As every
    // search on Windows, a pattern also matches an entry by its 8.3 short
    // name where the volume keeps them: "*.pdf" finds "Guide.pdfx", whose
    // short name is GUIDE~1.PDF. No match is 0 with no entry. List a handle
    // once: Windows keeps the first pattern for the handle's later listings.
    virtual std::uint32_t ListIn(FileHandle& folder, const std::wstring& pattern,
                                 std::vector<FindData>& entries) = 0;
    // --- Scratch names, the replacing rename, one run -------------------------
    // A new number at each call, for a name no one can have made before it:
    // the process id in the high half, random bits in the low half.
    virtual std::uint64_t ScratchNumber() = 0;
    // RenameOver with POSIX semantics and read-only ignored
    // (FileRenameInformationEx, Windows 10 1809 and later): a read-only
    // file at name is replaced as any other, and so is one held open by a
    // program that shares delete (it keeps the old file). 5 or 32 when a
    // holder shares no delete, 5 for a folder at name; kErrorNotSupported
    // where Windows or the volume does not offer it.
    virtual std::uint32_t RenameReplacing(FileHandle& file, FileHandle& folder, const std::wstring& name) = 0;
    // One run of the program at a time on the machine, whoever started it:
    // takes the machine's run lock, waiting while another run holds it, and
    // holds it until out is destroyed (or the process ends).
    virtual RunLockOutcome LockRun(std::unique_ptr<RunLock>& out) = 0;

    // --- The program's seal, and the hash a copy checks it with -------------
    // The bytes of the program's own seal resource (kSealResourceName). 0
    // and the bytes; kErrorResourceNotFound when the program carries none;
    // any other code when it carries one that cannot be read, which is
    // never to be taken for a program without a seal.
    virtual std::uint32_t ReadSeal(std::string& bytes) = 0;
    // A fresh SHA-256 of the system's own cryptography (CNG on Windows).
    // 0 and the hash in out, or an error code.
    virtual std::uint32_t StartSha256(std::unique_ptr<Sha256>& out) = 0;
    // CopyContent that also feeds hash every byte it reads from from, in
    // order, in the same pass: what is hashed is what is written. On a
    // failure the hash has seen part of the file, and is of no use.
    virtual std::uint32_t CopyContentHashed(FileHandle& from, FileHandle& to, Sha256& hash) = 0;

    // --- System, registry, user interface ----------------------------------
    // ExpandEnvironmentStringsW with a 260-character buffer: returns the
    // characters needed, terminator included (0 on failure); out holds the
    // expansion only when the result is 1 to kMaxPath. An undefined
    // variable stays unexpanded, as on Windows.
    virtual std::uint32_t ExpandVariables(const std::wstring& text, std::wstring& out) = 0;
    // GetNativeSystemInfo looked up by name in kernel32: false when the
    // entry point is missing (Windows before XP).
    virtual bool NativeArchitecture(std::uint16_t& processorArchitecture) = 0;
    // GetSystemInfo: the architecture the process sees.
    virtual std::uint16_t SystemArchitecture() = 0;
    // RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ) in the 32-bit
    // registry view, the shipped program's own, in every build: nullptr
    // when the key is missing or access is refused.
    virtual std::unique_ptr<RegistryKey> OpenMachineKey(const std::wstring& subKey) = 0;

    virtual std::uint16_t UserUILanguage() = 0;
    // The program's string table entry; empty when it has none.
    virtual std::wstring LoadText(std::uint32_t id) = 0;
    // Modal, no owner window; returns when the user confirms.
    virtual void ShowMessage(const std::wstring& text, const std::wstring& title, std::uint32_t style) = 0;
    virtual void Wait(std::uint32_t milliseconds) = 0;

    // --- Trace -----------------------------------------------------------------
    // One line for support staff, written where a debugger or DebugView
    // shows it (OutputDebugStringW) and nowhere else: no file, no registry.
    // The line comes without the program's prefix; the platform adds it.
    virtual void Trace(const std::wstring& line) = 0;
};

}  // namespace pagewell
