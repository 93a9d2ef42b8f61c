// Copying one payload folder: the destination rule, the protected overwrite
// and the locked-file warning with its retries.
#include "Machine.h"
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
    // Copy attempts onto one installed file: the writes of its content, and
    // the opens refused because another program holds it.
    int AttemptsOn(const std::wstring& name) const {
        int attempts = 0;
        for (const sim::CopyRecord& copy : sim.Copies())
            attempts += sim.SamePath(copy.target, kCopyManual + name);
        for (const sim::Call& call : sim.Calls()) {
            attempts += call.operation == L"OpenIn" && call.mode == L"Write" &&
                        call.result == kErrorSharingViolation && sim.SamePath(call.path, kCopyManual + name);
        }
        return attempts;
    }
};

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
    // clang-format off
    const Case cases[] = {
        {"two files", [&](CopyMachine& m) { m.sim.AddFile(a);
             m.sim.AddFile(b); }, 2, 2, false, false, {L"a.pdf", L"b.pdf"}},
        {"first fails with 5, second copied",
         [&](CopyMachine& m) {
             m.sim.AddFile(a);
             m.sim.AddFile(b);
             m.sim.FailCopiesTo(kCopyManual + L"a.pdf", 5);
         },
         2, 1, true, false, {L"b.pdf"}},
        {"last fails with 5",
         [&](CopyMachine& m) {
             m.sim.AddFile(a);
             m.sim.AddFile(b);
             m.sim.FailCopiesTo(kCopyManual + L"b.pdf", 5);
         },
         2, 1, true, false, {L"a.pdf"}},
        {"last fails with a lock violation (33), not retried",
         [&](CopyMachine& m) {
             m.sim.AddFile(a);
             m.sim.AddFile(b);
             m.sim.FailCopiesTo(kCopyManual + L"b.pdf", 33);
         },
         2, 1, true, false, {L"a.pdf"}},
        {"last fails with disk full (112)",
         [&](CopyMachine& m) {
             m.sim.AddFile(a);
             m.sim.AddFile(b);
             m.sim.FailCopiesTo(kCopyManual + L"b.pdf", 112);
         },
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

// The installed file's attribute byte is cleared around the copy and put
// back afterwards; errors of the status calls are swallowed; no file time is
// set.
TEST(ProtectedOverwrite, AttributeByteBeforeAndAfter) {
    const std::uint32_t kNoFile = kInvalidFileAttributes;
    const std::wstring target = kCopyManual + L"a.pdf";
    struct Case {
        const char* name;
        std::uint32_t installed;  // the installed file's word before, or kNoFile
        std::uint32_t payload;    // the payload file's word
        std::function<void(SimPlatform&)> hooks;
        std::size_t copied;
        // The target's word while its content is written: a read-only bit
        // is back before the first byte, and a new file has its word from
        // the start, so a kill cannot strip either.
        std::uint32_t duringWrite;
        std::uint32_t after;      // the target's word afterwards
        bool payloadTime = true;  // the written file has the payload file's time
    };
    // clang-format off
    const Case cases[] = {
        {"read-only archive is restored", 0x21, 0x20, nullptr, 1, 0x21, 0x21},
        {"hidden, system and read-only are restored", 0x27, 0x20, nullptr, 1, 0x27, 0x27},
        {"normal target, read-only payload: read-only", 0x80, 0x21, nullptr, 1, 0x80, 0x21},
        {"new file keeps the payload's low seven bits", kNoFile, 0x23, nullptr, 1, 0x23, 0x23},
        {"new file drops the payload's bits above 0x7F", kNoFile, 0x2021, nullptr, 1, 0x21, 0x21},
        {"installed bits above 0x7F are dropped", 0x2021, 0x20, nullptr, 1, 0x21, 0x21},
        {"only bits above 0x7F: the payload's byte", 0x2000, 0x2022, nullptr, 1, 0x2000, 0x22},
        {"failed write: old file, its byte back", 0x21, 0x20,
         [&](SimPlatform& s) { s.FailCopiesTo(target, kErrorAccessDenied); }, 0, 0x21, 0x21},
        {"failed write of a new file: nothing left", kNoFile, 0x20,
         [&](SimPlatform& s) { s.FailCopiesTo(target, kErrorDiskFull); }, 0, 0x20, kNoFile},
        {"the write handle cannot be looked at: no write, the byte back", 0x21, 0x20,
         [&](SimPlatform& s) { s.FailStatusReads(target, When::Nth(2)); }, 0, kNoFile, 0x21},
        {"the clear fails: read-only refuses", 0x21, 0x20,
         [&](SimPlatform& s) { s.FailAttributeWrites(target, When::Nth(1)); }, 0, kNoFile, 0x21},
        {"the final attribute write fails: the word it had", 0x2020, 0x21,
         [&](SimPlatform& s) { s.FailAttributeWrites(target, When::Nth(1)); }, 1, 0x2020, 0x2020, false},
        {"the early set-back fails: the final write restores", 0x21, 0x20,
         [&](SimPlatform& s) { s.FailAttributeWrites(target, When::Nth(2)); }, 1, 0x20, 0x21},
        {"attribute writes always fail", 0x21, 0x20,
         [&](SimPlatform& s) { s.FailAttributeWrites(target); }, 0, kNoFile, 0x21},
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
        if (c.duringWrite == kNoFile) {
            EXPECT_TRUE(m.sim.Copies().empty());
        } else {
            ASSERT_EQ(m.sim.Copies().size(), 1u);
            EXPECT_EQ(m.sim.Copies()[0].targetAttributesBefore, c.duringWrite);
        }
        EXPECT_EQ(m.sim.Attributes(target), c.after) << m.sim.LogText();
        if (c.copied != 0) {
            EXPECT_EQ(m.sim.Content(target), "new");
            EXPECT_EQ(m.sim.WriteTime(target) == m.sim.WriteTime(kCopySource + L"\\a.pdf"), c.payloadTime);
        } else if (c.installed != kNoFile) {
            EXPECT_EQ(m.sim.Content(target), "old");
            EXPECT_EQ(m.sim.WriteTime(target), oldTime);
        }
        EXPECT_TRUE(m.sim.Messages().empty());
        EXPECT_EQ(m.sim.OpenHandles(), 0);
        ExpectWritesInside(m.sim, kCopyManual, L"");
    }
}

// Each platform call costs a file system round trip: a PDF takes two opens,
// two looks and one write in the common case, and the read-only bit, a
// growing file or a new one add only what they need.
TEST(ProtectedOverwrite, CallsPerFile) {
    const std::uint32_t kNoFile = kInvalidFileAttributes;
    const std::wstring target = kCopyManual + L"a.pdf";
    struct Case {
        const char* name;
        std::uint32_t installed;  // the installed file's word before, or kNoFile
        const char* installedContent;
        std::size_t opens, looks, attributeWrites;  // on the target
        std::size_t roomCalls;                      // reservations and free space queries
        bool canReserve = true;
    };
    // clang-format off
    const Case cases[] = {
        {"same size, archive only", 0x20, "old", 1, 1, 1, 0},
        {"same size, normal", 0x80, "old", 1, 1, 1, 0},
        {"growing: its room reserved", 0x20, "ol", 1, 1, 1, 1},
        {"growing where the volume cannot reserve: the free space asked too", 0x20, "ol", 1, 1, 1, 2, false},
        {"read-only: cleared, set back at once, set at the end", 0x21, "old", 3, 2, 3, 0},
        {"new file: made, its room reserved", kNoFile, "", 2, 0, 1, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyMachine m;
        m.sim.canReserve = c.canReserve;
        m.sim.AddFile(kCopySource + L"\\a.pdf", "new", 0x20);
        if (c.installed != kNoFile) m.sim.AddFile(target, c.installedContent, c.installed);
        EXPECT_EQ(m.Copy().copied, 1u);
        const auto on = [&](const wchar_t* operation) {
            return static_cast<std::size_t>(
                std::count_if(m.sim.Calls().begin(), m.sim.Calls().end(), [&](const sim::Call& call) {
                    return call.operation == operation && m.sim.SamePath(call.path, target);
                }));
        };
        EXPECT_EQ(on(L"OpenIn") + on(L"CreateIn"), c.opens) << m.sim.LogText();
        EXPECT_EQ(on(L"Query"), c.looks) << m.sim.LogText();
        EXPECT_EQ(on(L"SetBasic"), c.attributeWrites) << m.sim.LogText();
        EXPECT_EQ(on(L"Reserve") + on(L"FreeSpace"), c.roomCalls) << m.sim.LogText();
        EXPECT_EQ(m.sim.Content(target), "new");
    }
}

// An installed file that is a link, or a second name of a file elsewhere,
// would carry the attribute clear, the copy and the restore to that file: it
// is left alone, and its copy counts as failed. So is one whose status
// cannot be read. Other reparse points are ordinary files.
TEST(ProtectedOverwrite, TargetsThatLeadElsewhereAreLeftAlone) {
    const std::wstring target = kCopyManual + L"a.pdf";
    const std::wstring outside = L"C:\\Windows\\system.ini";
    struct Case {
        const char* name;
        std::function<void(SimPlatform&)> setUp;
        bool written;
    };
    // clang-format off
    const Case cases[] = {
        {"a hard link to a file elsewhere",
         [&](SimPlatform& s) { s.AddHardLink(target, outside); }, false},
        {"a file elsewhere with a second name in the manual",
         [&](SimPlatform& s) {
             s.AddFile(target, "old", kAttrReadOnly | kAttrArchive);
             s.AddHardLink(L"C:\\Users\\Public\\a.pdf", target);
         }, false},
        {"a symbolic link to a file elsewhere",
         [&](SimPlatform& s) { s.AddLink(target, outside, sim::kReparseTagSymlink); }, false},
        {"a dangling symbolic link",
         [&](SimPlatform& s) { s.AddLink(target, L"C:\\Windows\\new.dll", sim::kReparseTagSymlink); }, false},
        {"status unreadable before the copy",
         [&](SimPlatform& s) {
             s.AddFile(target, "old", kAttrReadOnly | kAttrArchive);
             s.FailStatusReads(target, When::Nth(1));
         }, false},
        {"status never readable",
         [&](SimPlatform& s) {
             s.AddFile(target, "old", kAttrReadOnly | kAttrArchive);
             s.FailStatusReads(target);
         }, false},
        {"a deduplicated file is an ordinary file",
         [&](SimPlatform& s) {
             s.AddFile(target, "old", kAttrReadOnly | kAttrArchive);
             s.SetReparseTag(target, sim::kReparseTagDedup);
         }, true},
        {"a cloud file is an ordinary file",
         [&](SimPlatform& s) {
             s.AddFile(target, "old", kAttrArchive);
             s.SetReparseTag(target, sim::kReparseTagCloud);
         }, true},
        {"a file with one name", [&](SimPlatform& s) { s.AddFile(target, "old", kAttrReadOnly | kAttrArchive); },
         true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyMachine m;
        m.sim.AddFile(kCopySource + L"\\a.pdf", "new");
        m.sim.AddFile(outside, "system", kAttrReadOnly | kAttrArchive);
        c.setUp(m.sim);
        const std::uint32_t wordBefore = m.sim.Attributes(target);
        const FolderCopyResult result = m.Copy();

        EXPECT_EQ(result.copied, c.written ? 1u : 0u) << m.sim.LogText();
        EXPECT_EQ(result.incomplete, !c.written);
        EXPECT_EQ(m.sim.Content(outside), "system");
        EXPECT_EQ(m.sim.Attributes(outside), kAttrReadOnly | kAttrArchive);
        if (c.written) {
            EXPECT_EQ(m.sim.Content(target), "new");
            EXPECT_EQ(m.sim.Attributes(target) & 0x7F, wordBefore & 0x7F);
        } else {
            // Not the copy, and not the attribute clear or restore either.
            EXPECT_TRUE(m.sim.Writes().empty()) << m.sim.LogText();
            EXPECT_EQ(m.sim.Attributes(target), wordBefore);
        }
        ExpectWritesInside(m.sim, kCopyManual, L"");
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
            m.sim.AddLink(kCopySource + L"\\link.pdf", secret, sim::kReparseTagSymlink);
        if (c.order[1] == L"junction.pdf") m.sim.AddLink(kCopySource + L"\\junction.pdf", L"C:\\Windows");
        if (c.order[1] == L"dedup.pdf") {
            m.sim.AddFile(kCopySource + L"\\dedup.pdf", "new dedup");
            m.sim.SetReparseTag(kCopySource + L"\\dedup.pdf", sim::kReparseTagDedup);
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
             s.AddLink(L"C:\\Docs", L"C:\\Windows", sim::kReparseTagSymlink);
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
             s.SetReparseTag(L"C:\\Docs", sim::kReparseTagCloud);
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
        {"released before the first retry", 1, nullptr, 2, false},
        {"released after one failed retry", 2, nullptr, 3, false},
        {"released after two failed retries", 3, nullptr, 4, false},
        {"released after three failed retries", 4, nullptr, 5, false},
        {"released before the fifth retry", 5, nullptr, 6, false},
        {"never released", sim::kForever, nullptr, 6, true},
        {"released when the user presses OK", sim::kForever,
         [&](SimPlatform& s) { s.onMessage = [&s, locked](const sim::Message&) { s.Unlock(locked); }; },
         2, false},
        {"a retry failing otherwise still counts", 1,
         [&](SimPlatform& s) { s.FailCopiesTo(locked, kErrorAccessDenied, When::Nth(1)); }, 3, false},
        {"retries failing otherwise until the end", 1,
         [&](SimPlatform& s) { s.FailCopiesTo(locked, kErrorAccessDenied, When::From(1)); }, 6, true},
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
        EXPECT_EQ(m.AttemptsOn(L"a.pdf"), c.attempts);
        EXPECT_EQ(m.sim.Waits(), std::vector<std::uint32_t>(c.attempts - 1, 1000));
        EXPECT_EQ(m.app.m_bCancel, c.cancel ? 1 : 0);
        EXPECT_EQ(result.cancelled, c.cancel);
        EXPECT_EQ(result.copied, c.cancel ? 0u : 2u);
        EXPECT_EQ(m.sim.Content(locked), c.cancel ? "old a" : "new a");
        EXPECT_EQ(m.sim.Attributes(locked), 0x21u);  // restored either way
        EXPECT_EQ(m.sim.Exists(kCopyManual + L"b.pdf"), !c.cancel);
        EXPECT_EQ(m.AttemptsOn(L"b.pdf"), c.cancel ? 0 : 1);

        // The box comes after the first failed copy and before the first wait.
        const std::vector<sim::Call>& calls = m.sim.Calls();
        auto first = [&](const wchar_t* operation) {
            return std::find_if(calls.begin(), calls.end(),
                                [&](const sim::Call& call) { return call.operation == operation; });
        };
        EXPECT_LT(first(L"OpenIn"), first(L"ShowMessage"));
        EXPECT_LT(first(L"ShowMessage"), first(L"Wait"));
        ExpectWritesInside(m.sim, kCopyManual, L"");
    }
}

// The box and the waits leave seconds to put a link where the locked file
// was: the target is looked at again before every retry, and one that now
// leads elsewhere is neither written nor given attributes back.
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
         [&](SimPlatform& s) { s.Remove(locked); s.AddHardLink(locked, outside); }, 1, "system"},
        {"swapped for a symbolic link",
         [&](SimPlatform& s) { s.Remove(locked); s.AddLink(locked, outside, sim::kReparseTagSymlink); }, 1,
         "system"},
        {"swapped for a plain file: copied over it",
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
    m.sim.Lock(kCopyManual + L"a.pdf", 2);
    m.sim.Lock(kCopyManual + L"c.pdf", 1);
    EXPECT_EQ(m.Copy().copied, 3u);
    EXPECT_EQ(m.sim.Messages().size(), 2u);
    EXPECT_EQ(m.sim.Waits().size(), 3u);
    EXPECT_EQ(m.app.m_bCancel, 0);
    for (const wchar_t* name : {L"a.pdf", L"b.pdf", L"c.pdf"})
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
        m.sim.Lock(kCopyManual + L"a.pdf", 1);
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
    m.sim.Lock(kCopyManual + L"a.pdf", 1);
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
         [&](SimPlatform& s) { s.AddLink(Unslashed(kCopyManual), decoy, sim::kReparseTagSymlink); }},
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
        m.sim.Lock(kCopyManual + L"a.pdf", 1);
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

// A full disk changes no installed file: a PDF that would grow past the free
// space keeps its old content whole, and a new one that cannot be filled is
// not left behind. Either is a failed copy.
TEST(CopyPdfFolder, FullDiskLeavesInstalledFilesWhole) {
    struct Case {
        const char* name;
        const char* installed;  // nullptr: not installed
        std::uint64_t free;
        const char* after;  // nullptr: not there afterwards
        bool canReserve = true;
    };
    // Where the volume cannot reserve, the margin a growth of 2 or 5 bytes needs.
    constexpr std::uint64_t kMargin = kFreeSpaceMarginBytes;
    // clang-format off
    const Case cases[] = {
        {"growing past the free space: old content whole", "old", 1, "old"},
        {"growing within the free space", "old", 2, "new a"},
        {"shrinking needs no space", "old and long", 0, "new a"},
        {"a new file that does not fit is not left behind", nullptr, 4, nullptr},
        {"a new file that fits", nullptr, 5, "new a"},
        {"no reservation: a growth equal to the free space is not begun", "old", 2, "old", false},
        {"no reservation: a growth within the margin is not begun", "old", 2 + kMargin - 1, "old", false},
        {"no reservation: a growth with its margin free", "old", 2 + kMargin, "new a", false},
        {"no reservation: a new file without its margin is not left behind", nullptr, 5 + kMargin - 1, nullptr,
         false},
        {"no reservation: a new file with its margin", nullptr, 5 + kMargin, "new a", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyMachine m;
        m.sim.AddFile(kCopySource + L"\\a.pdf", "new a");
        if (c.installed) m.sim.AddFile(kCopyManual + L"a.pdf", c.installed, kAttrReadOnly | kAttrArchive);
        m.sim.SetFreeSpace(L"C:", c.free);
        m.sim.canReserve = c.canReserve;
        const bool copied = c.after && std::string(c.after) == "new a";

        const FolderCopyResult result = m.Copy();
        EXPECT_EQ(result.copied, copied ? 1u : 0u);

        EXPECT_EQ(m.sim.Exists(kCopyManual + L"a.pdf"), c.after != nullptr);
        if (c.after) {
            EXPECT_EQ(m.sim.Content(kCopyManual + L"a.pdf"), c.after);
            EXPECT_EQ(m.sim.Attributes(kCopyManual + L"a.pdf") & 0x7F, c.installed ? 0x21u : 0x20u);
        }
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
