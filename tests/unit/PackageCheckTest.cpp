// The package check: small packages on disk and what it finds in them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

#include "TestMachines.h"
#include "check/CheckReport.h"
#include "check/PackageCheck.h"
#include "platform/sim/SimPlatform.h"

namespace pagewell::check {
namespace {

namespace fs = std::filesystem;
using sim::Narrow;

// A package folder below a fresh temporary folder, removed afterwards.
class TempPackage {
public:
    explicit TempPackage(const std::string& name = "pkg") {
        std::string pattern = (fs::temp_directory_path() / "pagewell-check.XXXXXX").string();
        m_root = mkdtemp(pattern.data());
        m_folder = m_root / name;
        fs::create_directories(m_folder);
    }
    ~TempPackage() { fs::remove_all(m_root); }
    TempPackage(const TempPackage&) = delete;
    TempPackage& operator=(const TempPackage&) = delete;

    // A path ending in "/" is a folder; any other a file with that content.
    // The content kLinkToFile or kLinkToFolder makes it a symbolic link to
    // a PDF, or to a folder holding a PDF and a Version.txt, outside the
    // package: what a run would find if it followed the link.
    void Add(const std::string& path, const std::string& content = "%PDF") {
        const fs::path where = m_folder / path;
        if (content == kLinkToFile || content == kLinkToFolder) {
            const fs::path link = m_folder / path.substr(0, path.find_last_not_of('/') + 1);
            const fs::path target = m_root / ("elsewhere" + std::to_string(++m_links));
            fs::create_directories(link.parent_path());
            if (content == kLinkToFile) {
                std::ofstream(target, std::ios::binary) << "EN\n";
                fs::create_symlink(target, link);
            } else {
                fs::create_directories(target);
                std::ofstream(target / "linked.pdf", std::ios::binary) << "%PDF";
                std::ofstream(target / "Version.txt", std::ios::binary) << "EN\n";
                fs::create_directory_symlink(target, link);
            }
            return;
        }
        if (path.ends_with("/")) {
            fs::create_directories(where);
            return;
        }
        fs::create_directories(where.parent_path());
        std::ofstream(where, std::ios::binary) << content;
    }
    const fs::path& Folder() const { return m_folder; }
    const fs::path& Root() const { return m_root; }

private:
    fs::path m_root;
    fs::path m_folder;
    int m_links = 0;

public:
    static constexpr const char* kLinkToFile = "<link to a file>";
    static constexpr const char* kLinkToFolder = "<link to a folder>";
};

using Found = std::tuple<std::string, std::string, std::wstring>;  // severity, code, path

std::set<Found> FoundIn(const CheckResult& result) {
    std::set<Found> found;
    for (const Finding& f : result.findings) {
        found.insert({f.severity == Severity::Error ? "error" : "note", f.code, f.path});
    }
    return found;
}

std::string Describe(const CheckResult& result) {
    return FormatPlain(result);
}

// The findings come from what the runs did, never from what their trace
// says: the same when every line is dropped, or reworded.
void ExpectFindingsWithoutTrace(const Package& package, const CheckResult& withTrace) {
    const auto drop = [](sim::SimPlatform& s) {
        s.rewriteTrace = [](const std::wstring&) { return std::optional<std::wstring>(); };
    };
    const auto reword = [](sim::SimPlatform& s) {
        s.rewriteTrace = [](const std::wstring& line) {
            return std::optional<std::wstring>(L"[" + std::wstring(line.rbegin(), line.rend()) + L"]");
        };
    };
    for (const auto& prepare :
         {std::function<void(sim::SimPlatform&)>(drop), std::function<void(sim::SimPlatform&)>(reword)}) {
        const CheckResult result = CheckPackage(package, prepare);
        EXPECT_EQ(FoundIn(result), FoundIn(withTrace)) << Describe(result);
        ASSERT_EQ(result.machines.size(), withTrace.machines.size());
        for (std::size_t i = 0; i < result.machines.size(); ++i) {
            const MachinePlan& a = result.machines[i];
            const MachinePlan& b = withTrace.machines[i];
            EXPECT_EQ(a.copies.size(), b.copies.size());
            for (std::size_t k = 0; k < a.copies.size() && k < b.copies.size(); ++k) {
                EXPECT_EQ(a.copies[k].from, b.copies[k].from);
                EXPECT_EQ(a.copies[k].to, b.copies[k].to);
            }
            EXPECT_EQ(a.versionFile.has_value(), b.versionFile.has_value());
        }
    }
}

using machines::kApManual;
using machines::kJpManual;
const Found kJpEditions = {"note", "edition-not-covered", L"ZA\\JP"};

TEST(PackageCheck, FindingsOfSmallPackages) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // path, content ("/" at the end: a folder)
        std::set<Found> found;
        std::string packageName = "pkg";
    };
    const std::string pdf = "%PDF";
    const std::string longName(207, 'x');  // + ".pdf": 211 characters
    const std::string fileLink = TempPackage::kLinkToFile, folderLink = TempPackage::kLinkToFolder;
    // clang-format off
    const Case cases[] = {
        {"two editions, each with its Version.txt",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", "Guide 2.0 EN\r\n"},
          {"ZA/JP/J/a.pdf", pdf}, {"ZA/JP/J/Version.txt", "J 2.0\r\n"}},
         {kJpEditions}},
        {"edition and region folders in another letter case work",
         {{"za/jp/en/a.pdf", pdf}, {"za/jp/en/version.TXT", "EN\n"}},
         {{"note", "edition-not-covered", L"za\\jp"}}},
        {"PDFs without Version.txt",
         {{"ZA/JP/EN/a.pdf", pdf}},
         {kJpEditions, {"error", "no-version-file", L"ZA\\JP\\EN"}}},
        {"an edition folder without PDFs",
         {{"ZA/JP/EN/Version.txt", "EN\n"}},
         {kJpEditions, {"error", "copies-nothing", L"ZA\\JP\\EN"}}},
        {"Version.txt that reads as another edition (a capital J)",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", "Guide 2.0 JP EN\n"}},
         {kJpEditions, {"error", "edition-mismatch", L"ZA\\JP\\EN\\Version.txt"}}},
        {"Version.txt that reads as no edition (lower case)",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", "guide 2.0 en\n"}},
         {kJpEditions, {"error", "edition-mismatch", L"ZA\\JP\\EN\\Version.txt"}}},
        {"Version.txt in UTF-16: only a J could be found",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", std::string("\xFF\xFE" "E\0N\0\r\0\n\0", 10)}},
         {kJpEditions, {"error", "edition-mismatch", L"ZA\\JP\\EN\\Version.txt"}}},
        {"EU: an empty subfolder enumerated last",
         {{"ZA/EU/Version.txt", "EU\n"}, {"ZA/EU/DE/a.pdf", pdf}, {"ZA/EU/FR/", ""}},
         {{"error", "last-folder-empty", L"ZA\\EU\\FR"}}},
        {"EU: an empty subfolder enumerated first is only empty",
         {{"ZA/EU/Version.txt", "EU\n"}, {"ZA/EU/A/", ""}, {"ZA/EU/DE/a.pdf", pdf}},
         {{"note", "empty-folder", L"ZA\\EU\\A"}}},
        {"EU: NTFS puts a_x after ab (upper-cased, _ follows B), so the empty one is last",
         {{"ZA/EU/Version.txt", "EU\n"}, {"ZA/EU/a_x/", ""}, {"ZA/EU/ab/a.pdf", pdf}},
         {{"error", "last-folder-empty", L"ZA\\EU\\a_x"}}},
        {"EU: a non-PDF file only in the last subfolder",
         {{"ZA/EU/Version.txt", "EU\n"}, {"ZA/EU/A/a.pdf", pdf}, {"ZA/EU/B/notes.txt", "x"}},
         {{"error", "last-folder-empty", L"ZA\\EU\\B"}, {"note", "not-a-pdf", L"ZA\\EU\\B\\notes.txt"}}},
        {"an unknown region folder",
         {{"ZA/XX/EN/a.pdf", pdf}},
         {{"error", "unread-pdf", L"ZA\\XX"}, {"error", "no-route", L"ZA"}}},
        {"an unknown edition folder",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", "EN\n"}, {"ZA/JP/DE/a.pdf", pdf}},
         {kJpEditions, {"error", "unread-pdf", L"ZA\\JP\\DE"}}},
        {"a folder nested below an edition",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", "EN\n"}, {"ZA/JP/EN/more/b.pdf", pdf}},
         {kJpEditions, {"error", "unread-pdf", L"ZA\\JP\\EN\\more"}}},
        {"a folder nested below a subfolder",
         {{"ZA/EU/Version.txt", "EU\n"}, {"ZA/EU/DE/a.pdf", pdf}, {"ZA/EU/DE/more/b.pdf", pdf}},
         {{"error", "unread-pdf", L"ZA\\EU\\DE\\more"}}},
        {"loose PDFs in ZA\\<region>, ZA\\EU and ZA",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", "EN\n"}, {"ZA/JP/loose.pdf", pdf},
          {"ZA/EU/Version.txt", "EU\n"}, {"ZA/EU/DE/a.pdf", pdf}, {"ZA/EU/loose.pdf", pdf}, {"ZA/top.pdf", pdf}},
         {kJpEditions, {"error", "unread-pdf", L"ZA\\JP\\loose.pdf"}, {"error", "unread-pdf", L"ZA\\EU\\loose.pdf"},
          {"error", "unread-pdf", L"ZA\\top.pdf"}}},
        {"a loose PDF in ZBC\\<region>",
         {{"ZBC/US/Version.txt", "ZBC\n"}, {"ZBC/US/Guide/g.pdf", pdf}, {"ZBC/US/loose.PDF", pdf}},
         {{"error", "unread-pdf", L"ZBC\\US\\loose.PDF"}}},
        {"ZBC beside ZA",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", "EN\n"}, {"ZBC/JP/Guide/g.pdf", pdf}},
         {kJpEditions, {"error", "unread-pdf", L"ZBC"}}},
        {"ZBC alone, every region its own computer",
         {{"ZBC/US/Version.txt", "ZBC\n"}, {"ZBC/US/Guide/g.pdf", pdf},
          {"ZBC/JP/Version.txt", "ZBC\n"}, {"ZBC/JP/Guide/g.pdf", pdf}},
         {}},
        {"a target path of 260 characters (AP's manual lies deeper than the package)",
         {{"ZA/AP/KR/" + longName + ".pdf", pdf}, {"ZA/AP/KR/Version.txt", "KR\n"}},
         {{"note", "edition-not-covered", L"ZA\\AP"},
          {"error", "target-too-long", L"ZA\\AP\\KR\\" + std::wstring(longName.begin(), longName.end()) + L".pdf"}},
         "p"},
        {"a target folder of 248 characters cannot be made",
         {{"ZA/EU/Version.txt", "EU\n"}, {"ZA/EU/" + std::string(217, 'd') + "/a.pdf", pdf}},
         {{"error", "target-too-long", L"ZA\\EU\\" + std::wstring(217, L'd') + L"\\a.pdf"}},
         "p"},
        {"a source path of 260 characters (a long package folder name)",
         {{"ZA/JP/EN/" + std::string(72, 'y') + ".pdf", pdf}, {"ZA/JP/EN/Version.txt", "EN\n"}},
         {kJpEditions,
          {"error", "source-too-long", L"ZA\\JP\\EN\\" + std::wstring(72, L'y') + L".pdf"}},
         std::string(150, 'n')},
        {"a search pattern of 260 characters",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", "EN\n"}},
         {kJpEditions, {"error", "folder-too-long", L"ZA\\JP\\EN"}},
         std::string(220, 'n')},
        {"names Windows takes for one",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/A.pdf", pdf}, {"ZA/JP/EN/Version.txt", "EN\n"}},
         {kJpEditions, {"error", "case-clash", L"ZA\\JP\\EN\\a.pdf"}}},
        {"names Windows takes for one, beyond A to Z",
         {{"ZA/JP/EN/\xC3\x9C" "bersicht.pdf", pdf}, {"ZA/JP/EN/\xC3\xBC" "bersicht.pdf", pdf},
          {"ZA/JP/EN/Version.txt", "EN\n"}},
         {kJpEditions, {"error", "case-clash", L"ZA\\JP\\EN\\\u00FCbersicht.pdf"}}},
        {"a name Windows cannot hold",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", "EN\n"}, {"ZA/JP/EN/why?.pdf", pdf}},
         {kJpEditions, {"error", "invalid-name", L"ZA\\JP\\EN\\why?.pdf"}}},
        {"a PDF that is a symbolic link",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/b.pdf", fileLink}, {"ZA/JP/EN/Version.txt", "EN\n"}},
         {kJpEditions, {"error", "link-in-payload", L"ZA\\JP\\EN\\b.pdf"}}},
        {"an edition folder that is a link",
         {{"ZA/JP/EN/", folderLink}, {"ZA/JP/J/a.pdf", pdf}, {"ZA/JP/J/Version.txt", "J\n"}},
         {kJpEditions, {"error", "link-in-payload", L"ZA\\JP\\EN"}}},
        {"an EU subfolder that is a link, enumerated first",
         {{"ZA/EU/Version.txt", "EU\n"}, {"ZA/EU/A/", folderLink}, {"ZA/EU/DE/a.pdf", pdf}},
         {{"error", "link-in-payload", L"ZA\\EU\\A"}}},
        {"a ZBC subfolder that is a link, enumerated last",
         {{"ZBC/US/Version.txt", "ZBC\n"}, {"ZBC/US/Guide/g.pdf", pdf}, {"ZBC/US/Linked/", folderLink}},
         {{"error", "link-in-payload", L"ZBC\\US\\Linked"}}},
        {"a Version.txt that is a link",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", fileLink}},
         {kJpEditions, {"error", "link-in-payload", L"ZA\\JP\\EN\\Version.txt"}}},
        {"a region folder that is a link: not read, its routes fail",
         {{"ZA/JP/", folderLink}, {"ZA/EU/Version.txt", "EU\n"}, {"ZA/EU/DE/a.pdf", pdf}},
         {{"error", "link-in-payload", L"ZA\\JP"}}},
        {"a ZBC region folder that is a link, beside one that is read",
         {{"ZBC/US/", folderLink}, {"ZBC/JP/Version.txt", "ZBC\n"}, {"ZBC/JP/Guide/g.pdf", pdf}},
         {{"error", "link-in-payload", L"ZBC\\US"}}},
        {"the payload folder a link: no route reads through it",
         {{"ZBC/", folderLink}},
         {{"error", "link-in-payload", L"ZBC"}, {"error", "no-route", L"ZBC"}}},
        {"names that Windows' *.pdf search finds by their 8.3 short names: never copied",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", "EN\n"}, {"ZA/JP/EN/Guide.pdfx", pdf},
          {"ZA/JP/EN/Setup.pdf~", pdf}, {"ZA/JP/EN/Notes.pdf_old", pdf}},
         {kJpEditions, {"note", "not-a-pdf", L"ZA\\JP\\EN\\Guide.pdfx"},
          {"note", "not-a-pdf", L"ZA\\JP\\EN\\Notes.pdf_old"}, {"note", "not-a-pdf", L"ZA\\JP\\EN\\Setup.pdf~"}}},
        {"links where no route reads, and beside the payload",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", "EN\n"}, {"ZA/JP/EN/notes.txt", fileLink},
          {"ZA/JP/EN/more/", folderLink}, {"Pagewell.exe", fileLink}},
         {kJpEditions, {"note", "link-in-payload", L"ZA\\JP\\EN\\notes.txt"},
          {"note", "link-in-payload", L"ZA\\JP\\EN\\more"}}},
        {"files that are not PDFs, beside the payload too",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", "EN\n"}, {"ZA/JP/EN/a.doc", "x"},
          {"Readme.txt", "x"}, {"Pagewell.exe", "MZ"}},
         {kJpEditions, {"note", "not-a-pdf", L"ZA\\JP\\EN\\a.doc"}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempPackage package(c.packageName);
        for (const auto& [path, content] : c.files) package.Add(path, content);
        Package loaded;
        std::string error;
        ASSERT_TRUE(LoadPackage(package.Folder(), loaded, error)) << error;
        const CheckResult result = CheckPackage(loaded);
        EXPECT_EQ(FoundIn(result), c.found) << Describe(result);
        ExpectFindingsWithoutTrace(loaded, result);
        EXPECT_EQ(result.HasErrors(), std::any_of(c.found.begin(), c.found.end(),
                                                  [](const Found& f) { return std::get<0>(f) == "error"; }));
    }
}

