// PlatformOps on the raw Win32 API: what the program runs on.
#pragma once

#include "platform/PlatformOps.h"

namespace pagewell {

class Win32Platform final : public PlatformOps {
public:
    std::wstring ModulePath() override;

    bool FileExists(const std::wstring& path) override;
    bool GetStatus(const std::wstring& path, FileStatus& status) override;
    bool GetLinkStatus(const std::wstring& path, FileStatus& status) override;
    std::unique_ptr<FileFind> FindFiles(const std::wstring& pattern) override;
    std::uint32_t ReadFileHead(const std::wstring& path,
                               const std::function<bool(std::string_view)>& take) override;

    // On the NT file API (NtCreateFile relative to a folder handle), so that
    // every name is looked up once, by the open that acts on it. The
    // handles passed in must come from this platform.
    std::uint32_t OpenPath(const std::wstring& path, OpenMode mode, Handle& out) override;
    std::uint32_t OpenIn(FileHandle& folder, const std::wstring& name, OpenMode mode, Handle& out) override;
    std::uint32_t Query(FileHandle& handle, FileInfo& info) override;
    std::uint32_t SetBasic(FileHandle& handle, std::uint32_t attributes, std::uint64_t writeTime) override;
    // Through one buffer of the process: the program copies one file at a
    // time, from one thread.
    std::uint32_t CopyContent(FileHandle& from, FileHandle& to) override;
    std::uint32_t CopyContentHashed(FileHandle& from, FileHandle& to, Sha256& hash) override;
    std::uint32_t Flush(FileHandle& handle) override;
    std::uint32_t RenameOver(FileHandle& file, FileHandle& folder, const std::wstring& name) override;
    std::uint32_t Delete(FileHandle& handle) override;
    std::uint32_t ListIn(FileHandle& folder, const std::wstring& pattern,
                         std::vector<FindData>& entries) override;

    std::uint32_t ExpandVariables(const std::wstring& text, std::wstring& out) override;
    bool NativeArchitecture(std::uint16_t& processorArchitecture) override;
    std::uint16_t SystemArchitecture() override;
    // Always the 32-bit registry view, the one the shipped 32-bit program
    // sees, so that the x86_64 build reads the same key.
    std::unique_ptr<RegistryKey> OpenMachineKey(const std::wstring& subKey) override;

    std::uint16_t UserUILanguage() override;
    // From the executable's own string table.
    std::wstring LoadText(std::uint32_t id) override;
    void ShowMessage(const std::wstring& text, const std::wstring& title, std::uint32_t style) override;
    void Wait(std::uint32_t milliseconds) override;
    // OutputDebugStringW, one call a line, each starting with "Pagewell: ".
    void Trace(const std::wstring& line) override;

    // The process id and RtlGenRandom's bits.
    std::uint64_t ScratchNumber() override;
    // FileRenameInformationEx; Wine 8 answers not implemented.
    std::uint32_t RenameReplacing(FileHandle& file, FileHandle& folder, const std::wstring& name) override;
    // A mutex in the Global namespace that only administrators and the
    // system may open, trusted only when one of them owns it.
    RunLockOutcome LockRun(std::unique_ptr<RunLock>& out) override;

    // FindResourceW and LoadResource on the executable's own module.
    std::uint32_t ReadSeal(std::string& bytes) override;
    // CNG, bcrypt.dll loaded from the system folder on first use.
    std::uint32_t StartSha256(std::unique_ptr<Sha256>& out) override;

private:
    std::uint32_t Copy(FileHandle& from, FileHandle& to, Sha256* hash);
};

namespace win32 {
// ReadSeal of any module (an HMODULE, also one loaded as a data file), with
// ReadSeal's answers: what the checks read from a built Pagewell.exe.
std::uint32_t ReadSealOf(void* module, std::string& bytes);
}  // namespace win32

}  // namespace pagewell
