// The package check: small packages on disk and what it finds in them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>
#include <sstream>
#include <tuple>

#include "PeImage.h"
#include "TestMachines.h"
#include "app/PayloadLayout.h"
#include "check/CheckReport.h"
#include "check/PackageCheck.h"
#include "check/SealList.h"
#include "platform/sim/SimPlatform.h"

namespace pagewell::check {
namespace {

namespace fs = std::filesystem;
using sim::Narrow;

// RunCheck as an unprivileged user: as root in a child process that has
// become nobody, else here.
int RunCheckAsUser(const std::vector<fs::path>& arguments, std::string& out, std::string& err) {
    // Permission bits do not stop root, so a test that takes rights away would see the check
    // succeed. Any other user can run it in this process.
    if (geteuid() != 0) return RunCheck(arguments, out, err);
    int pipes[2];
    if (pipe(pipes) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        // The child only writes. Each side closes the end it does not use.
        close(pipes[0]);
        // Stays -1 when the rights cannot be given up, a code that no test expects.
        int code = -1;
        std::string o, e;
        // The group goes first: once the user is no longer root, the process may not change its
        // group any more.
        if (setgid(65534) == 0 && setuid(65534) == 0) code = RunCheck(arguments, o, e);
        // The message is the code, the size of out, then out and err joined. Code 2 with an empty
        // out and err "x" travels as "2", newline, "0", newline, "x". The size is needed because
        // out may contain newlines itself; err runs to the end and needs none.
        const std::string message = std::to_string(code) + "\n" + std::to_string(o.size()) + "\n" + o + e;
        // A pipe may take fewer bytes than offered, so the loop goes on from where the last write
        // stopped.
        for (std::size_t at = 0; at < message.size();) {
            const ssize_t n = write(pipes[1], message.data() + at, message.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        // Leaves without unwinding. A return would carry the child back into the test, where it
        // would run the remaining cases a second time and delete the package folder its parent
        // still uses; exit would also flush output buffers copied from the parent.
        _exit(0);
    }
    // While the parent holds this end open, its own read never reports the end of the data and the
    // loop below would hang.
    close(pipes[1]);
    std::string message;
    char buffer[4096];
    for (ssize_t n; (n = read(pipes[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(n));
    // The pipe is drained before waitpid. In the other order a message larger than the pipe's
    // buffer would block the child in write while the parent waited for it to finish.
    close(pipes[0]);
    int status = 0;
    // Reaps the child. Its status is not used, as the code travels in the message.
    waitpid(child, &status, 0);
    std::istringstream in(message);
    // An empty message leaves this at -1, so a child that died early does not look like a
    // successful check.
    int code = -1;
    std::size_t outSize = 0;
    in >> code >> outSize;
    // Takes the one newline behind the size. Skipping whitespace in general would eat into an out
    // that begins with some.
    in.get();
    out.resize(outSize);
    in.read(out.data(), static_cast<std::streamsize>(outSize));
    // The stream buffer iterator copies the rest byte for byte, where a formatted read would drop
    // spaces and newlines.
    err.assign(std::istreambuf_iterator<char>(in), {});
    return code;
}

// A one-page PDF written by qpdf, in the form kind asks for.
std::string MakePdf(const std::function<void(QPDFWriter&)>& kind = {}) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle content = pdf.newStream("BT /F1 12 Tf 20 100 Td (Guide) Tj ET");
    // Other tests search the written bytes for parts of this document: "200 200" from the page box
    // here, and "/Length " and "startxref" from the writer's output. Changing the box breaks the
    // one that edits its last digit.
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 200 200] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
        "/BaseFont /Helvetica >> >> >> >>"));
    page.replaceKey("/Contents", content);
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    QPDFWriter writer(pdf);
    // The output has to be chosen before write(), and the buffer can be fetched only after it.
    writer.setOutputMemory();
    writer.setStaticID(true);  // the same bytes every run
    // Runs after the settings above and before the writing, so a kind can override them. The test
    // for an empty function is needed because calling one throws.
    if (kind) kind(writer);
    writer.write();
    const auto buffer = writer.getBufferSharedPointer();
    // Built with an explicit size, since a PDF may hold zero bytes.
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// A literal's bytes, zero bytes included.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
    // N counts the zero that ends the literal, and N - 1 leaves it out. Zeros written inside stay:
    // a literal that starts with \0 would give an empty string if it were passed as a plain
    // pointer.
    return std::string(literal, N - 1);
}

// Made on first use and kept to the end of the program, so the many packages built from it share
// one string and the reference stays valid.
const std::string& SoundPdf() {
    static const std::string pdf = MakePdf();
    return pdf;
}

// A package folder below a fresh temporary folder, removed afterwards.
class TempPackage {
public:
    // With the program beside the payload, unsealed, unless program is false.
    explicit TempPackage(const std::string& name = "pkg", bool program = true) {
        // mkdtemp writes the unique name over the six X in place, hence the modifiable string. The
        // folder it makes is open to its owner alone, which matters to a test that reads the
        // package as another user.
        std::string pattern = (fs::temp_directory_path() / "pagewell-check.XXXXXX").string();
        m_root = mkdtemp(pattern.data());
        // The package sits one level below the temporary folder. That leaves room beside it for
        // link targets and second names that are outside the package but still removed with it.
        m_folder = m_root / name;
        fs::create_directories(m_folder);
        // The unnamed stream closes at the end of the statement, so the bytes are on disk before
        // anything reads them. The other writes of this class rely on the same.
        if (program) std::ofstream(m_folder / "Pagewell.exe", std::ios::binary) << testing::ProgramImage();
    }
    // Removes links themselves without following them, and the targets as entries of m_root. A
    // folder without permissions would stop it for an ordinary user, so a test that takes rights
    // away has to give them back first.
    ~TempPackage() { fs::remove_all(m_root); }
    // The object owns the folder on disk. A copy would remove it while the other object was still
    // using it.
    TempPackage(const TempPackage&) = delete;
    TempPackage& operator=(const TempPackage&) = delete;

    // A path ending in "/" is a folder; any other a file with that content.
    // The content kSecondName makes it a sound PDF with a hard link outside
    // the package. The content kLinkToFile or kLinkToFolder makes it a
    // symbolic link to
    // a PDF, or to a folder holding a PDF and a Version.txt, outside the
    // package: what a run would find if it followed the link.
    void Add(const std::string& path, const std::string& content = SoundPdf()) {
        const fs::path where = m_folder / path;
        // The markers are compared by text, so a content of exactly that text cannot be written to
        // an ordinary file.
        if (content == kSecondName) {
            // A sound PDF that also has a name outside the package.
            fs::create_directories(where.parent_path());
            std::ofstream(where, std::ios::binary) << SoundPdf();
            // A hard link needs both names on one file system, which m_root provides. The counter
            // is raised for each name, and the link targets below draw on it too, so several links
            // in a package do not collide.
            fs::create_hard_link(where, m_root / ("other-name" + std::to_string(++m_links)));
            return;
        }
        if (content == kLinkToFile || content == kLinkToFolder) {
            // Drops the closing slash: in "ZA/JP/EN/" the last other character is at 7, so 8
            // characters remain, "ZA/JP/EN". With the slash kept, parent_path() would be that
            // folder itself, and it would be created where the link belongs.
            const fs::path link = m_folder / path.substr(0, path.find_last_not_of('/') + 1);
            const fs::path target = m_root / ("elsewhere" + std::to_string(++m_links));
            fs::create_directories(link.parent_path());
            // A symbolic link cannot be made over an existing name. Removing a name that is not
            // there does nothing.
            fs::remove(link);  // the program put there by default
            if (content == kLinkToFile) {
                // The target reads as an EN version file. Where the link stands for Version.txt in
                // an EN folder, following it would give a matching edition, so the expected error
                // can come only from its being a link.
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
        // Opening truncates, so adding a path again replaces its content. The sealed-package test
        // uses this to change files after sealing.
        std::ofstream(where, std::ios::binary) << content;
    }
    using Files = std::vector<std::pair<std::string, std::string>>;
    // Written in list order, so of two entries with the same path the later one stays. Names that
    // differ in case are two files on a case-sensitive disk, as the cases about clashing names
    // need.
    void Add(const Files& files) {
        for (const auto& [path, content] : files) Add(path, content);
    }
    const fs::path& Folder() const { return m_folder; }
    const fs::path& Root() const { return m_root; }

private:
    // The temporary folder this object owns; m_folder, the package handed to the check, lies
    // inside it.
    fs::path m_root;
    fs::path m_folder;
    int m_links = 0;

public:
    // These markers travel in the content column of the Files tables, so a case can mix links and
    // ordinary files without a further field.
    static constexpr const char* kLinkToFile = "<link to a file>";
    static constexpr const char* kLinkToFolder = "<link to a folder>";
    static constexpr const char* kSecondName = "<a file with a second name>";
};

using Found = std::tuple<std::string, std::string, std::wstring>;  // severity, code, path

// The package in folder as the check reads it; a load that fails stops the
// test (call it through ASSERT_NO_FATAL_FAILURE), naming why.
void Load(const fs::path& folder, Package& loaded) {
    // ASSERT_ macros can be used only in functions that return void, which is why the package
    // comes back through a parameter.
    std::string error;
    ASSERT_TRUE(LoadPackage(folder, loaded, error)) << error;
}

// A package of these files beside an unsealed program, loaded and checked
// with prepare; call it through ASSERT_NO_FATAL_FAILURE.
void CheckFiles(const TempPackage::Files& files, CheckResult& result,
                const std::function<void(sim::SimPlatform&)>& prepare = {}) {
    // The folder must outlive CheckPackage, because PDFs are read from disk during the check and
    // not while loading. It is gone when this function returns; the result remains.
    TempPackage package;
    package.Add(files);
    Package loaded;
    // On failure this returns with result untouched, so a caller without ASSERT_NO_FATAL_FAILURE
    // would go on to judge an empty result.
    ASSERT_NO_FATAL_FAILURE(Load(package.Folder(), loaded));
    result = CheckPackage(loaded, prepare);
}

// Every finding; the note that the program beside the payload carries no
// seal left out unless all is asked for, since nearly every package here
// ships an unsealed one.
std::set<Found> FoundIn(const CheckResult& result, bool all = false) {
    // A set ignores order and merges repeated findings. A test that cares about repeats compares
    // its size with that of the list.
    std::set<Found> found;
    for (const Finding& f : result.findings) {
        if (!all && f.code == "unsealed-program") continue;
        found.insert({f.severity == Severity::Error ? "error" : "note", f.code, f.path});
    }
    return found;
}

// Meant for the message behind an expectation, which gtest evaluates only when the expectation
// fails, so passing cases do not pay for the report.
std::string Describe(const CheckResult& result) {
    return FormatPlain(result);
}

// The findings come from what the runs did, never from what their trace
// says: the same when every line is dropped, or reworded.
void ExpectFindingsWithoutTrace(const Package& package, const CheckResult& withTrace) {
    // An empty optional takes the line out of the trace.
    const auto drop = [](sim::SimPlatform& s) {
        s.rewriteTrace = [](const std::wstring&) { return std::optional<std::wstring>(); };
    };
    // Each line is turned back to front and put in brackets, "EN" becoming "[NE]". There is still
    // a trace, but code that searched it for words would find none.
    const auto reword = [](sim::SimPlatform& s) {
        s.rewriteTrace = [](const std::wstring& line) {
            return std::optional<std::wstring>(L"[" + std::wstring(line.rbegin(), line.rend()) + L"]");
        };
    };
    // The two lambdas have different types, so both are wrapped in std::function to stand in one
    // list.
    for (const auto& prepare :
         {std::function<void(sim::SimPlatform&)>(drop), std::function<void(sim::SimPlatform&)>(reword)}) {
        const CheckResult result = CheckPackage(package, prepare);
        EXPECT_EQ(FoundIn(result), FoundIn(withTrace)) << Describe(result);
        // Fatal, because the loop indexes both lists with the same i.
        ASSERT_EQ(result.machines.size(), withTrace.machines.size());
        for (std::size_t i = 0; i < result.machines.size(); ++i) {
            const MachinePlan& a = result.machines[i];
            const MachinePlan& b = withTrace.machines[i];
            EXPECT_EQ(a.copies.size(), b.copies.size());
            // Bounded by both lists: a difference in size is reported above without stopping the
            // test, and must not lead to reading past the shorter one.
            for (std::size_t k = 0; k < a.copies.size() && k < b.copies.size(); ++k) {
                EXPECT_EQ(a.copies[k].from, b.copies[k].from);
                EXPECT_EQ(a.copies[k].to, b.copies[k].to);
            }
            EXPECT_EQ(a.versionFile.has_value(), b.versionFile.has_value());
        }
    }
}

// A finding that says a file or folder is never copied names nothing that a
// run copies, nor a folder it copies from.
void ExpectNoFindingAgainstThePlan(const CheckResult& result) {
    // Codes that claim a file or folder is left out of the copying. A new finding with that
    // meaning belongs here, or the contradiction this helper looks for goes unnoticed.
    const std::set<std::string> neverCopied = {"not-a-pdf", "unread-pdf", "empty-folder", "link-in-payload",
                                               "hard-link"};
    for (const Finding& finding : result.findings) {
        if (!neverCopied.count(finding.code)) continue;
        for (const MachinePlan& machine : result.machines) {
            for (const PlannedCopy& copy : machine.copies) {
                // Such a finding may name a folder, so copies from below it count as well. The
                // added backslash keeps ZA\EU\A from matching ZA\EU\AB\x.pdf.
                EXPECT_FALSE(copy.from == finding.path || copy.from.starts_with(finding.path + L"\\"))
                    << finding.code << " on " << Narrow(finding.path) << ", which the plan copies";
            }
        }
    }
}

using machines::kApManual;
using machines::kJpManual;
// The note expected of the JP packages in these tests. The path repeats the folder's spelling on
// disk, so the lower-case case writes out its own za\jp.
const Found kJpEditions = {"note", "edition-not-covered", L"ZA\\JP"};

// Each case is built on disk, loaded and checked, and the findings must equal the expected set
// exactly: one too many fails like one too few. The same result is then held against its own plan
// and against runs with an altered trace.
TEST(PackageCheck, FindingsOfSmallPackages) {
    struct Case {
        const char* name;
        TempPackage::Files files;  // path, content ("/" at the end: a folder)
        std::set<Found> found;
        // The folder's name is part of each source path. A long one pushes sources and search
        // patterns over the limit, while "p" keeps them short so that the cases about target paths
        // fail for the target alone.
        std::string packageName = "pkg";
        bool program = true;  // a Pagewell.exe beside the payload
    };
    const std::string pdf = SoundPdf();
    // With the extension that is 211 characters, so the case's target of 260 leaves 49 for the
    // manual folder in front of it.
    const std::string longName(207, 'x');  // + ".pdf": 211 characters
    const std::string fileLink = TempPackage::kLinkToFile, folderLink = TempPackage::kLinkToFolder;
    const std::string secondName = TempPackage::kSecondName;
    const std::string program = testing::ProgramImage();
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
        {"a PDF with a second name (a hard link)",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/b.pdf", secondName}, {"ZA/JP/EN/Version.txt", "EN\n"}},
         {kJpEditions, {"error", "hard-link", L"ZA\\JP\\EN\\b.pdf"}}},
        {"a Version.txt with a second name",
         {{"ZA/EU/DE/a.pdf", pdf}, {"ZA/EU/Version.txt", secondName}},
         {{"error", "hard-link", L"ZA\\EU\\Version.txt"}}},
        {"a file named .pdf is copied like any PDF",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/.pdf", pdf}, {"ZA/JP/EN/Version.txt", "EN\n"}},
         {kJpEditions}},
        {"a file named .pdf that is no PDF",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/.pdf", ""}, {"ZA/JP/EN/Version.txt", "EN\n"}},
         {kJpEditions, {"error", "broken-pdf", L"ZA\\JP\\EN\\.pdf"}}},
        {"a broken PDF where no route reads is only unread",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", "EN\n"}, {"ZA/JP/loose.pdf", "x"}},
         {kJpEditions, {"error", "unread-pdf", L"ZA\\JP\\loose.pdf"}}},
        {"PDFs with names Windows keeps for devices, in any case, with trailing dots and spaces",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", "EN\n"}, {"ZA/JP/EN/CON.pdf", pdf},
          {"ZA/JP/EN/nul.PDF", pdf}, {"ZA/JP/EN/Aux .pdf", pdf}, {"ZA/JP/EN/COM1.pdf", pdf},
          {"ZA/JP/EN/lpt9.pdf", pdf}, {"ZA/JP/EN/LPT\xC2\xB9.pdf", pdf}, {"ZA/JP/EN/prn..pdf", pdf}},
         {kJpEditions, {"error", "reserved-name", L"ZA\\JP\\EN\\CON.pdf"}, {"error", "reserved-name", L"ZA\\JP\\EN\\nul.PDF"},
          {"error", "reserved-name", L"ZA\\JP\\EN\\Aux .pdf"}, {"error", "reserved-name", L"ZA\\JP\\EN\\COM1.pdf"},
          {"error", "reserved-name", L"ZA\\JP\\EN\\lpt9.pdf"}, {"error", "reserved-name", L"ZA\\JP\\EN\\LPT\u00B9.pdf"},
          {"error", "reserved-name", L"ZA\\JP\\EN\\prn..pdf"}}},
        {"names like a device's that are none are copied",
         {{"ZA/JP/EN/CONSOLE.pdf", pdf}, {"ZA/JP/EN/COM0.pdf", pdf}, {"ZA/JP/EN/COM10.pdf", pdf},
          {"ZA/JP/EN/LPT.pdf", pdf}, {"ZA/JP/EN/Version.txt", "EN\n"}},
         {kJpEditions}},
        {"a subfolder with a device's name: said once, nothing in it read",
         {{"ZA/EU/Version.txt", "EU\n"}, {"ZA/EU/DE/a.pdf", pdf}, {"ZA/EU/CON/a.pdf", pdf}, {"ZA/EU/CON/more/b.pdf", pdf}},
         {{"error", "reserved-name", L"ZA\\EU\\CON"}}},
        {"an edition folder with a device's name is no unknown edition",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", "EN\n"}, {"ZA/JP/Nul/a.pdf", pdf}},
         {kJpEditions, {"error", "reserved-name", L"ZA\\JP\\Nul"}}},
        {"a file that is no PDF with a device's name is only no PDF",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", "EN\n"}, {"ZA/JP/EN/CON.txt", "x"}},
         {kJpEditions, {"note", "not-a-pdf", L"ZA\\JP\\EN\\CON.txt"}}},
        {"no program beside the payload",
         {{"ZA/EU/Version.txt", "EU\n"}, {"ZA/EU/DE/a.pdf", pdf}},
         {{"note", "no-program", L"Pagewell.exe"}}, "pkg", false},
        {"the program beside the payload in another letter case",
         {{"ZA/EU/Version.txt", "EU\n"}, {"ZA/EU/DE/a.pdf", pdf}, {"PAGEWELL.EXE", program}},
         {}, "pkg", false},
        {"the program only inside ZA, and in an edition folder",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", "EN\n"}, {"ZA/Pagewell.exe", program},
          {"ZA/JP/EN/pagewell.EXE", program}},
         {kJpEditions, {"note", "no-program", L"Pagewell.exe"}, {"error", "program-inside-payload", L"ZA\\Pagewell.exe"},
          {"error", "program-inside-payload", L"ZA\\JP\\EN\\pagewell.EXE"}},
         "pkg", false},
        {"the program inside ZBC as well as beside it",
         {{"ZBC/US/Version.txt", "ZBC\n"}, {"ZBC/US/Guide/g.pdf", pdf}, {"ZBC/Pagewell.exe", program}},
         {{"error", "program-inside-payload", L"ZBC\\Pagewell.exe"}}},
        {"files that are not PDFs, beside the payload too",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/Version.txt", "EN\n"}, {"ZA/JP/EN/a.doc", "x"},
          {"Readme.txt", "x"}, {"Pagewell.exe", program}},
         {kJpEditions, {"note", "not-a-pdf", L"ZA\\JP\\EN\\a.doc"}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one case, so the folder goes before the next is built.
        TempPackage package(c.packageName, c.program);
        package.Add(c.files);
        Package loaded;
        ASSERT_NO_FATAL_FAILURE(Load(package.Folder(), loaded));
        const CheckResult result = CheckPackage(loaded);
        EXPECT_EQ(FoundIn(result), c.found) << Describe(result);
        // A file Windows cannot open by its name is in no plan.
        for (const MachinePlan& machine : result.machines) {
            for (const PlannedCopy& copy : machine.copies) {
                // Cut at each backslash so that every part of the path is tested, since a folder
                // can bear a device's name too: ZA\EU\CON\a.pdf is tested as ZA, EU and CON in the
                // loop, and the remaining a.pdf after it.
                std::wstring rest = copy.from;
                for (std::size_t slash; (slash = rest.find(L'\\')) != std::wstring::npos;
                     rest.erase(0, slash + 1))
                    EXPECT_FALSE(IsReservedName(rest.substr(0, slash))) << Narrow(copy.from);
                EXPECT_FALSE(IsReservedName(rest)) << Narrow(copy.from);
            }
        }
        ExpectNoFindingAgainstThePlan(result);
        ExpectFindingsWithoutTrace(loaded, result);
        // HasErrors has to follow from the severities alone: a package with notes and nothing
        // worse counts as one without errors. The note about the unsealed program, left out of the
        // comparison above, cannot change this.
        EXPECT_EQ(result.HasErrors(), std::any_of(c.found.begin(), c.found.end(),
                                                  [](const Found& f) { return std::get<0>(f) == "error"; }));
    }
}

// A package sealed, then changed: each sealed file that is gone or differs
// from the seal is an error naming the routes the sealed program leaves
// as they are; each file a route copies that the seal does not name is a
// note. The modeled computers' program carries the seal, naming their
// stand-ins of the files that still match, and only those.
TEST(PackageCheck, SealedPackage) {
    const std::string pdf = SoundPdf();
    std::string other = pdf;
    // The offset 6 is the last digit of "200 200", so the page box becomes 200 by 201. The length
    // stays the same and the offsets of the cross-reference table still hold, which leaves the
    // seal as the one thing that can tell the files apart.
    other[other.find("200 200") + 6] = '1';  // one byte of its MediaBox: still a sound PDF
    // The same page written in another layout: the bytes differ, and the file is still a sound
    // PDF.
    const std::string another = MakePdf([](QPDFWriter& w) { w.setQDFMode(true); });
    // A comment line behind the end of the document. It opens as before, so no broken-pdf is
    // expected beside the changed seal.
    const std::string appended = pdf + "\n% appended\n";
    using Files = TempPackage::Files;
    // Two routes, JP/EN and EU, and the EU one with two subfolders. A change in one route has to
    // be reported against that route and leave the other alone.
    const Files sealedFiles = {
        {"ZA/JP/EN/a.pdf", pdf},         {"ZA/JP/EN/b.pdf", pdf}, {"ZA/JP/EN/Version.txt", "EN 2\n"},
        {"ZA/EU/Version.txt", "EU 2\n"}, {"ZA/EU/DE/d.pdf", pdf}, {"ZA/EU/FR/f.pdf", pdf}};
    // What stands beside the payload: an image with the seal of sealedFiles, one without a seal,
    // nothing, an image whose seal resource holds the case's own bytes, or a file of just the two
    // letters MZ.
    enum class Program { Sealed, Unsealed, None, SealText, NotAProgram };
    struct Case {
        const char* name;
        Files changes;  // written after sealing; content "<remove>" removes the file or folder
        std::set<Found> found;
        // Looked for in the message of each changed or missing sealed file. Cases that expect
        // neither of these errors leave it empty.
        std::string routes;  // what each error says of the routes
        Program program = Program::Sealed;
        std::string sealText = {};  // Program::SealText: the resource's bytes
    };
    // The same finding serves a changed byte, a cut, an addition and a replacement: the seal tells
    // that a file differs, not how.
    const Found a = {"error", "changed-since-sealed", L"ZA\\JP\\EN\\a.pdf"};
    const std::string jp = "its route on JP/EN computers";
    // clang-format off
    const Case cases[] = {
        {"unchanged", {}, {}, ""},
        {"one byte of a PDF changed", {{"ZA/JP/EN/a.pdf", other}}, {a}, jp},
        {"a PDF cut short", {{"ZA/JP/EN/a.pdf", pdf.substr(0, pdf.size() - 40)}},
         {a, {"error", "broken-pdf", L"ZA\\JP\\EN\\a.pdf"}}, jp},
        {"bytes appended to a PDF", {{"ZA/JP/EN/a.pdf", appended}}, {a}, jp},
        {"a PDF replaced by another sound PDF", {{"ZA/JP/EN/a.pdf", another}}, {a}, jp},
        {"a PDF of a subfolder changed", {{"ZA/EU/FR/f.pdf", other}},
         {{"error", "changed-since-sealed", L"ZA\\EU\\FR\\f.pdf"}}, "its route on EU computers"},
        {"Version.txt changed", {{"ZA/JP/EN/Version.txt", "EN 3\n"}},
         {{"error", "changed-since-sealed", L"ZA\\JP\\EN\\Version.txt"}}, jp},
        {"a PDF added", {{"ZA/JP/EN/c.pdf", pdf}}, {{"note", "not-sealed", L"ZA\\JP\\EN\\c.pdf"}}, ""},
        {"a PDF removed", {{"ZA/JP/EN/b.pdf", "<remove>"}},
         {{"error", "missing-sealed-file", L"ZA\\JP\\EN\\b.pdf"}}, jp},
        {"an edition removed whole", {{"ZA/JP/EN/", "<remove>"}, {"ZA/JP/J/Version.txt", "J 2\n"}, {"ZA/JP/J/a.pdf", pdf}},
         {{"error", "missing-sealed-file", L"ZA\\JP\\EN\\a.pdf"}, {"error", "missing-sealed-file", L"ZA\\JP\\EN\\b.pdf"},
          {"error", "missing-sealed-file", L"ZA\\JP\\EN\\Version.txt"}, {"note", "not-sealed", L"ZA\\JP\\J\\a.pdf"},
          {"note", "not-sealed", L"ZA\\JP\\J\\Version.txt"},
          // The sealed program copies nothing on J computers: a route of its own to fail.
          {"error", "copies-nothing", L"ZA\\JP\\J"}},
         "the route that reads it"},
        {"an unsealed program", {}, {{"note", "unsealed-program", L"Pagewell.exe"}}, "", Program::Unsealed},
        {"no program", {}, {{"note", "no-program", L"Pagewell.exe"}}, "", Program::None},
        {"a seal resource that is no seal", {}, {{"error", "unreadable-seal", L"Pagewell.exe"}}, "", Program::SealText,
         "pagewell-seal 1\nnot a line of a seal\n"},
        {"an empty seal resource", {}, {{"error", "unreadable-seal", L"Pagewell.exe"}}, "", Program::SealText, ""},
        {"the seal of another package", {},
         {{"error", "missing-sealed-file", L"ZA\\EU\\DE\\other.pdf"}, {"error", "changed-since-sealed", L"ZA\\EU\\Version.txt"},
          {"note", "not-sealed", L"ZA\\EU\\DE\\d.pdf"}, {"note", "not-sealed", L"ZA\\EU\\FR\\f.pdf"},
          {"note", "not-sealed", L"ZA\\JP\\EN\\a.pdf"}, {"note", "not-sealed", L"ZA\\JP\\EN\\b.pdf"},
          {"note", "not-sealed", L"ZA\\JP\\EN\\Version.txt"}, {"error", "copies-nothing", L"ZA\\JP\\EN"}},
         "its route on EU computers", Program::SealText,
         "pagewell-seal 1\n" + std::string(64, '0') + " 9 ZA\\EU\\DE\\other.pdf\n" +
             HexDigest(Sha256Digest{}) + " 5 ZA\\EU\\Version.txt\n"},
        {"a program file that is no Windows program", {}, {{"error", "not-a-program", L"Pagewell.exe"}}, "",
         Program::NotAProgram},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts without the program, whose image can be made only once the seal of the payload is
        // known.
        TempPackage package("pkg", false);
        package.Add(sealedFiles);
        SealOfPackage sealed;
        std::string error;
        // Sealing comes before the changes. In the other order the seal would describe the changed
        // files and there would be nothing to find.
        ASSERT_TRUE(SealPackage(package.Folder(), sealed, error)) << error;
        // One entry for each file, PDFs and version files alike.
        ASSERT_EQ(sealed.entries.size(), sealedFiles.size());
        // Sealed programs carry the entries just computed; for SealText the bytes of the case go
        // in unaltered, also when they are empty or no seal at all.
        const std::string sealText =
            c.program == Program::SealText ? c.sealText : Seal::Format(sealed.entries);
        // An empty seal text still passes a pointer and so gives a program with an empty seal
        // resource, which the table expects to be unreadable. Without a pointer the program has no
        // seal, which is merely a note.
        const std::string image = c.program == Program::Unsealed      ? testing::ProgramImage()
                                  : c.program == Program::NotAProgram ? std::string("MZ")
                                                                      : testing::ProgramImage(&sealText);
        if (c.program != Program::None) package.Add("Pagewell.exe", image);
        for (const auto& [path, content] : c.changes) {
            if (content == "<remove>") {
                // Removes a single file as well as a folder with its contents, so one marker
                // covers both kinds of removal.
                fs::remove_all(package.Folder() / path);
            } else {
                package.Add(path, content);
            }
        }

        Package loaded;
        ASSERT_NO_FATAL_FAILURE(Load(package.Folder(), loaded));
        // What each modeled computer's program carries, and which sealed
        // files of that computer match it.
        std::set<std::optional<std::string>> modeledSeals;
        // Gathered over all modeled computers and compared further down with the paths the check
        // reports.
        std::set<std::wstring> mismatched;
        // Handed to CheckPackage as its prepare function, which gives the test a view of each
        // modeled computer's files and seal.
        const auto record = [&](sim::SimPlatform& computer) {
            modeledSeals.insert(computer.seal);
            Seal seal;
            std::string parseError;
            // Without a seal that can be parsed there are no entries to compare; the seal itself
            // has been noted above.
            if (!computer.seal || !Seal::Parse(*computer.seal, seal, parseError)) return;
            for (const SealEntry& entry : seal.Entries()) {
                // Seal entries are relative to the package, so the folder where the modeled
                // computers keep it goes in front. It ends in pkg, the name given to the package
                // in this test.
                const std::wstring path = L"C:\\Users\\Customer\\Downloads\\pkg\\" + entry.path;
                const std::string content = computer.Exists(path) ? computer.Content(path) : std::string();
                Sha256Digest digest{};
                std::unique_ptr<Sha256> hash;
                // ASSERT_ works here because the lambda returns nothing; it leaves the lambda, not
                // the test.
                ASSERT_EQ(NewSha256(hash), 0u);
                hash->Add(content.data(), content.size());
                hash->Finish(digest);
                // An entry matches by size and digest together. An absent file is tested for
                // separately, so that its empty content is not taken for a real empty file.
                if (!computer.Exists(path) || !MatchesSeal(entry, content.size(), digest))
                    mismatched.insert(entry.path);
            }
        };
        const CheckResult result = CheckPackage(loaded, record);
        std::set<Found> expected = c.found;
        // One value in the set means that the computers agree, and it does not matter which seal
        // that is. For the other kinds the set must hold just the empty optional, so an unreadable
        // program is modeled like an unsealed one.
        if (c.program == Program::Sealed || c.program == Program::SealText) {
            // Every computer's program carries the one seal.
            EXPECT_EQ(modeledSeals.size(), 1u);
        } else {
            EXPECT_EQ(modeledSeals, std::set<std::optional<std::string>>{std::nullopt});
        }
        // Added here because it is expected in each case, whatever the seal says.
        expected.insert(kJpEditions);
        // Asks for all findings, unlike the other tests: here the note about an unsealed program
        // is part of what is tested.
        EXPECT_EQ(FoundIn(result, true), expected) << Describe(result);
        std::set<std::wstring> condemned;
        for (const Finding& finding : result.findings) {
            // These two codes say that a sealed file no longer matches, and so they are the ones
            // that must name the routes left alone.
            if (finding.code != "changed-since-sealed" && finding.code != "missing-sealed-file") continue;
            condemned.insert(finding.path);
            const std::string message = Narrow(finding.message);
            EXPECT_NE(message.find("the sealed program changes nothing of " + c.routes), std::string::npos)
                << message;
            EXPECT_NE(message.find("no PDF of it is installed, and the installed version file stays"),
                      std::string::npos)
                << message;
        }
        // Two independent views have to agree: the files that fail the seal on the modeled
        // computers, and the files the check reports as changed or gone.
        if (c.program == Program::Sealed) {
            EXPECT_EQ(mismatched, condemned);
        }
        // Both reports carry every finding.
        const std::string plain = FormatPlain(result), json = FormatJson(result);
        // The reports are searched for each code in the notation of its format, [code] in plain
        // text and a "code" member in JSON.
        for (const Found& found : expected) {
            EXPECT_NE(plain.find("[" + std::get<1>(found) + "]"), std::string::npos) << plain;
            EXPECT_NE(json.find("\"code\": \"" + std::get<1>(found) + "\""), std::string::npos) << json;
        }
    }
}

// The shipped sample: its plan and findings, and the same without the trace.
TEST(PackageCheck, SampleWithoutTrace) {
    Package loaded;
    // The path of the sample comes from the build as a macro, so the test does not depend on the
    // folder it is started from.
    ASSERT_NO_FATAL_FAILURE(Load(PAGEWELL_SAMPLE_PACKAGE, loaded));
    const CheckResult result = CheckPackage(loaded);
    // Fatal, because front() on an empty list is undefined.
    ASSERT_FALSE(result.machines.empty());
    EXPECT_FALSE(result.machines.front().copies.empty()) << Describe(result);
    ExpectFindingsWithoutTrace(loaded, result);
}

// What a run that fails on the computer, or finds no payload folder, is
// said as: each finding whole, as the maker reads it.
TEST(PackageCheck, FindingsOfFailingRuns) {
    struct Case {
        const char* name;
        TempPackage::Files files;
        // Alters the modeled computer before its run. Left empty where the files alone bring about
        // the failure.
        std::function<void(sim::SimPlatform&)> prepare;
        std::vector<std::tuple<std::string, std::wstring, std::wstring>> said;  // code, path, message
    };
    // In the second case a folder occupies the name the PDF is to be copied to, so the copy fails
    // with error 5, Windows' access denied. The package itself is in order there; the fault lies
    // on the computer.
    const std::vector<Case> cases = {
        {"a file where the payload folder would be",
         {{"ZA", "x"}},
         {},
         {{"not-a-folder", L"ZA",
           L"a file, not a folder: the program finds the payload and copies nothing"}}},
        {"a folder where the manual has the PDF",
         {{"ZA/JP/EN/a.pdf", SoundPdf()}, {"ZA/JP/EN/Version.txt", "EN\n"}},
         [](sim::SimPlatform& s) { s.AddFolder(kJpManual + L"a.pdf"); },
         {{"copy-fails", L"ZA\\JP\\EN\\a.pdf",
           L"the copy to C:\\Program Files\\Quenda\\Manual\\a.pdf fails with error 5 on JP/EN computers: it "
           L"is "
           L"not updated, and the installed version file is not replaced"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckResult result;
        ASSERT_NO_FATAL_FAILURE(CheckFiles(c.files, result, c.prepare));
        std::vector<std::tuple<std::string, std::wstring, std::wstring>> said;
        for (const Finding& f : result.findings) {
            // Notes are passed over, so the expected list needs no entry for the editions that the
            // package does not cover.
            if (f.severity == Severity::Error) said.emplace_back(f.code, f.path, f.message);
        }
        // Lists, not sets: order and repeats count, and the message has to match to the letter.
        EXPECT_EQ(said, c.said) << Describe(result);
    }
}

// The plan: what each modeled computer gets, from the runs themselves.
TEST(PackageCheck, PlanPerComputer) {
    // b.pdf is written before a.pdf while the plan expects a first, so the order has to come from
    // the modeled folder search and not from the order of creation.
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
    ASSERT_NO_FATAL_FAILURE(Load(package.Folder(), loaded));
    const CheckResult result = CheckPackage(loaded);
    EXPECT_EQ(result.payload, L"ZA");
    // The modeled folder takes the place of the temporary one, so no path of the testing machine
    // gets into the plan.
    EXPECT_EQ(result.moduleDir, L"C:\\Users\\Customer\\Downloads\\pkg\\");

    struct Expected {
        std::wstring region, edition;
        std::vector<std::pair<std::wstring, std::wstring>> copies;
        // Empty where the installed version file is not replaced, as for JP/J, whose folder has no
        // Version.txt.
        std::optional<std::pair<std::wstring, std::wstring>> versionFile;
    };
    const std::wstring& eu = machines::kDocumentation;
    // clang-format off
    const std::vector<Expected> expected = {
        {L"JP", L"J", {{L"ZA\\JP\\J\\a.pdf", kJpManual + L"a.pdf"}}, std::nullopt},
        {L"JP", L"EN", {{L"ZA\\JP\\EN\\a.pdf", kJpManual + L"a.pdf"}, {L"ZA\\JP\\EN\\b.pdf", kJpManual + L"b.pdf"}},
         std::pair{L"ZA\\JP\\EN\\Version.txt", kJpManual + L"version.txt"}},
        {L"EU", L"", {{L"ZA\\EU\\DE\\d.pdf", eu + L"Documentation\\DE\\d.pdf"}},
         std::pair{L"ZA\\EU\\Version.txt", eu + L"version.txt"}},
        {L"CN", L"CS", {{L"ZA\\CN\\CS\\c.pdf", kApManual + L"c.pdf"}},
         std::pair{L"ZA\\CN\\CS\\Version.txt", kApManual + L"version.txt"}},
    };
    // clang-format on
    ASSERT_EQ(result.machines.size(), expected.size()) << Describe(result);
    // Compared by position, so the order of the computers is fixed too: J before EN within JP,
    // then EU, whose edition is empty, then CN.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const MachinePlan& plan = result.machines[i];
        SCOPED_TRACE(Narrow(plan.region + L"/" + plan.edition));
        EXPECT_EQ(plan.region, expected[i].region);
        EXPECT_EQ(plan.edition, expected[i].edition);
        // Turned into pairs so that the whole list can be compared, and printed, at once.
        std::vector<std::pair<std::wstring, std::wstring>> copies;
        for (const PlannedCopy& copy : plan.copies) copies.push_back({copy.from, copy.to});
        EXPECT_EQ(copies, expected[i].copies);
        // Fatal when just one side has a version file, since both are dereferenced below.
        ASSERT_EQ(plan.versionFile.has_value(), expected[i].versionFile.has_value());
        if (plan.versionFile) {
            EXPECT_EQ(plan.versionFile->from, expected[i].versionFile->first);
            EXPECT_EQ(plan.versionFile->to, expected[i].versionFile->second);
        }
    }
}

// A link in the payload: the plan is what the runs did with it, neither a
// copy through it nor a replaced version file.
TEST(PackageCheck, PlanAroundLinks) {
    struct Case {
        const char* name;
        TempPackage::Files files;
        // Empty where the link covers the whole route, as with an edition or region folder;
        // otherwise the sound files beside the link are still copied.
        std::vector<std::wstring> copied;  // the one modeled computer's copies, from
    };
    const std::string pdf = SoundPdf();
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
        {"a PDF with a second name",
         {{"ZA/JP/EN/a.pdf", pdf}, {"ZA/JP/EN/b.pdf", TempPackage::kSecondName}, {"ZA/JP/EN/Version.txt", "EN\n"}},
         {L"ZA\\JP\\EN\\a.pdf"}},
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
        CheckResult result;
        ASSERT_NO_FATAL_FAILURE(CheckFiles(c.files, result));
        // One route in each package, hence one computer. Fatal, because the lines below index it.
        ASSERT_EQ(result.machines.size(), 1u) << Describe(result);
        std::vector<std::wstring> copied;
        for (const PlannedCopy& copy : result.machines[0].copies) copied.push_back(copy.from);
        EXPECT_EQ(copied, c.copied) << Describe(result);
        // Holds also where some PDFs were copied. With a.pdf copied and b.pdf a link the manual is
        // only partly updated, so the old version file must stay in place.
        EXPECT_FALSE(result.machines[0].versionFile) << Describe(result);
        EXPECT_TRUE(result.HasErrors());
    }
}

// Each PDF a run copies is opened as a document: the kinds that are sound
// give nothing, the broken ones an error naming the file with qpdf's reason.
TEST(PackageCheck, PdfContent) {
    const std::string sound = SoundPdf();
    // Replaces the first occurrence. If the text is not found the expectation fails and the bytes
    // come back unchanged, since replace with npos would throw and hide the cause.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string bytes = sound;
        const std::size_t at = bytes.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? bytes : bytes.replace(at, from.size(), to);
    };
    // The content stream's /Length made 5 bytes short.
    const auto shortLength = [&] {
        // Eight characters on from the start of "/Length " stands the first digit, and end is the
        // first character after the number.
        const std::size_t at = sound.find("/Length ") + 8;
        const std::size_t end = sound.find_first_not_of("0123456789", at);
        // The key is searched for together with its number, so the digits cannot match elsewhere
        // in the file. A "/Length 60" would become "/Length 55".
        return replaced(sound.substr(at - 8, end - at + 8),
                        "/Length " + std::to_string(std::stoul(sound.substr(at, end - at)) - 5));
    };
    struct Case {
        const char* name;
        std::string file;  // its name in ZA/JP/EN
        std::string bytes;
        std::string code;    // empty: no finding
        std::string reason;  // in the message
    };
    // clang-format off
    const Case cases[] = {
        {"a cross-reference table", "a.pdf", sound, "", ""},
        {"object streams and a cross-reference stream", "a.pdf",
         MakePdf([](QPDFWriter& w) { w.setObjectStreamMode(qpdf_o_generate); }), "", ""},
        {"linearized", "a.pdf", MakePdf([](QPDFWriter& w) { w.setLinearization(true); }), "", ""},
        {"encrypted, with an owner password only", "a.pdf",
         MakePdf([](QPDFWriter& w) {
             // The user password is empty, so a reader opens the file without asking; the owner
             // password merely governs permissions. Such a PDF has to count as sound.
             w.setR6EncryptionParameters("", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
         }), "", ""},
        {"opens only with a user password", "a.pdf",
         MakePdf([](QPDFWriter& w) {
             // With a user password set the file cannot be opened without it. It gets a code of
             // its own, as it is locked and not damaged.
             w.setR6EncryptionParameters("user", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
         }), "pdf-password", "invalid password"},
        {"a Word document renamed", "a.pdf", Bytes("PK\x03\x04\x14\0\x06\0[Content_Types].xml"),
         "broken-pdf", "a ZIP file or Office document"},
        {"an old Word document renamed", "a.pdf", Bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0\0\0"),
         "broken-pdf", "an older Office document"},
        {"an empty file", "a.pdf", "", "broken-pdf", "an empty file"},
        {"cut to 200 bytes", "a.pdf", sound.substr(0, 200), "broken-pdf", "a PDF cut short: it ends after 200 bytes"},
        {"cut before its trailer", "a.pdf", sound.substr(0, sound.size() - 40), "broken-pdf",
         "a PDF cut short: it ends after " + std::to_string(sound.size() - 40) + " bytes"},
        {"a macOS leftover", "._a.pdf", Bytes("\0\x05\x16\x07\0\x02\0\0Mac OS X        "),
         "broken-pdf", "AppleDouble"},
        {"a web page saved in its place", "a.pdf", "\xEF\xBB\xBF\r\n  <!DOCTYPE html><html><body>Not found</body></html>",
         "broken-pdf", "an HTML page"},
        {"a PNG image", "a.pdf", Bytes("\x89PNG\r\n\x1A\n\0\0\0\rIHDR"), "broken-pdf", "a PNG image"},
        {"a JPEG image", "a.pdf", Bytes("\xFF\xD8\xFF\xE0\0\x10JFIF\0"), "broken-pdf", "a JPEG image"},
        {"a GIF image", "a.pdf", "GIF89a\x01\0\x01\0", "broken-pdf", "a GIF image"},
        {"text of no known kind", "a.pdf", "Guide 2.0\r\n", "broken-pdf", "does not begin with %PDF-"},
        {"readable only by repair: its startxref is gone", "a.pdf", replaced("startxref", "startxrex"),
         "broken-pdf", "repair"},
        {"readable only by repair: a stream's length is wrong", "a.pdf", shortLength(), "broken-pdf", "repair"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempPackage package;
        package.Add("ZA/JP/EN/" + c.file, c.bytes);
        package.Add("ZA/JP/EN/Version.txt", "EN\n");
        Package loaded;
        ASSERT_NO_FATAL_FAILURE(Load(package.Folder(), loaded));
        const CheckResult result = CheckPackage(loaded);
        EXPECT_TRUE(result.contentChecked);
        std::set<Found> expected = {kJpEditions};
        // Widened byte by byte, which is enough for the plain ASCII names in the table.
        const std::wstring path = L"ZA\\JP\\EN\\" + std::wstring(c.file.begin(), c.file.end());
        if (!c.code.empty()) expected.insert({"error", c.code, path});
        EXPECT_EQ(FoundIn(result), expected) << Describe(result);
        // The set merges equal findings and the list does not, so equal sizes rule out repeats. It
        // asks for all findings because the list also holds the note about the unsealed program.
        EXPECT_EQ(result.findings.size(), FoundIn(result, true).size()) << Describe(result);  // none twice
        for (const Finding& finding : result.findings) {
            // Sound cases have an empty code, which matches no finding, so nothing is asked of a
            // message there.
            if (finding.code == c.code) {
                EXPECT_NE(Narrow(finding.message).find(c.reason), std::string::npos)
                    << Narrow(finding.message);
                // qpdf's own reason follows, naming the file.
                EXPECT_NE(Narrow(finding.message).find("(qpdf: "), std::string::npos)
                    << Narrow(finding.message);
            }
        }
        // Copied all the same: the plan is what the run does.
        ASSERT_EQ(result.machines.size(), 1u);
        // Fatal, because the next line indexes the copy.
        ASSERT_EQ(result.machines[0].copies.size(), 1u);
        EXPECT_EQ(result.machines[0].copies[0].from, path);
    }
}

// A build without a PDF library cannot pass a package whose PDFs a run
// copies, unless the maker asks for the layout alone; a broken PDF then
// goes unsaid, and the report says that content was not checked.
TEST(PackageCheck, ContentNotChecked) {
    struct Case {
        const char* name;
        // pdfLibrary stands for a build with or without the library, set through the options so
        // that one test program covers both. When layoutOnly is set as well, the report gives that
        // as the reason.
        bool pdfLibrary, layoutOnly, withPdf;
        std::set<Found> found;
        bool contentChecked;
        std::string firstLine;
    };
    // Names the payload folder and appears once for the package, not once for each PDF that went
    // unchecked.
    const Found notChecked = {"error", "content-not-checked", L"ZA"};
    const Found broken = {"error", "broken-pdf", L"ZA\\EU\\DE\\a.pdf"};
    // clang-format off
    const Case cases[] = {
        {"with the library", true, false, true, {broken}, true, "Payload ZA,"},
        {"without it", false, false, true, {notChecked}, false, "PDF content not checked: this build has no PDF library"},
        {"without it, the layout alone", false, true, true, {}, false, "PDF content not checked: --layout-only"},
        {"with it, the layout alone", true, true, true, {}, false, "PDF content not checked: --layout-only"},
        {"without it, no PDF copied", false, false, false, {{"error", "copies-nothing", L"ZA\\EU"}}, false,
         "PDF content not checked: this build has no PDF library"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempPackage package;
        package.Add("ZA/EU/Version.txt", "EU\n");
        // The first bytes of a ZIP file under a PDF's name. A sound PDF would give no finding
        // either way and could not show whether the content had been looked at.
        if (c.withPdf) package.Add("ZA/EU/DE/a.pdf", "PK\x03\x04");
        Package loaded;
        ASSERT_NO_FATAL_FAILURE(Load(package.Folder(), loaded));
        CheckOptions options;
        options.pdfLibrary = c.pdfLibrary;
        options.layoutOnly = c.layoutOnly;
        const CheckResult result = CheckPackage(loaded, {}, options);
        EXPECT_EQ(FoundIn(result), c.found) << Describe(result);
        EXPECT_EQ(result.contentChecked, c.contentChecked);
        // The first line tells whether content was checked, so a reader sees the limit of the
        // result before the findings.
        EXPECT_TRUE(FormatPlain(result).starts_with(c.firstLine)) << FormatPlain(result);
        EXPECT_NE(FormatJson(result).find(c.contentChecked ? "\"contentChecked\": true"
                                                           : "\"contentChecked\": false"),
                  std::string::npos);
    }
}

// A PDF is read when its content is checked, on as many threads as asked:
// the same verdicts on one as on several, and one that went missing since
// the package was loaded stops the check, named.
TEST(PackageCheck, ContentReadWhenChecked) {
    TempPackage package;
    package.Add("ZA/JP/EN/Version.txt", "EN\n");
    // Every fifth file is broken: g0, g5, g10, g15 and g20 hold a single "x", the other 19 are
    // sound. With several workers the verdicts have to stay with the right names.
    for (int i = 0; i < 24; ++i)
        package.Add("ZA/JP/EN/g" + std::to_string(i) + ".pdf", i % 5 ? SoundPdf() : "x");
    Package loaded;
    ASSERT_NO_FATAL_FAILURE(Load(package.Folder(), loaded));
    for (const PackageEntry& entry : loaded.entries) {
        if (entry.path.ends_with(L".pdf")) {
            // Loading notes a PDF's size and its place on disk and leaves the bytes there, which
            // keeps a large package out of memory.
            EXPECT_TRUE(entry.content.empty()) << Narrow(entry.path);
            EXPECT_EQ(entry.size, fs::file_size(entry.disk));
        }
    }
    std::set<Found> expected = {kJpEditions};
    for (int i = 0; i < 24; i += 5)
        expected.insert({"error", "broken-pdf", L"ZA\\JP\\EN\\g" + std::to_wstring(i) + L".pdf"});
    // One worker, a few, and with 64 more than the 24 PDFs, so that some find nothing to do.
    for (const unsigned workers : {1u, 4u, 64u}) {
        CheckOptions options;
        options.workers = workers;
        EXPECT_EQ(FoundIn(CheckPackage(loaded, {}, options)), expected) << workers << " workers";
    }
    // g7 is a sound file, as 7 is no multiple of 5, so no finding would hint at it if its absence
    // were passed over.
    fs::remove(package.Folder() / "ZA/JP/EN/g7.pdf");
    // The error has to arrive here as an exception in the calling thread, whichever worker met it.
    // The failure after the call is reached only when nothing was thrown.
    try {
        CheckPackage(loaded);
        ADD_FAILURE() << "a PDF gone since loading went unnoticed";
    } catch (const PackageReadError& failure) {
        EXPECT_NE(std::string(failure.what()).find("g7.pdf: No such file or directory"), std::string::npos)
            << failure.what();
    }
}

// Something a run would read that cannot be read stops the check with exit
// 2 naming that path and the cause, never read as empty. Root reads what
// chmod forbids, so as root the check runs as nobody.
TEST(PackageCheck, UnreadableInput) {
    struct Case {
        const char* name;
        std::string path;  // in the package, made unreadable
        bool fifo;         // a pipe in its place rather than no permission
        std::string cause;
    };
    // clang-format off
    const Case cases[] = {
        {"a Version.txt", "ZA/JP/EN/Version.txt", false, "Permission denied"},
        {"a PDF", "ZA/JP/EN/a.pdf", false, "Permission denied"},
        {"an edition folder", "ZA/JP/EN", false, "Permission denied"},
        {"the payload folder", "ZA", false, "Permission denied"},
        {"a pipe named Version.txt", "ZA/JP/J/Version.txt", true, "not a regular file"},
        {"a pipe named like a PDF", "ZA/JP/J/b.pdf", true, "not a regular file"},
        {"the program, whose seal is read", "Pagewell.exe", false, "Permission denied"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempPackage package;
        package.Add("ZA/JP/EN/a.pdf");
        package.Add("ZA/JP/EN/Version.txt", "EN\n");
        package.Add("ZA/JP/J/a.pdf");
        const fs::path target = package.Folder() / c.path;
        if (c.fifo) {
            // Opening a pipe that has no writer blocks, so the check has to go by the kind of file
            // before it opens it; otherwise this case would hang instead of failing.
            ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
        } else {
            // Replaces all permission bits, on a file or on a folder, whose entries can then be
            // neither listed nor reached.
            fs::permissions(target, fs::perms::none);
        }
        // The temporary folder admits only its owner, so the unprivileged user could not even
        // reach the package and would fail at the wrong path. Execute permission lets it pass
        // through without listing the folder.
        fs::permissions(package.Root(),
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        // The message on stderr must be the same in both formats; with --json an error object
        // appears on stdout as well.
        for (const bool json : {false, true}) {
            std::vector<fs::path> arguments = {package.Folder()};
            if (json) arguments.push_back("--json");
            std::string out, err;
            const int code = RunCheckAsUser(arguments, out, err);
            EXPECT_EQ(code, 2) << out << err;
            EXPECT_NE(err.find("cannot read " + target.string() + ": " + c.cause), std::string::npos) << err;
            // Equality with the flag tests both ways: the object must be there under --json and
            // must not be there without it.
            EXPECT_EQ(out.starts_with("{\"error\": "), json) << out;
        }
        // Returned to the owner before the package goes out of scope, as its destructor could not
        // empty a folder without permissions.
        fs::permissions(target, fs::perms::owner_all);
    }
}

TEST(PackageCheck, ExitCodesAndStreams) {
    // The first gives no error, the second lacks a Version.txt and so has one, and the third has
    // no payload folder at all. They stand for exit codes 0, 1 and 2.
    TempPackage clean, broken, neither;
    clean.Add("ZA/EU/Version.txt", "EU\n");
    clean.Add("ZA/EU/DE/a.pdf");
    broken.Add("ZA/EU/DE/a.pdf");
    neither.Add("Docs/a.pdf");
    // ZAX begins like ZA, so a payload folder matched by its first letters would wrongly be
    // accepted.
    neither.Add("ZAX/a.pdf");
    // Placed beside the package, not in it, so the clean package stays clean.
    const fs::path file = clean.Root() / "file";
    std::ofstream(file) << "x";
    // The kinds of output expected on stdout, each tested in the switch at the end.
    enum class Out { Nothing, Plain, LayoutOnly, Json, JsonError, Usage, Version };
    struct Case {
        const char* name;
        std::vector<fs::path> arguments;
        int code;
        Out out;
        std::string errHas;  // a single line on stderr holding this; none when empty
    };
    // clang-format off
    const Case cases[] = {
        {"clean", {clean.Folder()}, 0, Out::Plain, ""},
        {"clean, JSON", {"--json", clean.Folder()}, 0, Out::Json, ""},
        {"an error", {broken.Folder(), "--json"}, 1, Out::Json, ""},
        {"a folder after --", {"--", clean.Folder()}, 0, Out::Plain, ""},
        {"the layout alone", {"--layout-only", clean.Folder()}, 0, Out::LayoutOnly, ""},
        {"missing folder", {clean.Root() / "missing"}, 2, Out::Nothing, "no such folder"},
        {"missing folder, JSON", {"--json", clean.Root() / "missing"}, 2, Out::JsonError, "no such folder"},
        {"a file, not a folder", {file}, 2, Out::Nothing, "not a folder"},
        {"neither ZA nor ZBC", {neither.Folder()}, 2, Out::Nothing, "neither ZA nor ZBC"},
        {"neither ZA nor ZBC, JSON", {neither.Folder(), "--json"}, 2, Out::JsonError, "neither ZA nor ZBC"},
        {"no folder given", {"--json"}, 2, Out::JsonError, "no package folder"},
        {"two folders", {clean.Folder(), broken.Folder()}, 2, Out::Nothing, "2 package folders"},
        {"an unknown option is named", {"--jsn", clean.Folder()}, 2, Out::Nothing, "unknown option '--jsn'"},
        {"an unknown option under --json", {"--json", "-x", clean.Folder()}, 2, Out::JsonError, "unknown option '-x'"},
        {"--help", {"--help"}, 0, Out::Usage, ""},
        {"-h beside a folder", {clean.Folder(), "-h"}, 0, Out::Usage, ""},
        {"--version", {"--version"}, 0, Out::Version, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out, err;
        EXPECT_EQ(RunCheck(c.arguments, out, err), c.code);
        if (c.errHas.empty()) {
            EXPECT_TRUE(err.empty()) << err;
        } else {
            // One newline means one line, so an error does not bring the usage text or further
            // messages with it.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find(c.errHas), std::string::npos) << err;
        }
        switch (c.out) {
            // Without --json a failure leaves stdout empty, so a script that reads it does not
            // take a message for a report.
            case Out::Nothing:
                EXPECT_TRUE(out.empty()) << out;
                break;
            case Out::Plain:
                EXPECT_TRUE(out.starts_with("Payload ZA,")) << out;
                break;
            case Out::LayoutOnly:
                EXPECT_TRUE(out.starts_with("PDF content not checked: --layout-only\nPayload ZA,")) << out;
                break;
            case Out::Json:
                EXPECT_TRUE(out.starts_with("{\"payload\": \"ZA\", \"contentChecked\": true,")) << out;
                break;
            // The prefix "pagewell-check: " has 16 characters, and taking 17 from the size drops
            // the closing newline too. The text is compared without escaping, which holds as long
            // as the messages of these cases contain no quote or backslash.
            case Out::JsonError:
                // The same message as on stderr, as one object.
                EXPECT_EQ(out, "{\"error\": \"" +
                                   err.substr(std::string("pagewell-check: ").size(), err.size() - 17) +
                                   "\"}\n");
                break;
            case Out::Usage:
                EXPECT_TRUE(
                    out.starts_with("usage: pagewell-check [--json] [--layout-only] PACKAGE_FOLDER\n"))
                    << out;
                EXPECT_NE(out.find("Exit codes"), std::string::npos) << out;
                break;
            case Out::Version:
                // The version is a macro set by the build and joins the literals around it. The
                // text also names qpdf, so this case expects a build that has the library.
                EXPECT_EQ(out, "pagewell-check " PAGEWELL_VERSION ", PDF content checked with qpdf\n");
                break;
        }
    }
}

// The result is filled in by hand, with no package and no run, so it can hold strings that a real
// check would hardly produce. contentChecked is not set and comes out false.
TEST(PackageCheck, JsonEscapesEveryString) {
    CheckResult result;
    result.payload = L"ZBC";
    // An empty edition is written as null, not as an empty string. The target holds a backslash
    // followed by a t and then a real tab, which must come out as \\t and \t.
    result.machines.push_back(
        {L"EU", L"", {{L"ZBC\\EU\\\u00DCber \"x\"\\a.pdf", L"C:\\t\tab"}}, std::nullopt});
    // U+1F600 does not fit into 16 bits and needs a surrogate pair: less 0x10000 it is 0xF600,
    // whose upper ten bits give d83d and lower ten de00. Storing it in one wchar_t takes the
    // 32-bit type found on Linux. The empty copies list is written as [].
    result.machines.push_back(
        {L"JP", L"J", {}, PlannedCopy{std::wstring(L"a\u0001b\n") + wchar_t(0x1F600), L"\u65E5"}});
    // The message holds a CR and an LF, which must be escaped: a raw line break inside a string is
    // not valid JSON.
    result.findings.push_back({Severity::Note, "empty-folder", L"Z\\\u00E9", L"line\r\nfeed"});
    const std::string expected =
        "{\"payload\": \"ZBC\", \"contentChecked\": false,\n"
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