// The shipped sample: its plan and findings, and the same without the trace.
TEST(PackageCheck, SampleWithoutTrace) {
    Package loaded;
    std::string error;
    ASSERT_TRUE(LoadPackage(PAGEWELL_SAMPLE_PACKAGE, loaded, error)) << error;
    const CheckResult result = CheckPackage(loaded);
    ASSERT_FALSE(result.machines.empty());
    EXPECT_FALSE(result.machines.front().copies.empty()) << Describe(result);
    ExpectFindingsWithoutTrace(loaded, result);
}

// The plan: what each modeled computer gets, from the runs themselves.
TEST(PackageCheck, PlanPerComputer) {
    TempPackage package;
    package.Add("ZA/JP/EN/b.pdf");
    package.Add("ZA/JP/EN/a.pdf");
    package.Add("ZA/JP/EN/Version.txt", "EN 2\n");
    // Found by the *.pdf search through its short name GUIDE~1.PDF, and left.
    package.Add("ZA/JP/EN/Guide.pdfx");
    package.Add("ZA/JP/J/a.pdf");  // no Version.txt
    package.Add("ZA/CN/CS/c.pdf");
    package.Add("ZA/CN/CS/Version.txt", "CS 2\n");
    package.Add("ZA/EU/Version.txt", "EU 2\n");
    package.Add("ZA/EU/DE/d.pdf");
    Package loaded;
    std::string error;
    ASSERT_TRUE(LoadPackage(package.Folder(), loaded, error)) << error;
    const CheckResult result = CheckPackage(loaded);
    EXPECT_EQ(result.payload, L"ZA");
    EXPECT_EQ(result.moduleDir, L"C:\\Users\\Customer\\Downloads\\pkg\\");

    struct Expected {
        std::wstring region, edition;
        std::vector<std::pair<std::wstring, std::wstring>> copies;
        std::optional<std::pair<std::wstring, std::wstring>> versionFile;
    };
    const std::wstring eu = L"C:\\Documentation\\";
    // clang-format off
    const std::vector<Expected> expected = {
        {L"JP", L"J", {{L"ZA\\JP\\J\\a.pdf", kJpManual + L"a.pdf"}}, std::nullopt},
        {L"JP", L"EN", {{L"ZA\\JP\\EN\\a.pdf", kJpManual + L"a.pdf"}, {L"ZA\\JP\\EN\\b.pdf", kJpManual + L"b.pdf"}},
         std::pair{L"ZA\\JP\\EN\\Version.txt", kJpManual + L"Version.txt"}},
        {L"EU", L"", {{L"ZA\\EU\\DE\\d.pdf", eu + L"Documentation\\DE\\d.pdf"}},
         std::pair{L"ZA\\EU\\Version.txt", eu + L"version.txt"}},
        {L"CN", L"CS", {{L"ZA\\CN\\CS\\c.pdf", kApManual + L"c.pdf"}},
         std::pair{L"ZA\\CN\\CS\\Version.txt", kApManual + L"Version.txt"}},
    };
    // clang-format on
    ASSERT_EQ(result.machines.size(), expected.size()) << Describe(result);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const MachinePlan& plan = result.machines[i];
        SCOPED_TRACE(Narrow(plan.region + L"/" + plan.edition));
        EXPECT_EQ(plan.region, expected[i].region);
        EXPECT_EQ(plan.edition, expected[i].edition);
        std::vector<std::pair<std::wstring, std::wstring>> copies;
        for (const PlannedCopy& copy : plan.copies) copies.push_back({copy.from, copy.to});
        EXPECT_EQ(copies, expected[i].copies);
        ASSERT_EQ(plan.versionFile.has_value(), expected[i].versionFile.has_value());
        if (plan.versionFile) {
            EXPECT_EQ(plan.versionFile->from, expected[i].versionFile->first);
            EXPECT_EQ(plan.versionFile->to, expected[i].versionFile->second);
        }
        EXPECT_FALSE(plan.trace.empty());  // the program's own trace of that run
    }
}

