// A platform on which nothing exists: every operation gives the answer of
// an empty machine. Fuzz targets override the few operations they feed.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "platform/PlatformOps.h"

namespace pagewell::fuzz {

class StubPlatform : public PlatformOps {
public:
    std::wstring ModulePath() override { return L"C:\\pkg\\Pagewell.exe"; }
    bool FileExists(const std::wstring&) override { return false; }
    bool GetStatus(const std::wstring&, FileStatus&) override { return false; }
    bool GetLinkStatus(const std::wstring&, FileStatus&) override { return false; }
    std::unique_ptr<FileFind> FindFiles(const std::wstring&) override { return nullptr; }
    std::uint32_t ReadFileHead(const std::wstring&, const std::function<bool(std::string_view)>&) override {
        return kErrorFileNotFound;
    }
    std::uint32_t OpenPath(const std::wstring&, OpenMode, Handle&) override { return kErrorPathNotFound; }
    std::uint32_t OpenIn(FileHandle&, const std::wstring&, OpenMode, Handle&) override {
        return kErrorFileNotFound;
    }
    // No handle is ever opened here, so none reaches these.
    std::uint32_t Query(FileHandle&, FileInfo&) override { return kErrorAccessDenied; }
    std::uint32_t SetBasic(FileHandle&, std::uint32_t, std::uint64_t) override { return kErrorAccessDenied; }
    std::uint32_t CopyContent(FileHandle&, FileHandle&) override { return kErrorAccessDenied; }
    std::uint32_t Flush(FileHandle&) override { return kErrorAccessDenied; }
    std::uint32_t RenameOver(FileHandle&, FileHandle&, const std::wstring&) override {
        return kErrorAccessDenied;
    }
    std::uint32_t Delete(FileHandle&) override { return kErrorAccessDenied; }
    std::uint32_t ListIn(FileHandle&, const std::wstring&, std::vector<FindData>&) override {
        return kErrorAccessDenied;
    }
    std::uint32_t ExpandVariables(const std::wstring&, std::wstring&) override { return 0; }
    bool NativeArchitecture(std::uint16_t&) override { return false; }
    std::uint16_t SystemArchitecture() override { return 0; }
    std::unique_ptr<RegistryKey> OpenMachineKey(const std::wstring&) override { return nullptr; }
    std::uint16_t UserUILanguage() override { return 0x0409; }
    std::wstring LoadText(std::uint32_t) override { return {}; }
    void ShowMessage(const std::wstring&, const std::wstring&, std::uint32_t) override {}
    void Wait(std::uint32_t) override {}
    void Trace(const std::wstring&) override {}
    std::uint64_t ScratchNumber() override { return 0; }
    std::uint32_t RenameReplacing(FileHandle&, FileHandle&, const std::wstring&) override {
        return kErrorAccessDenied;
    }
    RunLockOutcome LockRun(std::unique_ptr<RunLock>&) override { return RunLockOutcome::Alone; }
    std::uint32_t ReadSeal(std::string&) override { return kErrorResourceNotFound; }
    std::uint32_t StartSha256(std::unique_ptr<Sha256>&) override { return kErrorNotSupported; }
    std::uint32_t CopyContentHashed(FileHandle&, FileHandle&, Sha256&) override { return kErrorAccessDenied; }
};

// Ends the run with a message that names the broken property; libFuzzer
// records the input that led here.
[[noreturn]] inline void Fail(const char* what, int line) {
    std::fprintf(stderr, "invariant broken (line %d): %s\n", line, what);
    std::abort();
}

}  // namespace pagewell::fuzz

#define FUZZ_CHECK(cond)                                      \
    do {                                                      \
        if (!(cond)) ::pagewell::fuzz::Fail(#cond, __LINE__); \
    } while (0)
