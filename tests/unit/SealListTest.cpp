// The seal of a package on disk: what the modeled runs install is sealed,
// with the size and SHA-256 of the bytes on disk; every other file of the
// package is named; a package that installs nothing gives no seal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "PeImage.h"
#include "check/SealList.h"
#include "platform/Narrow.h"

namespace pagewell::check {
namespace {

namespace fs = std::filesystem;

// The sample package copied below a fresh temporary folder, removed
// afterwards; more files added by path.
class SamplePackage {
public:
    SamplePackage() {
        std::string pattern = (fs::temp_directory_path() / "pagewell-seal.XXXXXX").string();
        m_root = mkdtemp(pattern.data());
        m_folder = m_root / "Update";
        fs::copy(PAGEWELL_SAMPLE_PACKAGE, m_folder, fs::copy_options::recursive);
    }
    ~SamplePackage() { fs::remove_all(m_root); }
    SamplePackage(const SamplePackage&) = delete;
    SamplePackage& operator=(const SamplePackage&) = delete;

    void Add(const std::string& path, const std::string& bytes) {
        fs::create_directories((m_folder / path).parent_path());
        std::ofstream(m_folder / path, std::ios::binary) << bytes;
    }
    void CopyFile(const std::string& from, const std::string& to) {
        fs::create_directories((m_folder / to).parent_path());
        fs::copy_file(m_folder / from, m_folder / to);
    }
    const fs::path& Folder() const { return m_folder; }

private:
    fs::path m_root, m_folder;
};

std::vector<std::wstring> PathsOf(const SealOfPackage& seal) {
    std::vector<std::wstring> paths;
    for (const SealEntry& entry : seal.entries) paths.push_back(entry.path);
    return paths;
}

TEST(SealListTest, SealsWhatTheRunsInstallAndNamesTheRest) {
    SamplePackage package;
    package.Add("Pagewell.exe",
                testing::ProgramImage());  // the program itself, beside its payload: expected there
    package.Add("readme.txt", "read me");
    package.Add("ZA/JP/EN/notes.txt", "notes");
    package.CopyFile("ZA/JP/EN/Recovery.pdf", "ZA/XX/Manual.pdf");       // no such region
    package.CopyFile("ZA/JP/EN/Recovery.pdf", "ZA/JP/EN/Old/Deep.pdf");  // below an edition
    // A version file longer than its first line: all of its bytes are hashed.
    package.Add("ZA/JP/J/Version.txt", "J\r\nsecond line, never read, but installed\r\n");

    SealOfPackage seal;
    std::string error;
    ASSERT_TRUE(SealPackage(package.Folder(), seal, error)) << error;
    EXPECT_EQ(seal.payload, L"ZA");
    EXPECT_EQ(PathsOf(seal),
              (std::vector<std::wstring>{L"ZA\\JP\\EN\\GettingStarted.pdf", L"ZA\\JP\\EN\\Recovery.pdf",
                                         L"ZA\\JP\\EN\\Troubleshooting.pdf", L"ZA\\JP\\EN\\Version.txt",
                                         L"ZA\\JP\\J\\GettingStarted.pdf", L"ZA\\JP\\J\\Recovery.pdf",
                                         L"ZA\\JP\\J\\Troubleshooting.pdf", L"ZA\\JP\\J\\Version.txt"}));
    // The whole version file, not the head the check reads.
    EXPECT_EQ(seal.entries.back().size, 43u);
    EXPECT_EQ(HexDigest(seal.entries.back().sha256),
              "e63ab7c409d3b048735e69751734274a55721224c14f90e3cc0cc8ba1827afbb");
    EXPECT_EQ(seal.entries[1].size, fs::file_size(package.Folder() / "ZA/JP/EN/Recovery.pdf"));

    std::vector<std::wstring> unsealed = seal.unsealed;
    std::sort(unsealed.begin(), unsealed.end());
    ASSERT_EQ(unsealed.size(), 4u);
    EXPECT_EQ(unsealed[0].rfind(L"ZA\\JP\\EN\\Old\\Deep.pdf: no run installs it", 0), 0u)
        << Narrow(unsealed[0]);
    EXPECT_EQ(unsealed[1].rfind(L"ZA\\JP\\EN\\notes.txt: no run installs it", 0), 0u) << Narrow(unsealed[1]);
    EXPECT_EQ(unsealed[2].rfind(L"ZA\\XX\\Manual.pdf: no run installs it", 0), 0u) << Narrow(unsealed[2]);
    EXPECT_EQ(unsealed[3], L"readme.txt: no run installs it");
}

// Sealed again after a change, beside the program of the last release:
// the new seal is the package as it is now, whatever the old one says, and
// what the old program would leave out is no error of the package.
TEST(SealListTest, SealedAgainBesideAnOldSealedProgram) {
    SamplePackage package;
    SealOfPackage first;
    std::string error;
    ASSERT_TRUE(SealPackage(package.Folder(), first, error)) << error;
    const std::string oldSeal = Seal::Format(first.entries);
    package.Add("Pagewell.exe", testing::ProgramImage(&oldSeal));
    package.Add("ZA/JP/EN/Version.txt", "Orvik User Guide 2.1 EN\r\n");
    package.CopyFile("ZA/JP/EN/Recovery.pdf", "ZA/JP/EN/Added.pdf");
    fs::remove(package.Folder() / "ZA/JP/J/Recovery.pdf");

    SealOfPackage again;
    ASSERT_TRUE(SealPackage(package.Folder(), again, error)) << error;
    EXPECT_EQ(again.checkErrors, 0u);
    EXPECT_EQ(PathsOf(again),
              (std::vector<std::wstring>{L"ZA\\JP\\EN\\Added.pdf", L"ZA\\JP\\EN\\GettingStarted.pdf",
                                         L"ZA\\JP\\EN\\Recovery.pdf", L"ZA\\JP\\EN\\Troubleshooting.pdf",
                                         L"ZA\\JP\\EN\\Version.txt", L"ZA\\JP\\J\\GettingStarted.pdf",
                                         L"ZA\\JP\\J\\Troubleshooting.pdf", L"ZA\\JP\\J\\Version.txt"}));
    EXPECT_EQ(again.entries[4].size, 25u);
}

TEST(SealListTest, APackageThatInstallsNothingGivesNoSeal) {
    struct Case {
        const char* name;
        const char* from;  // moved away from the sample: empty for none
        const char* to;
        const char* reason;
    } const cases[] = {
        {"no payload", "ZA", "Elsewhere", "neither ZA nor ZBC"},
        {"only an unknown region", "ZA/JP", "ZA/XX", "nothing to seal"},
    };
    for (const Case& c : cases) {
        SamplePackage package;
        fs::rename(package.Folder() / c.from, package.Folder() / c.to);
        SealOfPackage seal;
        std::string error;
        EXPECT_FALSE(SealPackage(package.Folder(), seal, error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        EXPECT_TRUE(seal.entries.empty()) << c.name;
    }
    SealOfPackage seal;
    std::string error;
    EXPECT_FALSE(SealPackage("/nonexistent/pagewell-package", seal, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace pagewell::check