// A link in the payload: the plan is what the runs did with it, neither a
// copy through it nor a replaced version file.
TEST(PackageCheck, PlanAroundLinks) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::wstring> copied;  // the one modeled computer's copies, from
    };
    const std::string pdf = "%PDF";
    const std::string fileLink = TempPackage::kLinkToFile, folderLink = TempPackage::kLinkToFolder;
    // clang-format off
    const Case cases[] = {
        {"a linked PDF",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/b.pdf", fileLink}, {"ZA/JP/EN/Version.txt", "EN\n"}},
         {L"ZA\\JP\\EN\\a.pdf"}},
        {"a linked Version.txt",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", fileLink}},
         {L"ZA\\JP\\EN\\a.pdf"}},
        {"a linked edition folder",
         {{"ZA/JP/EN/", folderLink}},
         {}},
        {"a linked subfolder",
         {{"ZA/EU/Version.txt", "EU\n"}, {"ZA/EU/DE/a.pdf", pdf}, {"ZA/EU/FR/", folderLink}},
         {L"ZA\\EU\\DE\\a.pdf"}},
        {"a linked region folder",
         {{"ZBC/US/", folderLink}},
         {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempPackage package;
        for (const auto& [path, content] : c.files) package.Add(path, content);
        Package loaded;
        std::string error;
        ASSERT_TRUE(LoadPackage(package.Folder(), loaded, error)) << error;
        const CheckResult result = CheckPackage(loaded);
        ASSERT_EQ(result.machines.size(), 1u) << Describe(result);
        std::vector<std::wstring> copied;
        for (const PlannedCopy& copy : result.machines[0].copies) copied.push_back(copy.from);
        EXPECT_EQ(copied, c.copied) << Describe(result);
        EXPECT_FALSE(result.machines[0].versionFile) << Describe(result);
        EXPECT_TRUE(result.HasErrors());
    }
}

TEST(PackageCheck, ExitCodesAndStreams) {
    TempPackage clean, broken, neither;
    clean.Add("ZA/EU/Version.txt", "EU\n");
    clean.Add("ZA/EU/DE/a.pdf");
    broken.Add("ZA/EU/DE/a.pdf");
    neither.Add("Docs/a.pdf");
    neither.Add("ZAX/a.pdf");
    const fs::path file = clean.Root() / "file";
    std::ofstream(file) << "x";
    struct Case {
        const char* name;
        std::vector<fs::path> arguments;
        int code;
        bool json;  // stdout is one JSON object; otherwise plain text or nothing
        bool errLine;
    };
    // clang-format off
    const Case cases[] = {
        {"clean", {clean.Folder()}, 0, false, false},
        {"clean, JSON", {"--json", clean.Folder()}, 0, true, false},
        {"an error", {broken.Folder(), "--json"}, 1, true, false},
        {"missing folder", {clean.Root() / "missing"}, 2, false, true},
        {"a file, not a folder", {file}, 2, false, true},
        {"neither ZA nor ZBC", {neither.Folder()}, 2, false, true},
        {"no folder given", {"--json"}, 2, false, true},
        {"two folders", {clean.Folder(), broken.Folder()}, 2, false, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out, err;
        EXPECT_EQ(RunCheck(c.arguments, out, err), c.code);
        if (c.errLine) {
            EXPECT_TRUE(out.empty());
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        } else {
            EXPECT_TRUE(err.empty()) << err;
            EXPECT_EQ(out.starts_with("{\"payload\": \"ZA\","), c.json) << out;
        }
    }
}

TEST(PackageCheck, JsonEscapesEveryString) {
    CheckResult result;
    result.payload = L"ZBC";
    result.machines.push_back(
        {L"EU", L"", {{L"ZBC\\EU\\\u00DCber \"x\"\\a.pdf", L"C:\\t\tab"}}, std::nullopt, {}});
    result.machines.push_back(
        {L"JP", L"J", {}, PlannedCopy{std::wstring(L"a\u0001b\n") + wchar_t(0x1F600), L"\u65E5"}, {}});
    result.findings.push_back({Severity::Note, "empty-folder", L"Z\\\u00E9", L"line\r\nfeed"});
    const std::string expected =
        "{\"payload\": \"ZBC\",\n"
        " \"machines\": [\n"
        "  {\"region\": \"EU\", \"edition\": null,\n"
        "   \"copies\": [\n"
        "    {\"from\": \"ZBC\\\\EU\\\\\\u00dcber \\\"x\\\"\\\\a.pdf\", \"to\": \"C:\\\\t\\tab\"}],\n"
        "   \"versionFile\": null},\n"
        "  {\"region\": \"JP\", \"edition\": \"J\",\n"
        "   \"copies\": [],\n"
        "   \"versionFile\": {\"from\": \"a\\u0001b\\n\\ud83d\\ude00\", \"to\": \"\\u65e5\"}}],\n"
        " \"findings\": [\n"
        "  {\"severity\": \"note\", \"code\": \"empty-folder\", \"path\": \"Z\\\\\\u00e9\", "
        "\"message\": \"line\\r\\nfeed\"}]}\n";
    EXPECT_EQ(FormatJson(result), expected);
}

}  // namespace
}  // namespace pagewell::check
