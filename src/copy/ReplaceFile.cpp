#include "copy/ReplaceFile.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "platform/FolderChain.h"
#include "platform/Text.h"
#include "platform/Trace.h"

namespace pagewell {
namespace {

// Another program's open handle refuses a rename: 5 (Windows does not say
// which) or 32.
bool Refused(std::uint32_t error) {
    return error == kErrorAccessDenied || error == kErrorSharingViolation;
}

// Whether another program holds the installed file so that the rename just
// refused cannot replace it, told apart from a refusal by the file's
// security: an open that asks what the rename needs meets the holder as a
// sharing violation (32). The replacing rename is refused by a holder that
// shares no delete, which a delete open sharing everything meets; the
// classic one by any holder, which an open sharing nothing meets. A holder
// of the attributes alone takes no part in sharing and is not seen.
bool HeldByAnother(PlatformOps& platform, const Renamer& renamer, StagedFile& staged) {
    Handle probe;
    const OpenMode mode = renamer.classic ? OpenMode::Exclusive : OpenMode::Remove;
    return platform.OpenIn(*staged.destination, staged.name, mode, probe) == kErrorSharingViolation;
}

// The classic rename refused for the installed file's read-only bit
// (Windows before 10 1809, FAT): the bit is cleared through a handle on the
// file at the name, only when that is a plain file with one name, so that
// no other name's file loses it, and the handle is closed, since any open
// handle refuses this rename, ours too. When the rename still fails the bit
// goes back on the file it came off (its file id), never on one put at the
// name meanwhile. Wine's classic rename replaces a read-only file, so this
// never runs there.
std::uint32_t RenameWithoutReadOnly(PlatformOps& platform, StagedFile& staged, std::uint32_t refusal) {
    FileInfo before;
    {
        const Look old = OpenAndLook(platform, *staged.destination, staged.name, OpenMode::Attributes);
        before = old.info;
        if (old.error != 0 || old.leadsElsewhere || (before.attributeWord & kAttrDirectory) ||
            !(before.attributeWord & kAttrReadOnly) ||
            platform.SetBasic(
                *old.handle,
                WordOfByte(static_cast<std::uint8_t>(AttributeByte(before.attributeWord) & ~kAttrReadOnly)),
                0) != 0) {
            return refusal;
        }
    }
    const std::uint32_t error = platform.RenameOver(*staged.fresh, *staged.destination, staged.name);
    if (error == 0) return 0;
    const Look now = OpenAndLook(platform, *staged.destination, staged.name, OpenMode::Attributes);
    if (now.error == 0 && now.info.fileId == before.fileId)
        platform.SetBasic(*now.handle, WordOfByte(AttributeByte(before.attributeWord)), 0);
    return error;
}

// One rename: the replacing one while it is offered, else the classic one.
std::uint32_t RenameOnce(PlatformOps& platform, Renamer& renamer, StagedFile& staged) {
    if (!renamer.classic) {
        const std::uint32_t error = platform.RenameReplacing(*staged.fresh, *staged.destination, staged.name);
        if (error != kErrorNotSupported) return error;
        renamer.classic = true;
    }
    return platform.RenameOver(*staged.fresh, *staged.destination, staged.name);
}

// The system's hash, with the bytes it is fed counted.
class CountingHash : public Sha256 {
public:
    explicit CountingHash(Sha256& hash) : hash_(hash) {}
    std::uint32_t Add(const void* data, std::size_t size) override {
        count += size;
        return hash_.Add(data, size);
    }
    std::uint32_t Finish(Sha256Digest& digest) override { return hash_.Finish(digest); }
    std::uint64_t count = 0;

private:
    Sha256& hash_;
};

// The content copied, and with read counted and hashed in the same pass.
std::uint32_t CopyInto(PlatformOps& platform, FileHandle& source, FileHandle& fresh, ReadBytes* read) {
    if (!read) return platform.CopyContent(source, fresh);
    std::unique_ptr<Sha256> hash;
    if (const std::uint32_t error = platform.StartSha256(hash)) return error;
    CountingHash counted(*hash);
    if (const std::uint32_t error = platform.CopyContentHashed(source, fresh, counted)) return error;
    read->size = counted.count;
    return counted.Finish(read->sha256);
}

}  // namespace

std::wstring ScratchName(std::uint64_t number, const wchar_t* prefix) {
    std::wstring name = prefix;
    for (int shift = 60; shift >= 0; shift -= 4) name.push_back(L"0123456789ABCDEF"[(number >> shift) & 0xF]);
    return name + kScratchSuffix;
}

std::uint32_t CreateScratch(PlatformOps& platform, FileHandle& folder, const wchar_t* prefix, OpenMode mode,
                            Handle& out) {
    constexpr int kDraws = 8;
    std::uint32_t error = kErrorAlreadyExists;
    for (int draw = 0; draw < kDraws && error == kErrorAlreadyExists; ++draw)
        error = platform.OpenIn(folder, ScratchName(platform.ScratchNumber(), prefix), mode, out);
    return error;
}

bool IsScratchName(const std::wstring& name, const wchar_t* prefixText) {
    constexpr std::size_t kDigits = 16;
    const std::wstring_view text = name, prefix = prefixText, suffix = kScratchSuffix;
    if (text.size() != prefix.size() + kDigits + suffix.size()) return false;
    // Compared as Windows compares names: without regard to case.
    if (!EqualsNoCase(text.substr(0, prefix.size()), prefix) ||
        !EqualsNoCase(text.substr(text.size() - suffix.size()), suffix)) {
        return false;
    }
    const std::wstring_view digits = text.substr(prefix.size(), kDigits);
    return std::all_of(digits.begin(), digits.end(), [](wchar_t c) {
        return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f');
    });
}

std::uint8_t FinalAttributeByte(std::uint8_t installed, std::uint32_t sourceWord) {
    return installed != 0 ? installed : AttributeByte(sourceWord);
}

std::uint32_t StageFile(PlatformOps& platform, FileHandle& scratch, const wchar_t* prefix,
                        FileHandle& destination, const InstalledFile& installed, FileHandle& source,
                        const FileInfo& sourceInfo, StagedFile& out, ReadBytes* read) {
    out.destination = &destination;
    out.name = installed.name;
    out.replaces = installed.exists;
    out.installedByte = installed.exists ? AttributeByte(installed.attributeWord) : 0;
    std::uint32_t error = CreateScratch(platform, scratch, prefix, OpenMode::NewFile, out.fresh);
    if (error != 0) return error;
    // A write sets the time and the archive bit: the final ones come after
    // it, and the flush takes them to the disk with the content.
    if ((error = CopyInto(platform, source, *out.fresh, read)) != 0 ||
        (error = platform.SetBasic(
             *out.fresh, WordOfByte(FinalAttributeByte(out.installedByte, sourceInfo.attributeWord)),
             sourceInfo.writeTime)) != 0 ||
        (error = platform.Flush(*out.fresh)) != 0) {
        DiscardStaged(platform, out);
        return error;
    }
    return 0;
}

std::uint32_t RenameStaged(PlatformOps& platform, Renamer& renamer, StagedFile& staged,
                           std::uint32_t attempts) {
    for (std::uint32_t attempt = 1;; ++attempt) {
        std::uint32_t error = RenameOnce(platform, renamer, staged);
        if (error == 0) return 0;
        if (!Refused(error) || !staged.replaces) return error;
        // Who refused it decides: a holder is waited for, a read-only bit
        // (classic rename only) is taken off for the rename alone, and any
        // other refusal stands.
        if (!HeldByAnother(platform, renamer, staged)) {
            if (renamer.classic && (staged.installedByte & kAttrReadOnly))
                return RenameWithoutReadOnly(platform, staged, error);
            return error;
        }
        if (attempt >= attempts) return kErrorSharingViolation;
        platform.Wait(kRenameRetryDelayMs);
    }
}

void DiscardNewFile(PlatformOps& platform, FileHandle& file) {
    platform.SetBasic(file, kAttrNormal, 0);
    platform.Delete(file);
}

void DiscardStaged(PlatformOps& platform, StagedFile& staged) {
    if (!staged.fresh) return;
    DiscardNewFile(platform, *staged.fresh);
    staged.fresh.reset();
}

namespace {

// A plain file with one name, looked at through its own handle.
bool PlainFile(const FileInfo& info) {
    return !(info.attributeWord & (kAttrDirectory | kAttrReparsePoint)) && info.linkCount == 1;
}

bool IsOwnFileName(const std::wstring& name) {
    return IsScratchName(name, kScratchPrefix) || IsScratchName(name, kStagedPrefix);
}

// A leftover file, name inside folder: removed when it is a plain file
// with one name; its error, or kErrorAccessDenied when it is something else.
std::uint32_t RemoveLeftoverFile(PlatformOps& platform, FileHandle& folder, const std::wstring& name) {
    const Look leftover = OpenAndLook(platform, folder, name, OpenMode::Remove);
    if (leftover.error != 0) return leftover.error;
    if (!PlainFile(leftover.info)) return kErrorAccessDenied;
    // It may already carry its final read-only bit, which forbids a delete.
    if (leftover.info.attributeWord & kAttrReadOnly) platform.SetBasic(*leftover.handle, kAttrNormal, 0);
    return platform.Delete(*leftover.handle);
}

void TraceLeftAlone(PlatformOps& platform, const std::wstring& path, std::uint32_t error) {
    TraceLine(platform,
              {L"left alone: ", path,
               error == kErrorSharingViolation ? L" is held open by another program"
               : error == kErrorAccessDenied   ? L" is not the program's own or cannot be removed"
                                               : L" cannot be opened, error ",
               error == kErrorSharingViolation || error == kErrorAccessDenied ? L"" : Decimal(error)});
}

// A leftover staging folder: its files removed and then the folder, when
// it is a plain folder holding nothing but the program's own files.
void RemoveLeftoverFolder(PlatformOps& platform, FileHandle& folder, const std::wstring& folderPath,
                          const std::wstring& name) {
    const std::wstring path = folderPath + name;
    const Look look = OpenAndLook(platform, folder, name, OpenMode::RemoveFolder);
    FileHandle* const staging = look.handle.get();
    std::uint32_t error = look.error;
    if (error == 0 && (look.info.attributeWord & kAttrReparsePoint)) error = kErrorAccessDenied;
    std::vector<FindData> inside;
    if (error == 0) error = platform.ListIn(*staging, L"*", inside);
    if (error == 0 && std::any_of(inside.begin(), inside.end(), [](const FindData& entry) {
            return (entry.attributes & kAttrDirectory) || !IsOwnFileName(entry.name);
        })) {
        error = kErrorAccessDenied;
    }
    for (const FindData& entry : inside) {
        if (error != 0) break;
        if ((error = RemoveLeftoverFile(platform, *staging, entry.name)) != 0)
            return TraceLeftAlone(platform, path + L"\\" + entry.name, error);
    }
    if (error == 0) error = platform.Delete(*staging);
    if (error != 0) return TraceLeftAlone(platform, path, error);
    TraceLine(platform, {L"removed ", path, L", left by a run that was cut short"});
}

}  // namespace

void RemoveLeftovers(PlatformOps& platform, FileHandle& folder, const std::wstring& folderPath,
                     const std::vector<FindData>& entries) {
    for (const FindData& entry : entries) {
        // A search also matches 8.3 short names: the name itself decides.
        if (IsScratchName(entry.name, kStagingFolderPrefix)) {
            RemoveLeftoverFolder(platform, folder, folderPath, entry.name);
        } else if (IsOwnFileName(entry.name)) {
            const std::uint32_t error = RemoveLeftoverFile(platform, folder, entry.name);
            if (error != 0) {
                TraceLeftAlone(platform, folderPath + entry.name, error);
            } else {
                TraceLine(platform,
                          {L"removed ", folderPath, entry.name, L", left by a run that was cut short"});
            }
        }
    }
}

}  // namespace pagewell
