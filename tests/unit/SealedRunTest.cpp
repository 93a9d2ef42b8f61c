// A program that carries a seal: only the files it names are installed,
// each only with the size and SHA-256 it gives, and a route with one sealed
// file missing, unreadable or changed changes nothing.
#include <functional>
#include <memory>

#include "Machine.h"
#include "app/Seal.h"
#include "copy/ReplaceFile.h"
#include "platform/Sha256.h"
#include "platform/Trace.h"

namespace pagewell::test {
namespace {

// The seal of the payload files at these paths (below the package folder)
// as they lie now.
std::string SealOf(const Machine& m, const std::vector<std::wstring>& paths) {
    std::vector<SealEntry> entries;
    for (const std::wstring& path : paths) {
        // The content is looked up by full path, but the entry keeps the path below the package
        // folder, because that is the form a seal holds.
        const std::string content = m.sim.Content(kPkg + path);
        entries.push_back({path, content.size(), DigestOf(content)});
    }
    // The paths may come in any order, since Format sorts them by bytes. For the Japanese package
    // Version.txt is given last but is written first, as V (0x56) precedes a (0x61).
    return Seal::Format(entries);
}

// Lays a new file at the same path after removing the old one, rather than writing into the old
// one. The path is relative to the package folder.
void Replace(Machine& m, const std::wstring& path, std::string content) {
    m.sim.Remove(kPkg + path);
    m.AddPayload(path, std::move(content));
}

// A package, the computer it is run on, and the files a release seals.
struct Package {
    // Lays the payload, the registry location and what is already installed. It has to run before
    // SealOf, which reads the payload files it creates.
    std::function<void(Machine&)> build;
    // Version.txt belongs here as well as the PDFs: changing or removing it turns the route down
    // just as a PDF does.
    std::vector<std::wstring> sealed;  // below the package folder
    // PDFs the route installs: below the manual folder, and below the package folder.
    std::vector<std::pair<std::wstring, std::wstring>> installed;
    std::wstring manualDir, versionFile;
    // The text of the installed version file if the route is turned down, and if it updates. The
    // second is the text of the payload's Version.txt.
    std::string versionBefore, versionAfter;
};

// The language route: PDFs and Version.txt share one folder, and the PDFs go straight into the
// manual folder.
const Package kJapanEn{LayJapanEn,
                       {L"ZA\\JP\\EN\\a.pdf", L"ZA\\JP\\EN\\b.pdf", L"ZA\\JP\\EN\\Version.txt"},
                       {{L"a.pdf", L"ZA\\JP\\EN\\a.pdf"}, {L"b.pdf", L"ZA\\JP\\EN\\b.pdf"}},
                       kJpManual,
                       kJpVersion,
                       "EN 1",
                       "EN 2"};

// The subfolder route: Version.txt lies in the region folder, the PDFs one level below it, and
// their subfolders A and B are kept in the manual folder.
const Package kEuropeAB{LayEuropeAB,
                        {L"ZA\\EU\\A\\a.pdf", L"ZA\\EU\\B\\b.pdf", L"ZA\\EU\\Version.txt"},
                        {{L"A\\a.pdf", L"ZA\\EU\\A\\a.pdf"}, {L"B\\b.pdf", L"ZA\\EU\\B\\b.pdf"}},
                        kEuManual,
                        kEuVersion,
                        "EU 1",
                        "EU 2"};

// No older PDF is installed here, just the version file, so a route turned down must leave the PDF
// absent rather than old.
const Package kZbcJapan{[](Machine& m) {
                            m.SetLocation(kJapan);
                            m.AddPayload(L"ZBC\\JP\\Guide\\g.pdf", "new g");
                            m.AddPayload(L"ZBC\\JP\\Version.txt", "ZBC 2");
                            m.sim.AddFile(kZbcVersion, "ZBC 1");
                        },
                        {L"ZBC\\JP\\Guide\\g.pdf", L"ZBC\\JP\\Version.txt"},
                        {{L"Guide\\g.pdf", L"ZBC\\JP\\Guide\\g.pdf"}},
                        kZbcManual,
                        kZbcVersion,
                        "ZBC 1",
                        "ZBC 2"};

// Many staged files at once: a sealed route keeps every one open, none set
// aside.
constexpr std::size_t kManyPdfs = 300;
// Every PDF is sealed, but the pairs to compare after the run name two of them, m0 and m275, as
// samples. Their texts differ by number, so a mix-up between files would show.
const Package kJapanMany{[](Machine& m) {
                             m.SetLocation(kJapan);
                             for (std::size_t i = 0; i < kManyPdfs; ++i)
                                 m.AddPayload(L"ZA\\JP\\EN\\m" + Decimal(i) + L".pdf",
                                              "new " + std::to_string(i));
                             m.AddPayload(L"ZA\\JP\\EN\\Version.txt", "EN 2");
                             m.sim.AddFile(kJpVersion, "EN 1");
                         },
                         [] {
                             // Built from the same count as the payload above. The two have to
                             // stay in step, because a name sealed but not laid would turn the
                             // route down as missing.
                             std::vector<std::wstring> paths;
                             for (std::size_t i = 0; i < kManyPdfs; ++i)
                                 paths.push_back(L"ZA\\JP\\EN\\m" + Decimal(i) + L".pdf");
                             paths.push_back(L"ZA\\JP\\EN\\Version.txt");
                             return paths;
                         }(),
                         {{L"m0.pdf", L"ZA\\JP\\EN\\m0.pdf"}, {L"m275.pdf", L"ZA\\JP\\EN\\m275.pdf"}},
                         kJpManual,
                         kJpVersion,
                         "EN 1",
                         "EN 2"};

// Compares whole lines, not parts of them, and does not look at the order in which they were
// written.
bool HasLine(const Machine& m, const std::wstring& line) {
    const std::vector<std::wstring>& lines = m.sim.TraceLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each case seals a package, changes it and then runs the program. The outcome is all or nothing:
// either every sealed file and the version file are updated, or none is. Files the seal does not
// name do not turn the route down; they are left out.
TEST(SealedRun, InstallsOnlyTheSealedBytes) {
    struct Case {
        const char* name;
        const Package& package;
        // Null where the package is run exactly as sealed.
        std::function<void(Machine&)> change;  // after the seal is made, before the run
        bool updates;                          // the route's sealed files and version file
        std::wstring line;                     // a trace line the run writes
        CopyOutcome outcome;                   // reported for the file the line names
        std::wstring reported;                 // that file, below the package folder
    };
    const std::wstring notAsSealed = L"not as sealed: " + kPkg;
    // The line of a run that replaced the version file from the route's Version.txt.
    const auto versionReplaced = [](const std::wstring& versionFile, const std::wstring& source) {
        // The line holds both full paths, so it shows which Version.txt the run took as well as
        // the file it replaced.
        return L"version file replaced: " + versionFile + L" from " + kPkg + source;
    };
    // A sealed file given other bytes after sealing: the route is turned down for it, saying how.
    const auto changed = [&](const char* name, const Package& package, const std::wstring& path,
                             const std::string& content, const std::wstring& how) {
        // Path and content are captured by copy: most callers pass temporaries that are gone by
        // the time the change is made.
        return Case{name,
                    package,
                    [path, content](Machine& m) { Replace(m, path, content); },
                    false,
                    notAsSealed + path + L": " + how,
                    CopyOutcome::SealMismatch,
                    path};
    };
    // A sealed file, or the folder holding it, removed after sealing.
    const auto removed = [&](const char* name, const Package& package, const std::wstring& path,
                             const std::wstring& sealedFile) {
        // What is removed and what is reported can differ: with the folder ZA\EU\B removed, the
        // trace names ZA\EU\B\b.pdf, the sealed file that was in it.
        return Case{name,
                    package,
                    [path](Machine& m) { m.sim.Remove(kPkg + path); },
                    false,
                    notAsSealed + sealedFile + L": missing",
                    CopyOutcome::SealedMissing,
                    sealedFile};
    };
    // Expected where the size still agrees and the digest alone gives the change away, as with
    // "new B", which has the 5 bytes that were sealed. A change of size is reported with both
    // numbers instead: "new a and more" reads as 14.
    const std::wstring differs = L"content differs";
    // clang-format off
    const Case cases[] = {
        {"the package as sealed", kJapanEn, nullptr, true, versionReplaced(kJpVersion, L"ZA\\JP\\EN\\Version.txt"),
         CopyOutcome::Copied, L"ZA\\JP\\EN\\a.pdf"},
        changed("one byte of a PDF changed", kJapanEn, L"ZA\\JP\\EN\\b.pdf", "new B", differs),
        changed("a PDF cut short", kJapanEn, L"ZA\\JP\\EN\\b.pdf", "new", L"size differs (sealed 5 bytes, read 3)"),
        changed("bytes appended to a PDF", kJapanEn, L"ZA\\JP\\EN\\a.pdf", "new a and more",
                L"size differs (sealed 5 bytes, read 14)"),
        changed("a PDF replaced by another valid one of its size", kJapanEn, L"ZA\\JP\\EN\\a.pdf", "new b", differs),
        changed("Version.txt changed", kJapanEn, L"ZA\\JP\\EN\\Version.txt", "EN 3", differs),
        {"a PDF added: left out, the sealed files update", kJapanEn,
         [](Machine& m) { m.AddPayload(L"ZA\\JP\\EN\\c.pdf", "planted"); }, true,
         L"not sealed, not copied: " + kPkg + L"ZA\\JP\\EN\\c.pdf", CopyOutcome::NotSealed,
         L"ZA\\JP\\EN\\c.pdf"},
        removed("a PDF removed", kJapanEn, L"ZA\\JP\\EN\\b.pdf", L"ZA\\JP\\EN\\b.pdf"),
        removed("Version.txt removed", kJapanEn, L"ZA\\JP\\EN\\Version.txt", L"ZA\\JP\\EN\\Version.txt"),
        {"a sealed PDF that cannot be read", kJapanEn,
         [](Machine& m) { m.sim.FailStatusReads(kPkg + L"ZA\\JP\\EN\\a.pdf"); }, false,
         notAsSealed + L"ZA\\JP\\EN\\a.pdf: unreadable, error 5", CopyOutcome::Failed, L"ZA\\JP\\EN\\a.pdf"},
        {"a sealed PDF now a symbolic link", kJapanEn,
         [](Machine& m) {
             // The target lies outside the package and holds the text "new a". The run has to turn
             // it down for being a link, whatever bytes are found behind it.
             m.sim.AddFile(L"C:\\Secret\\a.pdf", "new a");
             m.sim.Remove(kPkg + L"ZA\\JP\\EN\\a.pdf");
             m.sim.AddLink(kPkg + L"ZA\\JP\\EN\\a.pdf", L"C:\\Secret\\a.pdf", pagewell::kReparseTagSymlink);
         }, false,
         notAsSealed + L"ZA\\JP\\EN\\a.pdf: unreadable: it is a link or has another name",
         CopyOutcome::SourceLeadsElsewhere, L"ZA\\JP\\EN\\a.pdf"},
        {"the sealed program beside another package", kJapanEn,
         [](Machine& m) {
             // The package now differs in several ways: a.pdf has other bytes, b.pdf is missing
             // and x.pdf is not sealed. The case looks for the line about b.pdf, and the general
             // checks below make sure that x.pdf is not installed.
             m.sim.Remove(kPkg + L"ZA");
             m.AddPayload(L"ZA\\JP\\EN\\a.pdf", "other a");
             m.AddPayload(L"ZA\\JP\\EN\\x.pdf", "other x");
             m.AddPayload(L"ZA\\JP\\EN\\Version.txt", "EN 9");
         }, false,
         notAsSealed + L"ZA\\JP\\EN\\b.pdf: missing", CopyOutcome::SealedMissing, L"ZA\\JP\\EN\\b.pdf"},
        {"a payload PDF swapped while the box for it is up: the bytes checked are the ones read",
         kJapanEn,
         [](Machine& m) {
             // The lock makes the run put up a box, and the swap happens while it is shown.
             // "evil!" has 5 bytes like the sealed file, so the size gives nothing away and the
             // digest has to be taken from what is read after the box.
             m.sim.Lock(kPkg + L"ZA\\JP\\EN\\a.pdf", 1);
             m.sim.onMessage = [&m](const sim::Message&) {
                 m.sim.Unlock(kPkg + L"ZA\\JP\\EN\\a.pdf");
                 Replace(m, L"ZA\\JP\\EN\\a.pdf", "evil!");
             };
         }, false,
         notAsSealed + L"ZA\\JP\\EN\\a.pdf: content differs", CopyOutcome::SealMismatch, L"ZA\\JP\\EN\\a.pdf"},
        {"a payload PDF swapped while the box for its installed file is up: the sealed bytes go in",
         kJapanEn,
         [](Machine& m) {
             // One more than kRenameAttempts, so that the lock outlasts the renames and the box
             // appears. By then the payload has been read and checked, so the swap comes too late:
             // the sealed bytes are installed and the run still updates.
             m.sim.Lock(kJpManual + L"a.pdf", kRenameAttempts + 1);
             m.sim.onMessage = [&m](const sim::Message&) { Replace(m, L"ZA\\JP\\EN\\a.pdf", "evil!"); };
         }, true,
         versionReplaced(kJpVersion, L"ZA\\JP\\EN\\Version.txt"), CopyOutcome::Copied, L"ZA\\JP\\EN\\a.pdf"},
        {"more PDFs than a route holds open: none set aside, all as sealed", kJapanMany, nullptr, true,
         versionReplaced(kJpVersion, L"ZA\\JP\\EN\\Version.txt"), CopyOutcome::Copied, L"ZA\\JP\\EN\\m275.pdf"},
        changed("more PDFs than a route holds open, the last one changed", kJapanMany, L"ZA\\JP\\EN\\m275.pdf",
                "new 999", differs),

        // Subfolder routes.
        {"ZA in EU as sealed", kEuropeAB, nullptr, true, versionReplaced(kEuVersion, L"ZA\\EU\\Version.txt"),
         CopyOutcome::Copied, L"ZA\\EU\\B\\b.pdf"},
        changed("ZA in EU, the second subfolder's PDF changed", kEuropeAB, L"ZA\\EU\\B\\b.pdf", "new B", differs),
        removed("ZA in EU, a subfolder removed", kEuropeAB, L"ZA\\EU\\B", L"ZA\\EU\\B\\b.pdf"),
        {"ZA in EU, a subfolder added: passed over, no folder made for it", kEuropeAB,
         [](Machine& m) { m.AddPayload(L"ZA\\EU\\C\\c.pdf", "planted"); }, true,
         L"not sealed, not read: " + kPkg + L"ZA\\EU\\C", CopyOutcome::Copied, L"ZA\\EU\\B\\b.pdf"},
        {"ZA in EU, a PDF added to a sealed subfolder: left out", kEuropeAB,
         [](Machine& m) { m.AddPayload(L"ZA\\EU\\B\\c.pdf", "planted"); }, true,
         L"not sealed, not copied: " + kPkg + L"ZA\\EU\\B\\c.pdf", CopyOutcome::NotSealed,
         L"ZA\\EU\\B\\c.pdf"},
        changed("ZA in EU, Version.txt changed", kEuropeAB, L"ZA\\EU\\Version.txt", "EU 9", differs),
        {"ZBC as sealed", kZbcJapan, nullptr, true, versionReplaced(kZbcVersion, L"ZBC\\JP\\Version.txt"),
         CopyOutcome::Copied, L"ZBC\\JP\\Guide\\g.pdf"},
        changed("ZBC, the PDF cut short", kZbcJapan, L"ZBC\\JP\\Guide\\g.pdf", "",
                L"size differs (sealed 5 bytes, read 0)"),
        changed("ZBC, Version.txt changed", kZbcJapan, L"ZBC\\JP\\Version.txt", "ZBC 9", differs),
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        RunRecorder log;
        // The recorder has to be attached before the run, since the outcomes checked at the end
        // come from it.
        m.app.Observe(&log);
        c.package.build(m);
        // The order matters: the seal and the contents kept below are taken after the build and
        // before the change. Taken later, they would describe the changed files and no case could
        // fail the seal.
        m.sim.seal = SealOf(m, c.package.sealed);
        // Runs parallel to the package's installed list: the same index means the same PDF.
        std::vector<std::string> sealedContent;
        for (const auto& [installed, payload] : c.package.installed)
            sealedContent.push_back(m.sim.Content(kPkg + payload));
        if (c.change) c.change(m);
        m.Run();
        std::string trace;
        for (const std::wstring& line : m.sim.TraceLines()) trace += Narrow(line) + "\n";
        EXPECT_TRUE(HasLine(m, c.line)) << trace;
        // The version file tells the outcome of the whole route, because it may change only when
        // all the sealed files are in order.
        EXPECT_EQ(m.sim.Content(c.package.versionFile),
                  c.updates ? c.package.versionAfter : c.package.versionBefore);
        for (std::size_t i = 0; i < c.package.installed.size(); ++i) {
            const std::wstring at = c.package.manualDir + c.package.installed[i].first;
            if (c.updates) {
                // The sealed bytes: what the payload held when it was sealed.
                EXPECT_TRUE(m.sim.Exists(at)) << Narrow(at);
                EXPECT_EQ(m.sim.Content(at), sealedContent[i]) << Narrow(at);
            } else if (m.sim.Exists(at)) {
                // An absent PDF is fine here, since some packages start without one. One that is
                // present must still have the text it had before the run.
                EXPECT_TRUE(m.sim.Content(at).starts_with("old")) << Narrow(at);
            }
        }
        // Nothing the seal does not name is installed.
        EXPECT_FALSE(m.sim.Exists(c.package.manualDir + L"c.pdf"));
        EXPECT_FALSE(m.sim.Exists(c.package.manualDir + L"x.pdf"));
        // The folder itself must not be made either, not even empty.
        EXPECT_FALSE(m.sim.Exists(c.package.manualDir + L"C"));
        EXPECT_FALSE(m.sim.Exists(c.package.manualDir + L"B\\c.pdf"));
        if (!c.updates) {
            // This covers more than the loop above, which looks at the listed pairs alone: none of
            // the 300 PDFs of the large package may have been installed.
            EXPECT_TRUE(m.Installed().empty());
        }
        // Nothing the run made is left in the folders it wrote to.
        for (const std::wstring& name : m.sim.List(c.package.manualDir)) {
            // Holds for both outcomes: a route turned down has to clear away its staging folder
            // and staged files just as a finished one does.
            EXPECT_FALSE(IsScratchName(name, kStagingFolderPrefix) || IsScratchName(name, kStagedPrefix) ||
                         IsScratchName(name))
                << Narrow(name);
        }
        // Paths are matched with SamePath rather than as strings, so a difference in spelling does
        // not hide the attempt.
        const auto reported =
            std::find_if(log.attempts.begin(), log.attempts.end(),
                         [&](const CopyAttempt& a) { return m.sim.SamePath(a.source, kPkg + c.reported); });
        // The iterator is dereferenced next, so a missing report has to end the test here.
        ASSERT_NE(reported, log.attempts.end()) << Narrow(c.reported);
        EXPECT_EQ(reported->outcome, c.outcome);
        // A route turned down reports each file of it that was found as sealed.
        if (!c.updates) {
            // Files whose bytes agreed with the seal must not be reported as copied either,
            // because nothing of the route was installed.
            for (const CopyAttempt& attempt : log.attempts)
                EXPECT_NE(attempt.outcome, CopyOutcome::Copied) << Narrow(attempt.source);
        }
    }
}

// A program whose seal cannot be read must not fall back to running as if it had none: it takes no
// route and writes nothing.
TEST(SealedRun, ASealThatCannotBeReadInstallsNothing) {
    // The number of the call that reads the seal, from a run that read it.
    std::uint64_t readSeal = 0;
    {
        // A first run with the same package and seal finds out which call reads the seal. The
        // number holds for the later run because both start from a fresh machine laid out in the
        // same way.
        Machine probe;
        kJapanEn.build(probe);
        probe.sim.seal = SealOf(probe, kJapanEn.sealed);
        probe.Run();
        for (const sim::Call& call : probe.sim.Calls())
            if (call.operation == L"ReadSeal") readSeal = call.number;
        // Zero means that the seal was not read at all, and then there would be no call to make
        // fail below.
        ASSERT_NE(readSeal, 0u);
    }
    struct Case {
        const char* name;
        std::function<void(Machine&)> seal;
        std::wstring why;
    };
    const Case cases[] = {
        {"the resource cannot be read",
         [&](Machine& m) {
             // The seal itself is good and the same as in the first run, so the failing call is
             // the one cause of the refusal.
             m.sim.seal = SealOf(m, kJapanEn.sealed);
             m.sim.FailCall(readSeal);
         },
         L"error 13"},
        {"the resource is not a seal", [](Machine& m) { m.sim.seal = "pagewell-seal 2\n"; },
         L"it is not a seal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        // The package has to be laid before the seal is set, since SealOf reads the payload files.
        kJapanEn.build(m);
        c.seal(m);
        m.Run();
        EXPECT_EQ(m.sim.Content(kJpVersion), "EN 1");
        EXPECT_EQ(m.sim.Content(kJpManual + L"a.pdf"), "old a");
        EXPECT_TRUE(m.Installed().empty());
        // Stricter than the check before it: not even a staged file or a folder may have been
        // written on the way.
        EXPECT_TRUE(m.sim.Writes().empty());
        const std::vector<std::wstring>& lines = m.sim.TraceLines();
        // The last line is read next, which an empty list would not allow.
        ASSERT_FALSE(lines.empty());
        // The refusal has to be the last thing traced, so the run ends there, and the line has to
        // give the cause of this case.
        EXPECT_TRUE(lines.back().starts_with(L"no route: the program's seal cannot be read, " + c.why))
            << Narrow(lines.back());
        EXPECT_TRUE(lines.back().ends_with(L"; nothing is installed")) << Narrow(lines.back());
    }
}

}  // namespace
}  // namespace pagewell::test
