// Copying one payload folder: the destination rule, the protected overwrite
// and the locked-file warning with its retries.
#include "Machine.h"
#include "app/Seal.h"
#include "copy/PdfFolderCopy.h"
#include "copy/UpdateRoutes.h"
#include "res/WarningTexts.h"

namespace pagewell::test {
namespace {

// The package at D:\pkg\ and an installed manual at C:\Manual\.
struct CopyMachine : Machine {
    CopyMachine() {
        app.m_strModuleDir = kPkg;
        app.m_strManualDir = kCopyManual;
        sim.AddFolder(kCopyManual);
        sim.AddFolder(kCopySource);
    }
    // The folder copy as a route hands it its folders: the payload folder
    // held from the package down, and the manual folder, or below "ZBC" a
    // folder of the source's name in it. A payload folder that cannot be
    // opened is not copied.
    FolderCopyResult Copy(const std::wstring& source = kCopySource) {
        const HeldFolders held = OpenPackageFolders(sim, app.m_strModuleDir, source);
        if (!held.Last()) return FolderCopyResult{0, 0, false, true};
        const bool perFolder = source.starts_with(kPkg + L"ZBC\\");
        const FolderChain manual = OpenFolderChain(sim, app.m_strManualDir, perFolder);
        if (!perFolder) return CopyPdfFolder(app, {*held.Last(), source, manual, app.m_strManualDir});
        const std::wstring name = source.substr(source.rfind(L'\\') + 1);
        const FolderChain destination = OpenSubfolderDestination(app, manual, name, *held.Last());
        return CopyPdfFolder(app, {*held.Last(), source, destination, app.m_strManualDir + name + L"\\"});
    }
    // Attempts to replace one installed file that its holder refused, as
    // the locked-file step counts them: the first, which tries for a moment
    // (kRenameAttempts renames), and each retry after the box; and the
    // rename that replaced it.
    int AttemptsOn(const std::wstring& name) const {
        int refused = 0, renamed = 0;
        for (const sim::Call& call : sim.Calls()) {
            if (!sim.SamePath(call.path, kCopyManual + name)) continue;
            refused += call.operation == L"OpenIn" && (call.mode == L"Remove" || call.mode == L"Exclusive") &&
                       call.result == kErrorSharingViolation;
            renamed +=
                (call.operation == L"RenameReplacing" || call.operation == L"RenameOver") && call.result == 0;
        }
        const int moments = refused >= static_cast<int>(kRenameAttempts) ? 1 : 0;
        return moments + (refused - moments * static_cast<int>(kRenameAttempts)) + renamed;
    }
};

// A holder that lets go after the first attempt and failedRetries retries:
// the first attempt tries kRenameAttempts times before the box.
std::uint64_t HeldThrough(std::uint64_t failedRetries) {
    return failedRetries == sim::kForever ? sim::kForever : kRenameAttempts + failedRetries;
}

// A module folder whose own path holds "EU" and "ZA", or "ZBC", still sends
// the per-language route's files into the manual folder itself, and the
// version file is replaced there.
TEST(CopyDestination, PackageBelowAFolderNamedLikeAPayload) {
    for (const wchar_t* moduleDir : {L"E:\\EUROPE\\", L"D:\\ZBCtool\\", L"D:\\ZA-EU\\"}) {
        SCOPED_TRACE(Narrow(moduleDir));
        Machine m;
        m.sim.modulePath = std::wstring(moduleDir) + L"Pagewell.exe";
        m.SetLocation(kJapan);
        m.sim.AddFile(std::wstring(moduleDir) + L"ZA\\JP\\EN\\guide.pdf", "new");
        m.sim.AddFile(std::wstring(moduleDir) + L"ZA\\JP\\EN\\Version.txt", "EN 2");
        m.sim.AddFile(kJpManual + L"guide.pdf", "old");
        m.sim.AddFile(kJpVersion, "EN 1");
        m.Run();
        EXPECT_EQ(m.sim.Content(kJpManual + L"guide.pdf"), "new");
        EXPECT_FALSE(m.sim.Exists(kJpManual + L"EN"));
        EXPECT_EQ(m.sim.Content(kJpVersion), "EN 2");
        EXPECT_EQ(m.sim.List(kJpManual), (std::vector<std::wstring>{L"guide.pdf", L"version.txt"}));
        ExpectWritesInside(m.sim, kJpManual, kJpVersion);
    }
}

// The subfolder route sends each subfolder into a folder of its own name,
// whatever the folders above the package are called.
TEST(CopyDestination, SubfoldersWhereverThePackageLies) {
    for (const wchar_t* moduleDir : {L"D:\\pkg\\", L"E:\\EUROPE\\", L"D:\\ZBCtool\\", L"D:\\ZA-EU\\"}) {
        SCOPED_TRACE(Narrow(moduleDir));
        Machine m;
        m.sim.modulePath = std::wstring(moduleDir) + L"Pagewell.exe";
        m.SetLocation(kJapan);
        m.sim.AddFile(std::wstring(moduleDir) + L"ZBC\\JP\\Guide\\g.pdf", "new g");
        m.sim.AddFile(std::wstring(moduleDir) + L"ZBC\\JP\\Version.txt", "ZBC 2");
        m.sim.AddFile(kZbcVersion, "ZBC 1");
        m.Run();
        EXPECT_EQ(m.sim.Content(kZbcManual + L"Guide\\g.pdf"), "new g");
        EXPECT_EQ(m.sim.Content(kZbcVersion), "ZBC 2");
        EXPECT_EQ(m.sim.List(kZbcManual), (std::vector<std::wstring>{L"Guide", L"version.txt"}));
        ExpectWritesInside(m.sim, kZbcManual, kZbcVersion);
    }
}

TEST(CopyPdfFolder, PerFolderDestinationIsCreatedLikeItsSource) {
    struct Case {
        const char* name;
        std::function<void(CopyMachine&)> setUp;
        std::uint32_t destinationAfter;  // kInvalidFileAttributes: not there
        std::size_t copied;
    };
    const std::wstring guide = kPkg + L"ZBC\\US\\Guide";
    // clang-format off
    const Case cases[] = {
        {"created with the source's word, even without PDF files",
         [&](CopyMachine& m) { m.sim.AddFolder(guide, kAttrDirectory | kAttrHidden | kAttrReadOnly); },
         0x13, 0},
        {"created when files follow",
         [&](CopyMachine& m) { m.sim.AddFile(guide + L"\\a.pdf"); }, kAttrDirectory, 1},
        {"an existing one keeps its attributes",
         [&](CopyMachine& m) {
             m.sim.AddFolder(guide, kAttrDirectory | kAttrHidden);
             m.sim.AddFolder(kCopyManual + L"Guide", kAttrDirectory | kAttrSystem);
         },
         0x14, 0},
        {"created although the cancel flag is set",
         [&](CopyMachine& m) {
             m.sim.AddFile(guide + L"\\a.pdf");
             m.app.m_bCancel = 1;
         },
         kAttrDirectory, 0},
        {"a missing source: nothing to read, and no folder made for it",
         [](CopyMachine&) {}, kInvalidFileAttributes, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyMachine m;
        c.setUp(m);
        EXPECT_EQ(m.Copy(guide).copied, c.copied);
        EXPECT_EQ(m.sim.Attributes(kCopyManual + L"Guide"), c.destinationAfter);
        ExpectWritesInside(m.sim, kCopyManual, L"");
    }
}

TEST(CopyPdfFolder, WhatEachFileCameTo) {
    struct Case {
        const char* name;
        std::function<void(CopyMachine&)> setUp;
        std::size_t attempted, copied;
        bool incomplete, cancelled;
        std::vector<std::wstring> installed;  // the manual folder afterwards
    };
    const std::wstring a = kCopySource + L"\\a.pdf", b = kCopySource + L"\\b.pdf";
    // Both files, the copy to the installed one named failing with error.
    const auto bothFailing = [&](const wchar_t* name, std::uint32_t error) {
        return [&, name, error](CopyMachine& m) {
            m.sim.AddFile(a);
            m.sim.AddFile(b);
            m.sim.FailCopiesTo(kCopyManual + name, error);
        };
    };
    // clang-format off
    const Case cases[] = {
        {"two files", [&](CopyMachine& m) { m.sim.AddFile(a);
             m.sim.AddFile(b); }, 2, 2, false, false, {L"a.pdf", L"b.pdf"}},
        {"first fails with 5, second copied", bothFailing(L"a.pdf", 5),
         2, 1, true, false, {L"b.pdf"}},
        {"last fails with 5", bothFailing(L"b.pdf", 5),
         2, 1, true, false, {L"a.pdf"}},
        {"last fails with a lock violation (33), not retried", bothFailing(L"b.pdf", 33),
         2, 1, true, false, {L"a.pdf"}},
        {"last fails with disk full (112)", bothFailing(L"b.pdf", 112),
         2, 1, true, false, {L"a.pdf"}},
        {"a folder named like a PDF is passed over",
         [&](CopyMachine& m) {
             m.sim.AddFile(a);
             m.sim.AddFolder(kCopySource + L"\\old.pdf");
         },
         1, 1, false, false, {L"a.pdf"}},
        {"a folder named like a PDF does not mend a failure",
         [&](CopyMachine& m) {
             m.sim.AddFile(a);
             m.sim.AddFolder(kCopySource + L"\\old.pdf");
             m.sim.FailCopiesTo(kCopyManual + L"a.pdf", 5);
         },
         1, 0, true, false, {}},
        {"hidden and system files are copied",
         [&](CopyMachine& m) { m.sim.AddFile(a, "x", kAttrHidden | kAttrSystem | kAttrArchive); },
         1, 1, false, false, {L"a.pdf"}},
        {"only names matching *.pdf, in any case",
         [&](CopyMachine& m) {
             m.sim.AddFile(kCopySource + L"\\notes.txt");
             m.sim.AddFile(kCopySource + L"\\B.PDF");
             m.sim.AddFile(kCopySource + L"\\c.pdf.bak");
         },
         1, 1, false, false, {L"B.PDF"}},
        {"no matching file", [&](CopyMachine& m) { m.sim.AddFile(kCopySource + L"\\Version.txt"); },
         0, 0, false, false, {}},
        {"missing source folder", [](CopyMachine& m) { m.sim.Remove(kCopySource); }, 0, 0, true, false, {}},
        {"cancel flag already set",
         [&](CopyMachine& m) {
             m.sim.AddFile(a);
             m.app.m_bCancel = 1;
         },
         0, 0, false, true, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyMachine m;
        c.setUp(m);
        const FolderCopyResult result = m.Copy();
        EXPECT_EQ(result.attempted, c.attempted) << m.sim.LogText();
        EXPECT_EQ(result.copied, c.copied);
        EXPECT_EQ(result.incomplete, c.incomplete);
        EXPECT_EQ(result.cancelled, c.cancelled);
        EXPECT_EQ(m.sim.List(kCopyManual), c.installed);
        EXPECT_TRUE(m.sim.Messages().empty());
        EXPECT_TRUE(m.sim.Waits().empty());
        EXPECT_EQ(m.sim.OpenFinds(), 0);
        ExpectWritesInside(m.sim, kCopyManual, L"");
    }
}

TEST(CopyPdfFolder, PatternOf260CharactersFindsNothing) {
    for (const std::size_t length : {kMaxPath - 1, kMaxPath}) {
        SCOPED_TRACE(length);
        CopyMachine m;
        const std::wstring pattern = L"\\*.pdf";
        const std::wstring source = kPkg + L"ZA\\JP\\" + std::wstring(length - pattern.size() - 13, L'x');
        ASSERT_EQ((source + pattern).size(), length);
        m.sim.AddFile(source + L"\\a.pdf");
        const FolderCopyResult result = m.Copy(source);
        EXPECT_EQ(result.copied, length < kMaxPath ? 1u : 0u);
        EXPECT_EQ(result.incomplete, length >= kMaxPath);
    }
}

// The new file takes the installed file's attribute byte (the payload's
// where there is none) and the payload file's time before it takes the
// name; the installed file itself is never written, nor are its attributes
// changed, so a failure at any step leaves it whole, with its byte.
TEST(ReplaceInstalledFile, AttributeByteBeforeAndAfter) {
    const std::uint32_t kNoFile = kInvalidFileAttributes;
    const std::wstring target = kCopyManual + L"a.pdf";
    struct Case {
        const char* name;
        std::uint32_t installed;  // the installed file's word before, or kNoFile
        std::uint32_t payload;    // the payload file's word
        std::function<void(SimPlatform&)> hooks;
        std::size_t copied;
        std::uint32_t after;  // the target's word afterwards
    };
    // clang-format off
    const Case cases[] = {
        {"read-only archive is kept", 0x21, 0x20, nullptr, 1, 0x21},
        {"hidden, system and read-only are kept", 0x27, 0x20, nullptr, 1, 0x27},
        {"normal target, read-only payload: read-only", 0x80, 0x21, nullptr, 1, 0x21},
        {"new file keeps the payload's low seven bits", kNoFile, 0x23, nullptr, 1, 0x23},
        {"new file drops the payload's bits above 0x7F", kNoFile, 0x2021, nullptr, 1, 0x21},
        {"installed bits above 0x7F are dropped", 0x2021, 0x20, nullptr, 1, 0x21},
        {"only bits above 0x7F: the payload's byte", 0x2000, 0x2022, nullptr, 1, 0x22},
        {"failed write: the old file whole, its byte", 0x21, 0x20,
         [&](SimPlatform& s) { s.FailCopiesTo(target, kErrorAccessDenied); }, 0, 0x21},
        {"failed write of a new file: nothing left", kNoFile, 0x20,
         [&](SimPlatform& s) { s.FailCopiesTo(target, kErrorDiskFull); }, 0, kNoFile},
        {"the installed file's attributes cannot be written: none is asked for", 0x21, 0x20,
         [&](SimPlatform& s) { s.FailAttributeWrites(target); }, 1, 0x21},
        {"the installed file's status cannot be read: the listing told", 0x27, 0x20,
         [&](SimPlatform& s) { s.FailStatusReads(target); }, 1, 0x27},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyMachine m;
        m.sim.AddFile(kCopySource + L"\\a.pdf", "new", c.payload);
        if (c.installed != kNoFile) m.sim.AddFile(target, "old", c.installed);
        const std::uint64_t oldTime = m.sim.WriteTime(target);
        if (c.hooks) c.hooks(m.sim);

        FolderCopyResult result;
        EXPECT_NO_THROW(result = m.Copy());
        EXPECT_EQ(result.copied, c.copied);
        for (const sim::Call& call : m.sim.Calls()) {
            if (!m.sim.SamePath(call.path, target)) continue;
            EXPECT_NE(call.operation, L"SetBasic") << m.sim.LogText();
            EXPECT_NE(call.operation, L"CopyContent") << m.sim.LogText();
            EXPECT_NE(call.mode, L"Write") << m.sim.LogText();
        }
        if (c.after == kNoFile) {
            EXPECT_FALSE(m.sim.Exists(target));
        } else {
            EXPECT_EQ(m.sim.Attributes(target), c.after) << m.sim.LogText();
        }
        if (c.copied != 0) {
            EXPECT_EQ(m.sim.Content(target), "new");
            EXPECT_EQ(m.sim.WriteTime(target), m.sim.WriteTime(kCopySource + L"\\a.pdf"));
        } else if (c.installed != kNoFile) {
            EXPECT_EQ(m.sim.Content(target), "old");
            EXPECT_EQ(m.sim.WriteTime(target), oldTime);
        }
        EXPECT_EQ(m.sim.List(kCopyManual).size(), c.after == kNoFile ? 0u : 1u)
            << "nothing of the run's own left";
        EXPECT_TRUE(m.sim.Messages().empty());
        EXPECT_EQ(m.sim.OpenHandles(), 0);
        ExpectWritesInside(m.sim, kCopyManual, L"");
    }
}

// Each platform call costs a file system round trip. A PDF takes its
// payload file's open and look, a scratch number and the new file's
// creation, one write, its
// final attributes, a flush and one rename; the installed file itself is
// known from the destination's one listing and never opened, but where the
// classic rename is refused for its read-only bit. The replacing rename is
// asked once a run where it is not offered.
TEST(ReplaceInstalledFile, CallsPerFile) {
    const std::uint32_t kNoFile = kInvalidFileAttributes;
    struct Case {
        const char* name;
        std::uint32_t installed;  // the installed files' word before, or kNoFile
        bool posix;
        std::size_t targetOpens, targetLooks, targetAttributeWrites;  // on the first installed file
        std::size_t renames;                                          // for the first file
        std::size_t perFurtherFile;                                   // calls each further PDF adds
    };
    // clang-format off
    const Case cases[] = {
        {"writable, the replacing rename", 0x20, true, 0, 0, 0, 1, 8},
        {"read-only, the replacing rename ignores the bit", 0x21, true, 0, 0, 0, 1, 8},
        {"new files", kNoFile, true, 0, 0, 0, 1, 8},
        {"writable, the classic rename (Wine 8)", 0x20, false, 0, 0, 0, 2, 8},
        {"read-only, the classic rename refused for the bit: a probe, the bit off around the rename",
         0x21, false, 2, 1, 1, 3, 13},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint64_t> calls;
        for (const int pdfs : {1, 2, 3}) {
            CopyMachine m;
            m.sim.posixRenames = c.posix;
            for (int i = 0; i < pdfs; ++i) {
                const std::wstring name = std::wstring(1, static_cast<wchar_t>(L'a' + i)) + L".pdf";
                m.sim.AddFile(kCopySource + L"\\" + name, "new", 0x20);
                if (c.installed != kNoFile) m.sim.AddFile(kCopyManual + name, "old", c.installed);
            }
            const std::uint64_t before = m.sim.CallCount();
            EXPECT_EQ(m.Copy().copied, static_cast<std::size_t>(pdfs));
            calls.push_back(m.sim.CallCount() - before);
            if (pdfs != 1) continue;
            const std::wstring target = kCopyManual + L"a.pdf";
            const auto on = [&](std::initializer_list<const wchar_t*> operations) {
                return static_cast<std::size_t>(
                    std::count_if(m.sim.Calls().begin(), m.sim.Calls().end(), [&](const sim::Call& call) {
                        return std::any_of(operations.begin(), operations.end(),
                                           [&](const wchar_t* op) { return call.operation == op; }) &&
                               m.sim.SamePath(call.path, target);
                    }));
            };
            EXPECT_EQ(on({L"OpenIn"}), c.targetOpens) << m.sim.LogText();
            EXPECT_EQ(on({L"Query"}), c.targetLooks) << m.sim.LogText();
            EXPECT_EQ(on({L"SetBasic"}), c.targetAttributeWrites) << m.sim.LogText();
            EXPECT_EQ(on({L"RenameReplacing", L"RenameOver"}), c.renames) << m.sim.LogText();
            EXPECT_EQ(m.sim.Content(target), "new");
            EXPECT_EQ(m.sim.Attributes(target), c.installed == kNoFile ? 0x20u : c.installed);
        }
        EXPECT_EQ(calls[2] - calls[1], c.perFurtherFile);
        EXPECT_EQ(calls[1] - calls[0], c.perFurtherFile);
    }
}

// An installed file that is a link, or a second name of a file elsewhere,
// is replaced as a name: the new file takes the name, and nothing is
// written through it, so the file elsewhere keeps its content and its
// attributes. Other reparse points are ordinary files.
TEST(ReplaceInstalledFile, TargetsThatLeadElsewhereAreReplacedAsNames) {
    const std::wstring target = kCopyManual + L"a.pdf";
    const std::wstring outside = L"C:\\Windows\\system.ini";
    const std::wstring secondName = L"C:\\Users\\Public\\a.pdf";
    struct Case {
        const char* name;
        std::function<void(SimPlatform&)> setUp;
        std::uint32_t after;  // the new file's word
        // Where the classic rename is refused for the read-only bit, the bit
        // is not taken off a file with a second name: the copy fails.
        bool classicCopies = true;
        bool copies = true;
    };
    // clang-format off
    const Case cases[] = {
        {"a hard link to a file elsewhere", [&](SimPlatform& s) { s.AddHardLink(target, outside); }, 0x21, false},
        {"a file elsewhere with a second name in the manual",
         [&](SimPlatform& s) {
             s.AddFile(target, "old", kAttrReadOnly | kAttrArchive);
             s.AddHardLink(secondName, target);
         }, 0x21, false},
        {"a symbolic link to a file elsewhere",
         [&](SimPlatform& s) { s.AddLink(target, outside, pagewell::kReparseTagSymlink); }, 0x20},
        {"a dangling symbolic link is a folder's: the rename is refused, nothing written", [&](SimPlatform& s) {
             s.AddLink(target, L"C:\\Windows\\new.dll", pagewell::kReparseTagSymlink); }, 0, false, false},
        {"a deduplicated file is an ordinary file",
         [&](SimPlatform& s) {
             s.AddFile(target, "old", kAttrReadOnly | kAttrArchive);
             s.SetReparseTag(target, pagewell::kReparseTagDedup);
         }, 0x21},
        {"a cloud file is an ordinary file",
         [&](SimPlatform& s) {
             s.AddFile(target, "old", kAttrArchive);
             s.SetReparseTag(target, pagewell::kReparseTagCloud);
         }, 0x20},
        {"a file with one name", [&](SimPlatform& s) { s.AddFile(target, "old", kAttrReadOnly | kAttrArchive); },
         0x21},
    };
    // clang-format on
    for (const bool posix : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (posix ? "" : ", the classic rename"));
            CopyMachine m;
            m.sim.posixRenames = posix;
            m.sim.AddFile(kCopySource + L"\\a.pdf", "new");
            m.sim.AddFile(outside, "system", kAttrReadOnly | kAttrArchive);
            c.setUp(m.sim);
            const bool secondNamed = m.sim.Exists(secondName);
            const std::uint32_t wordBefore = m.sim.Attributes(target);
            const FolderCopyResult result = m.Copy();
            const bool copied = c.copies && (posix || c.classicCopies);

            EXPECT_EQ(result.copied, copied ? 1u : 0u) << m.sim.LogText();
            EXPECT_EQ(result.incomplete, !copied);
            EXPECT_EQ(m.sim.Content(outside), "system");
            EXPECT_EQ(m.sim.Attributes(outside), kAttrReadOnly | kAttrArchive);
            if (secondNamed) {
                EXPECT_EQ(m.sim.Content(secondName), copied ? "old" : m.sim.Content(target));
                EXPECT_EQ(m.sim.Attributes(secondName), kAttrReadOnly | kAttrArchive);
            }
            if (copied) {
                EXPECT_EQ(m.sim.Content(target), "new");
                EXPECT_EQ(m.sim.LinkCount(target), 1u);
                EXPECT_EQ(m.sim.Attributes(target), c.after);
            } else {
                EXPECT_EQ(m.sim.Attributes(target), wordBefore);
                EXPECT_EQ(m.sim.List(kCopyManual).size(), 1u) << "nothing of the run's own left";
            }
            ExpectWritesInside(m.sim, kCopyManual, L"");
        }
    }
}

// A PDF of the payload that is a link may name any file of the machine,
// one the user who unpacked the package could not read: never copied, a
// failed copy. A junction named like a PDF is a folder, passed over.
TEST(CopyPdfFolder, LinksInThePayloadAreNotFollowed) {
    const std::wstring secret = L"C:\\Windows\\secret.pdf";
    struct Case {
        const char* name;
        std::vector<std::wstring> order;  // of the payload folder
        std::size_t copied;
        bool failed;
        std::vector<std::wstring> installed;
    };
    // clang-format off
    const Case cases[] = {
        {"the link last", {L"a.pdf", L"link.pdf"}, 1, true, {L"a.pdf"}},
        {"the link first: the route still fails",
         {L"link.pdf", L"a.pdf"}, 1, true, {L"a.pdf"}},
        {"a junction named like a PDF", {L"a.pdf", L"junction.pdf"}, 1, false, {L"a.pdf"}},
        {"a deduplicated PDF is copied", {L"a.pdf", L"dedup.pdf"}, 2, false, {L"a.pdf", L"dedup.pdf"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyMachine m;
        m.sim.AddFile(secret, "secret");
        m.sim.AddFile(kCopySource + L"\\a.pdf", "new a");
        if (c.order[1] == L"link.pdf" || c.order[0] == L"link.pdf")
            m.sim.AddLink(kCopySource + L"\\link.pdf", secret, pagewell::kReparseTagSymlink);
        if (c.order[1] == L"junction.pdf") m.sim.AddLink(kCopySource + L"\\junction.pdf", L"C:\\Windows");
        if (c.order[1] == L"dedup.pdf") {
            m.sim.AddFile(kCopySource + L"\\dedup.pdf", "new dedup");
            m.sim.SetReparseTag(kCopySource + L"\\dedup.pdf", pagewell::kReparseTagDedup);
        }
        m.sim.SetEnumerationOrder(kCopySource, c.order);
        const FolderCopyResult result = m.Copy();
        EXPECT_EQ(result.copied, c.copied) << m.sim.LogText();
        EXPECT_EQ(result.incomplete, c.failed);
        EXPECT_EQ(m.sim.List(kCopyManual), c.installed);
        for (const sim::CopyRecord& copy : m.sim.Copies()) EXPECT_FALSE(copy.source.ends_with(L"link.pdf"));
    }
}

// Before the first write into a destination folder, it and every folder
// above it must be plain folders: a junction or symbolic link among them
// would carry the new folder and every file elsewhere. Then the folder gets
// no write at all and the call fails.
TEST(CopyPdfFolder, NoWriteBelowALinkedFolder) {
    const std::wstring system = L"C:\\Windows\\System32";
    const std::wstring guide = kPkg + L"ZBC\\US\\Guide";
    struct Case {
        const char* name;
        std::wstring manualDir;
        std::wstring source;
        std::function<void(SimPlatform&)> setUp;
        bool written;
    };
    // clang-format off
    const Case cases[] = {
        {"the manual folder is a junction", kCopyManual, kCopySource,
         [&](SimPlatform& s) { s.Remove(kCopyManual); s.AddLink(kCopyManual, system); }, false},
        {"a folder above the manual folder is a junction", L"C:\\Docs\\Manual\\", kCopySource,
         [&](SimPlatform& s) {
             s.AddLink(L"C:\\Docs", L"C:\\Windows");
             s.AddFolder(L"C:\\Windows\\Manual");
         }, false},
        {"a folder above the manual folder is a symbolic link", L"C:\\Docs\\Manual\\", kCopySource,
         [&](SimPlatform& s) {
             s.AddLink(L"C:\\Docs", L"C:\\Windows", pagewell::kReparseTagSymlink);
             s.AddFolder(L"C:\\Windows\\Manual");
         }, false},
        {"the per-folder destination is a junction", kCopyManual, guide,
         [&](SimPlatform& s) { s.AddLink(kCopyManual + L"Guide", system); }, false},
        {"the per-folder destination is missing, the manual folder a junction", kCopyManual, guide,
         [&](SimPlatform& s) { s.Remove(kCopyManual); s.AddLink(kCopyManual, L"C:\\Windows"); }, false},
        {"a folder on the way whose status cannot be read", L"C:\\Docs\\Manual\\", kCopySource,
         [&](SimPlatform& s) { s.AddFolder(L"C:\\Docs\\Manual"); s.FailStatusReads(L"C:\\Docs"); }, false},
        {"a cloud folder on the way is an ordinary folder", L"C:\\Docs\\Manual\\", kCopySource,
         [&](SimPlatform& s) {
             s.AddFolder(L"C:\\Docs\\Manual");
             s.SetReparseTag(L"C:\\Docs", pagewell::kReparseTagCloud);
         }, true},
        {"plain folders, the per-folder destination made", kCopyManual, guide, nullptr, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyMachine m;
        m.app.m_strManualDir = c.manualDir;
        m.sim.AddFile(system + L"\\a.pdf", "system", kAttrReadOnly | kAttrArchive);
        m.sim.AddFile(c.source + L"\\a.pdf", "new");
        if (c.setUp) c.setUp(m.sim);
        const FolderCopyResult result = m.Copy(c.source);

        EXPECT_EQ(result.copied, c.written ? 1u : 0u) << m.sim.LogText();
        EXPECT_EQ(result.incomplete, !c.written);
        EXPECT_EQ(m.sim.Content(system + L"\\a.pdf"), "system");
        EXPECT_EQ(m.sim.Attributes(system + L"\\a.pdf"), kAttrReadOnly | kAttrArchive);
        EXPECT_EQ(m.sim.Writes().empty(), !c.written) << m.sim.LogText();
        EXPECT_FALSE(m.sim.Exists(L"C:\\Windows\\a.pdf"));
        EXPECT_FALSE(m.sim.Exists(L"C:\\Windows\\Guide"));
        ExpectWritesInside(m.sim, c.manualDir, L"");
    }
}

// A PDF held open by another program: one box, then up to five retries a
// second apart; a file that stays locked cancels the rest of the run.
TEST(LockedFile, RetriesUntilReleased) {
    struct Case {
        const char* name;
        std::uint64_t lockedCopies;  // failed copies before the other program lets go
        std::function<void(SimPlatform&)> extra;
        int attempts;  // on the locked file
        bool cancel;
    };
    const std::wstring locked = kCopyManual + L"a.pdf";
    // clang-format off
    const Case cases[] = {
        {"released before the first retry", HeldThrough(0), nullptr, 2, false},
        {"released after one failed retry", HeldThrough(1), nullptr, 3, false},
        {"released after two failed retries", HeldThrough(2), nullptr, 4, false},
        {"released after three failed retries", HeldThrough(3), nullptr, 5, false},
        {"released before the fifth retry", HeldThrough(4), nullptr, 6, false},
        {"never released", sim::kForever, nullptr, 6, true},
        {"released when the user presses OK", sim::kForever,
         [&](SimPlatform& s) { s.onMessage = [&s, locked](const sim::Message&) { s.Unlock(locked); }; },
         2, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyMachine m;
        m.sim.AddFile(kCopySource + L"\\a.pdf", "new a");
        m.sim.AddFile(kCopySource + L"\\b.pdf", "new b");
        m.sim.AddFile(locked, "old a", kAttrReadOnly | kAttrArchive);
        m.sim.Lock(locked, c.lockedCopies);
        if (c.extra) c.extra(m.sim);

        const FolderCopyResult result = m.Copy();

        ASSERT_EQ(m.sim.Messages().size(), 1u);
        EXPECT_EQ(m.sim.Messages()[0].text, kWarningTexts[0].text);
        EXPECT_EQ(m.sim.Messages()[0].title, kWarningTitleText);
        EXPECT_EQ(m.sim.Messages()[0].style, 0x30u);
        EXPECT_EQ(m.AttemptsOn(L"a.pdf"), c.attempts) << m.sim.LogText();
        std::vector<std::uint32_t> waits(kRenameAttempts - 1, kRenameRetryDelayMs);
        waits.insert(waits.end(), c.attempts - 1, 1000);
        EXPECT_EQ(m.sim.Waits(), waits);
        EXPECT_EQ(m.app.m_bCancel, c.cancel ? 1 : 0);
        EXPECT_EQ(result.cancelled, c.cancel);
        EXPECT_EQ(result.copied, c.cancel ? 0u : 2u);
        EXPECT_EQ(m.sim.Content(locked), c.cancel ? "old a" : "new a");
        EXPECT_EQ(m.sim.Attributes(locked), 0x21u);  // never touched
        // Staged before the first rename; after the cancel it takes no name.
        EXPECT_EQ(m.sim.Exists(kCopyManual + L"b.pdf"), !c.cancel);
        EXPECT_EQ(m.sim.List(kCopyManual).size(), c.cancel ? 1u : 2u) << "nothing of the run's own left";

        // The box comes after the moment's tries and before the first retry.
        const std::vector<sim::Call>& calls = m.sim.Calls();
        auto first = [&](const wchar_t* operation) {
            return std::find_if(calls.begin(), calls.end(),
                                [&](const sim::Call& call) { return call.operation == operation; });
        };
        EXPECT_LT(first(L"RenameReplacing"), first(L"ShowMessage"));
        EXPECT_EQ(std::count_if(first(L"RenameReplacing"), first(L"ShowMessage"),
                                [](const sim::Call& call) { return call.operation == L"RenameReplacing"; }),
                  static_cast<long>(kRenameAttempts));
        ExpectWritesInside(m.sim, kCopyManual, L"");
    }
}

// The box and the waits leave seconds to put a link where the locked file
// was: the retry replaces whatever is at the name as a name, and nothing
// is written through a link or given attributes.
TEST(LockedFile, SwappedForALinkDuringTheBox) {
    const std::wstring locked = kCopyManual + L"a.pdf";
    const std::wstring outside = L"C:\\Windows\\system.ini";
    struct Case {
        const char* name;
        std::function<void(SimPlatform&)> swap;  // while the box is up
        int attempts;                            // on the locked name
        const char* outsideAfter;
    };
    // clang-format off
    const Case cases[] = {
        {"swapped for a hard link to a file elsewhere",
         [&](SimPlatform& s) { s.Remove(locked); s.AddHardLink(locked, outside); }, 2, "system"},
        {"swapped for a symbolic link",
         [&](SimPlatform& s) { s.Remove(locked); s.AddLink(locked, outside, pagewell::kReparseTagSymlink); }, 2,
         "system"},
        {"swapped for a plain file: replaced",
         [&](SimPlatform& s) { s.Remove(locked); s.AddFile(locked, "plain"); }, 2, "system"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyMachine m;
        m.sim.AddFile(kCopySource + L"\\a.pdf", "new a");
        m.sim.AddFile(kCopySource + L"\\b.pdf", "new b");
        m.sim.AddFile(locked, "old a", kAttrReadOnly | kAttrArchive);
        m.sim.AddFile(outside, "system", kAttrArchive);
        m.sim.SetEnumerationOrder(kCopySource, {L"a.pdf", L"b.pdf"});
        m.sim.Lock(locked);
        m.sim.onMessage = [&](const sim::Message&) {
            m.sim.Unlock(locked);
            c.swap(m.sim);
        };
        const FolderCopyResult result = m.Copy();

        EXPECT_EQ(result.copied, c.attempts == 1 ? 1u : 2u) << m.sim.LogText();

        EXPECT_EQ(m.AttemptsOn(L"a.pdf"), c.attempts);
        EXPECT_EQ(result.incomplete, c.attempts == 1);
        EXPECT_EQ(m.app.m_bCancel, 0);
        EXPECT_EQ(m.sim.Content(outside), c.outsideAfter);
        EXPECT_EQ(m.sim.Attributes(outside), kAttrArchive);  // no restore of 0x21 onto it
        EXPECT_EQ(m.sim.Content(locked), "new a");
        EXPECT_EQ(m.sim.LinkCount(locked), 1u);
        EXPECT_EQ(m.sim.Content(kCopyManual + L"b.pdf"), "new b");
        ExpectWritesInside(m.sim, kCopyManual, L"");
    }
}

TEST(LockedFile, CancelStopsEveryLaterCopy) {
    CopyMachine m;
    m.sim.AddFile(kCopySource + L"\\a.pdf", "new a");
    m.sim.AddFile(kCopyManual + L"a.pdf", "old a");
    m.sim.Lock(kCopyManual + L"a.pdf");
    const std::wstring guide = kPkg + L"ZBC\\US\\Guide";
    m.sim.AddFile(guide + L"\\g.pdf");
    m.sim.AddFile(kCopySource + L"\\b.pdf");

    EXPECT_TRUE(m.Copy().cancelled);
    EXPECT_EQ(m.app.m_bCancel, 1);
    const std::size_t copies = m.sim.Copies().size();
    EXPECT_EQ(m.AttemptsOn(L"a.pdf"), 6);

    // A later call still makes its per-folder destination, but copies nothing.
    const FolderCopyResult later = m.Copy(guide);
    EXPECT_EQ(later.attempted, 0u);
    EXPECT_TRUE(later.cancelled);
    EXPECT_TRUE(m.sim.IsFolder(kCopyManual + L"Guide"));
    EXPECT_TRUE(m.sim.List(kCopyManual + L"Guide").empty());
    m.sim.Unlock(kCopyManual + L"a.pdf");
    EXPECT_EQ(m.Copy().attempted, 0u);
    EXPECT_EQ(m.sim.Copies().size(), copies);
    EXPECT_EQ(m.sim.Messages().size(), 1u);
    EXPECT_EQ(m.app.m_bCancel, 1);
}

TEST(LockedFile, TwoLockedFilesTwoBoxes) {
    CopyMachine m;
    for (const wchar_t* name : {L"a.pdf", L"b.pdf", L"c.pdf"}) {
        m.sim.AddFile(kCopySource + L"\\" + name, "new");
        m.sim.AddFile(kCopyManual + name, "old");
    }
    m.sim.Lock(kCopyManual + L"a.pdf", HeldThrough(1));
    m.sim.Lock(kCopyManual + L"c.pdf", HeldThrough(0));
    // One holder more, gone within the moment: no box for it.
    m.sim.AddFile(kCopySource + L"\\d.pdf", "new");
    m.sim.AddFile(kCopyManual + L"d.pdf", "old");
    m.sim.Lock(kCopyManual + L"d.pdf", kRenameAttempts - 1);
    EXPECT_EQ(m.Copy().copied, 4u);
    EXPECT_EQ(m.sim.Messages().size(), 2u);
    const std::vector<std::uint32_t> waits = m.sim.Waits();
    EXPECT_EQ(std::count(waits.begin(), waits.end(), kLockedRetryDelayMs), 3);
    EXPECT_EQ(std::count(waits.begin(), waits.end(), kRenameRetryDelayMs), 3 * (kRenameAttempts - 1));
    EXPECT_EQ(m.app.m_bCancel, 0);
    for (const wchar_t* name : {L"a.pdf", L"b.pdf", L"c.pdf", L"d.pdf"})
        EXPECT_EQ(m.sim.Content(kCopyManual + name), "new");
}

TEST(LockedFile, TextByUserInterfaceLanguage) {
    struct Case {
        std::uint16_t uiLanguage;
        std::uint32_t stringId;
    };
    // clang-format off
    const Case cases[] = {
        {0x0409, 102}, {0x0407, 103}, {0x040C, 104}, {0x0411, 105}, {0x0410, 106}, {0x0C0A, 107},
        {0x0413, 108}, {0x0419, 109}, {0x0804, 110}, {0x0404, 111}, {0x0412, 112}, {0x0416, 113},
        {0x0415, 114}, {0x0807, 102}, {0x040A, 102}, {0x0C0C, 102}, {0x0816, 102}, {0x0C04, 102},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uiLanguage);
        CopyMachine m;
        m.sim.uiLanguage = c.uiLanguage;
        m.sim.AddFile(kCopySource + L"\\a.pdf");
        m.sim.AddFile(kCopyManual + L"a.pdf");
        m.sim.Lock(kCopyManual + L"a.pdf", HeldThrough(0));
        m.Copy();
        EXPECT_EQ(m.Details(L"LoadText"), std::vector<std::wstring>{std::to_wstring(c.stringId)});
        ASSERT_EQ(m.sim.Messages().size(), 1u);
        EXPECT_EQ(m.sim.Messages()[0].text, m.sim.LoadText(c.stringId));
    }
}

TEST(LockedFile, MissingTextStillShowsTheBox) {
    CopyMachine m;
    m.sim.uiLanguage = 0x0411;
    m.sim.RemoveText(105);
    m.sim.AddFile(kCopySource + L"\\a.pdf");
    m.sim.AddFile(kCopyManual + L"a.pdf");
    m.sim.Lock(kCopyManual + L"a.pdf", HeldThrough(0));
    EXPECT_EQ(m.Copy().copied, 1u);
    ASSERT_EQ(m.sim.Messages().size(), 1u);
    EXPECT_EQ(m.sim.Messages()[0].text, L"");
    EXPECT_EQ(m.sim.Messages()[0].title, kWarningTitleText);
    EXPECT_EQ(m.sim.Messages()[0].style, 0x30u);
}

}  // namespace
}  // namespace pagewell::test

namespace pagewell::test {
namespace {

// While the box is up another user renames the manual folder away and puts
// something else at its name. The folder's handle was held from before the
// box: the retry and every later file still go into the folder that was
// checked, never where the name now leads.
TEST(LockedFile, FolderSwappedDuringTheBox) {
    const std::wstring moved = L"C:\\Moved";
    const std::wstring decoy = L"C:\\Windows\\System32";
    struct Case {
        const char* name;
        std::function<void(SimPlatform&)> atTheName;  // what is put where the folder was
    };
    // clang-format off
    const Case cases[] = {
        {"a junction to a system folder",
         [&](SimPlatform& s) { s.AddLink(Unslashed(kCopyManual), decoy); }},
        {"a symbolic link to a system folder",
         [&](SimPlatform& s) { s.AddLink(Unslashed(kCopyManual), decoy, pagewell::kReparseTagSymlink); }},
        {"a plain empty folder", [&](SimPlatform& s) { s.AddFolder(Unslashed(kCopyManual)); }},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyMachine m;
        m.sim.AddFolder(decoy);
        m.sim.AddFile(kCopySource + L"\\a.pdf", "new a");
        m.sim.AddFile(kCopySource + L"\\b.pdf", "new b");
        m.sim.AddFile(kCopyManual + L"a.pdf", "old a", kAttrReadOnly | kAttrArchive);
        m.sim.SetEnumerationOrder(kCopySource, {L"a.pdf", L"b.pdf"});
        m.sim.Lock(kCopyManual + L"a.pdf", HeldThrough(0));
        m.sim.onMessage = [&](const sim::Message&) {
            m.sim.Move(Unslashed(kCopyManual), moved);
            c.atTheName(m.sim);
        };

        EXPECT_EQ(m.Copy().copied, 2u) << m.sim.LogText();

        EXPECT_TRUE(m.sim.List(decoy).empty());
        EXPECT_EQ(m.sim.Content(moved + L"\\a.pdf"), "new a");
        EXPECT_EQ(m.sim.Attributes(moved + L"\\a.pdf"), kAttrReadOnly | kAttrArchive);
        EXPECT_EQ(m.sim.Content(moved + L"\\b.pdf"), "new b");
        for (const sim::WriteRecord& write : m.sim.Writes())
            EXPECT_FALSE(m.sim.IsWithin(write.lands, decoy)) << Narrow(write.lands);
        EXPECT_TRUE(m.sim.List(Unslashed(kCopyManual)).empty());
        EXPECT_EQ(m.sim.OpenHandles(), 0);
    }
}

// A route without a seal goes file by file: one staging folder in the
// destination, holding one new file at a time, each renamed before the next
// is made. A sealed route holds all of its new files until the first
// rename, in small staging folders, a new one for each kStagingFolderFiles
// files. Nothing of the run's own is left at the end.
TEST(ReplaceInstalledFile, StagingFoldersStaySmall) {
    for (const bool sealed : {false, true}) {
        for (const std::size_t pdfs :
             {std::size_t{1}, kStagingFolderFiles, kStagingFolderFiles + 1, 2 * kStagingFolderFiles + 3}) {
            SCOPED_TRACE(testing::Message() << (sealed ? "sealed, " : "") << pdfs);
            CopyMachine m;
            std::vector<SealEntry> seal;
            for (std::size_t i = 0; i < pdfs; ++i) {
                const std::wstring name = L"p" + std::to_wstring(i) + L".pdf";
                m.sim.AddFile(kCopySource + L"\\" + name, "new");
                if (i % 2) m.sim.AddFile(kCopyManual + name, "old");
                seal.push_back({kCopySource.substr(kPkg.size()) + L"\\" + name, 3, DigestOf("new")});
            }
            if (sealed) {
                Seal parsed;
                std::string error;
                ASSERT_TRUE(Seal::Parse(Seal::Format(seal), parsed, error)) << error;
                m.app.m_seal = std::move(parsed);
            }
            EXPECT_EQ(m.Copy().copied, pdfs) << m.sim.LogText();
            std::size_t folders = 0, stagedNow = 0, mostStaged = 0;
            std::map<std::wstring, std::size_t> filesIn;
            for (const sim::Call& call : m.sim.Calls()) {
                if (call.operation == L"OpenIn" && call.mode == L"StagingFolder" && call.result == 0)
                    ++folders;
                if (call.operation == L"OpenIn" && call.mode == L"NewFile" && call.result == 0) {
                    ++filesIn[call.path.substr(0, call.path.rfind(L'\\'))];
                    mostStaged = std::max(mostStaged, ++stagedNow);
                }
                if (call.operation.starts_with(L"Rename") && call.result == 0) --stagedNow;
            }
            EXPECT_EQ(folders, sealed ? (pdfs + kStagingFolderFiles - 1) / kStagingFolderFiles : 1u);
            EXPECT_EQ(filesIn.size(), folders);
            EXPECT_EQ(mostStaged, sealed ? pdfs : 1u);
            for (const auto& [folder, files] : filesIn)
                EXPECT_LE(files, sealed ? kStagingFolderFiles : pdfs) << Narrow(folder);
            EXPECT_EQ(m.sim.List(kCopyManual).size(), pdfs) << "nothing of the run's own left";
            EXPECT_EQ(m.sim.OpenHandles(), 0);
        }
    }
}

// Another program holds an installed PDF, with each kind of access and
// each sharing mode: the warning box shows exactly where the platform
// refuses the replacement. With the replacing rename, a holder that reads
// or writes it without sharing delete; with the classic rename (Wine, older
// Windows), any holder that reads or writes it. A holder of the attributes
// alone is not seen by any open: under the classic rename its refusal is a
// failed copy without a box. The installed file stays whole either way.
TEST(LockedFile, HeldFileTable) {
    const std::wstring target = kCopyManual + L"a.pdf";
    struct Access {
        const char* name;
        bool read, write;
    };
    const Access accesses[] = {{"read", true, false},
                               {"write", false, true},
                               {"read and write", true, true},
                               {"attributes only", false, false}};
    for (const bool posix : {true, false}) {
        for (const Access& access : accesses) {
            for (int share = 0; share < 8; ++share) {
                const sim::OtherOpen holder{access.read, access.write, (share & 1) != 0, (share & 2) != 0,
                                            (share & 4) != 0};
                SCOPED_TRACE(testing::Message() << (posix ? "replacing rename, " : "classic rename, ")
                                                << access.name << ", sharing " << share);
                const bool data = access.read || access.write;
                const bool refuses = posix ? data && !holder.shareDelete : true;
                const bool box = refuses && data;
                CopyMachine m;
                m.sim.posixRenames = posix;
                m.sim.AddFile(kCopySource + L"\\a.pdf", "new");
                m.sim.AddFile(target, "old", kAttrReadOnly | kAttrArchive);
                m.sim.Hold(target, holder);
                const FolderCopyResult result = m.Copy();

                EXPECT_EQ(m.sim.Messages().size(), box ? 1u : 0u) << m.sim.LogText();
                EXPECT_EQ(result.copied, refuses ? 0u : 1u);
                EXPECT_EQ(result.cancelled, box);
                EXPECT_EQ(m.sim.Content(target), refuses ? "old" : "new");
                EXPECT_EQ(m.sim.Attributes(target), kAttrReadOnly | kAttrArchive);
                EXPECT_EQ(m.sim.List(kCopyManual).size(), 1u) << "nothing of the run's own left";
                if (box) {
                    const std::vector<std::wstring>& lines = m.sim.TraceLines();
                    EXPECT_NE(std::find(lines.begin(), lines.end(),
                                        L"copy failed, error 32, held open by another program: " + target +
                                            L"; showing the warning box"),
                              lines.end());
                }
            }
        }
    }
}

// A payload PDF that another program holds so that it cannot be read brings
// the box too, and the trace names the payload file, not the installed one.
TEST(LockedFile, HeldPayloadFileIsNamed) {
    CopyMachine m;
    const std::wstring payload = kCopySource + L"\\a.pdf";
    m.sim.AddFile(payload, "new");
    m.sim.AddFile(kCopyManual + L"a.pdf", "old");
    m.sim.Lock(payload, 2);  // the first read and the first retry
    const FolderCopyResult result = m.Copy();
    EXPECT_EQ(result.copied, 1u) << m.sim.LogText();
    EXPECT_EQ(m.sim.Messages().size(), 1u);
    EXPECT_EQ(m.sim.Content(kCopyManual + L"a.pdf"), "new");
    const std::vector<std::wstring>& lines = m.sim.TraceLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        L"copy failed, error 32, held open by another program: " + payload +
                            L"; showing the warning box"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"retry 2 of 5: copied"), lines.end());
}

// What a cut run left in a destination folder goes before anything is
// staged there, when it is the program's own: a scratch file that is a
// plain file with one name, a staging folder holding nothing but such
// files. Anything else stays, untouched, and the trace says why.
TEST(Leftovers, OnlyTheProgramsOwnGo) {
    const std::wstring staging = kCopyManual + ScratchName(0x0000012300000456, kStagingFolderPrefix);
    const std::wstring staged = ScratchName(0x0000012300000789, kStagedPrefix);
    const std::wstring elsewhere = L"C:\\Windows\\system.ini";
    struct Case {
        const char* name;
        std::function<void(SimPlatform&)> leave;
        std::vector<std::wstring> stays;  // paths that must still be there, as they were
        const wchar_t* traced;            // a line that must be in the trace
    };
    // clang-format off
    const Case cases[] = {
        {"a staging folder with new files, one read-only: removed", [&](SimPlatform& s) {
             s.AddFile(staging + L"\\" + staged, "part");
             s.AddFile(staging + L"\\" + ScratchName(7, kStagedPrefix), "whole", kAttrReadOnly | kAttrArchive);
         }, {}, L"removed "},
        {"an empty staging folder: removed", [&](SimPlatform& s) { s.AddFolder(staging); }, {}, L"removed "},
        {"a new file beside the installed ones: removed",
         [&](SimPlatform& s) { s.AddFile(kCopyManual + staged, "part"); }, {}, L"removed "},
        {"a staging folder holding a user's file: left alone",
         [&](SimPlatform& s) { s.AddFile(staging + L"\\notes.txt", "a user's"); },
         {staging + L"\\notes.txt"}, L"left alone: "},
        {"a staging folder holding a folder: left alone",
         [&](SimPlatform& s) { s.AddFolder(staging + L"\\" + staged); }, {staging + L"\\" + staged}, L"left alone: "},
        {"a staging folder's name on a junction: left alone, not followed",
         [&](SimPlatform& s) {
             s.AddFile(L"C:\\Windows\\" + staged, "system");
             s.AddLink(staging, L"C:\\Windows");
         }, {L"C:\\Windows\\" + staged}, L"left alone: "},
        {"a new file's name on a second name of a file elsewhere: left alone",
         [&](SimPlatform& s) {
             s.AddFile(elsewhere, "system", kAttrReadOnly | kAttrArchive);
             s.AddHardLink(kCopyManual + staged, elsewhere);
         }, {elsewhere, kCopyManual + staged}, L"left alone: "},
        {"a new file another program holds: left alone, traced",
         [&](SimPlatform& s) {
             s.AddFile(kCopyManual + staged, "part");
             s.Lock(kCopyManual + staged);
         }, {kCopyManual + staged}, L" is held open by another program"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyMachine m;
        m.sim.AddFile(kCopySource + L"\\a.pdf", "new");
        m.sim.AddFile(kCopyManual + L"a.pdf", "old");
        c.leave(m.sim);
        std::vector<std::pair<std::string, std::uint32_t>> before;
        for (const std::wstring& path : c.stays)
            before.emplace_back(m.sim.IsFolder(path) ? "folder" : m.sim.Content(path),
                                m.sim.Attributes(path));

        EXPECT_EQ(m.Copy().copied, 1u) << m.sim.LogText();

        EXPECT_EQ(m.sim.Content(kCopyManual + L"a.pdf"), "new");
        for (std::size_t i = 0; i < c.stays.size(); ++i) {
            ASSERT_TRUE(m.sim.Exists(c.stays[i])) << Narrow(c.stays[i]);
            EXPECT_EQ(m.sim.IsFolder(c.stays[i]) ? "folder" : m.sim.Content(c.stays[i]), before[i].first);
            EXPECT_EQ(m.sim.Attributes(c.stays[i]), before[i].second);
        }
        if (c.stays.empty()) {
            EXPECT_EQ(m.sim.List(kCopyManual), std::vector<std::wstring>{L"a.pdf"});
        }
        const std::vector<std::wstring>& lines = m.sim.TraceLines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::wstring& line) {
            return line.find(c.traced) != std::wstring::npos;
        })) << m.sim.LogText();
        ExpectWritesInside(m.sim, kCopyManual, L"");
    }
}

// A full disk changes no installed file: the new content is written to a
// new file beside the old one, so a PDF whose new content does not fit in
// the free space keeps its old content whole, whatever the sizes, and a new
// one that cannot be filled is not left behind. Either is a failed copy.
TEST(CopyPdfFolder, FullDiskLeavesInstalledFilesWhole) {
    struct Case {
        const char* name;
        const char* installed;  // nullptr: not installed
        std::uint64_t free;
        const char* after;  // nullptr: not there afterwards
    };
    // clang-format off
    const Case cases[] = {
        {"new content that does not fit beside the old: old content whole", "old", 4, "old"},
        {"new content that fits beside the old", "old", 5, "new a"},
        {"shrinking needs room for the new content too", "old and long", 4, "old and long"},
        {"a new file that does not fit is not left behind", nullptr, 4, nullptr},
        {"a new file that fits", nullptr, 5, "new a"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyMachine m;
        m.sim.AddFile(kCopySource + L"\\a.pdf", "new a");
        if (c.installed) m.sim.AddFile(kCopyManual + L"a.pdf", c.installed, kAttrReadOnly | kAttrArchive);
        m.sim.SetFreeSpace(L"C:", c.free);
        const bool copied = c.after && std::string(c.after) == "new a";

        const FolderCopyResult result = m.Copy();
        EXPECT_EQ(result.copied, copied ? 1u : 0u);

        EXPECT_EQ(m.sim.Exists(kCopyManual + L"a.pdf"), c.after != nullptr);
        if (c.after) {
            EXPECT_EQ(m.sim.Content(kCopyManual + L"a.pdf"), c.after);
            EXPECT_EQ(AttributeByte(m.sim.Attributes(kCopyManual + L"a.pdf")), c.installed ? 0x21 : 0x20);
        }
        EXPECT_EQ(m.sim.List(kCopyManual).size(), c.installed ? 1u : (copied ? 1u : 0u));
        EXPECT_EQ(result.incomplete, !copied);
        EXPECT_EQ(m.sim.OpenHandles(), 0);
    }
}

// A payload PDF with a second name is not read: it is another file of the
// machine too, which the run would copy into the manual elevated.
TEST(CopyPdfFolder, PayloadFileWithASecondNameIsNotRead) {
    CopyMachine m;
    m.sim.AddFile(L"C:\\Users\\Admin\\private.pdf", "private");
    m.sim.AddHardLink(kCopySource + L"\\a.pdf", L"C:\\Users\\Admin\\private.pdf");
    const FolderCopyResult result = m.Copy();
    EXPECT_EQ(result.copied, 0u);
    EXPECT_TRUE(result.incomplete);
    EXPECT_FALSE(m.sim.Exists(kCopyManual + L"a.pdf"));
}

}  // namespace
}  // namespace pagewell::test
