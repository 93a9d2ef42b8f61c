// The simulated machine behaves as Windows does where the program relies on
// it; the other tests stand on these facts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "platform/sim/SimPlatform.h"

namespace pagewell::sim {
namespace {

TEST(SimPaths, NamesAndSeparators) {
    struct Case {
        const wchar_t* path;
        bool exists;
    };
    // clang-format off
    const Case cases[] = {
        {L"C:\\Manual\\a.pdf", true},
        {L"c:\\MANUAL\\A.PDF", true},  // names compare without regard to case
        {L"C:\\Manual\\\\a.pdf", true},  // a doubled backslash is one separator
        {L"C:/Manual/a.pdf", true},
        {L"C:\\Manual", true},
        {L"C:\\Manual\\a.pdf\\", false},  // but not on a file
        {L"C:\\", true},
        {L"C:", true},
        {L"E:\\", false},
        {L"Here\\x.txt", true},  // relative to the current directory, C:\Work
        {L"C:\\Manual\\..\\Work\\Here\\x.txt", true},
    };
    // clang-format on
    SimPlatform sim;
    sim.AddFile(L"C:\\Manual\\a.pdf");
    sim.AddFile(L"C:\\Work\\Here\\x.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.path));
        EXPECT_EQ(sim.FileExists(c.path), c.exists);
    }
}

TEST(SimAttributes, StoredAsWindowsStoresThem) {
    struct Case {
        std::uint32_t added;
        std::uint32_t set;  // kInvalidFileAttributes: not set
        std::uint32_t reported;
    };
    // clang-format off
    const Case cases[] = {
        {kAttrArchive, kInvalidFileAttributes, 0x20},
        {0, kInvalidFileAttributes, 0x80},  // no bit reads as normal
        {0x21, 0, 0x80},                    // clearing stores normal
        {0x20, 0x81, 0x01},                 // normal is ignored beside other bits
        {0x20, 0x2027, 0x2027},             // not-content-indexed can be set
        {0x820, 0x01, 0x801},               // compressed is no attribute one sets or clears
        {0x20, 0x10, 0x80},                 // nor is the folder bit
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "added 0x" << c.added << " set 0x" << c.set);
        SimPlatform sim;
        sim.AddFile(L"C:\\f.txt", "x", c.added);
        if (c.set != kInvalidFileAttributes) sim.SetWord(L"C:\\f.txt", c.set);
        EXPECT_EQ(sim.Attributes(L"C:\\f.txt"), c.reported);
    }
    SimPlatform sim;
    sim.AddFolder(L"C:\\Dir", kAttrDirectory | kAttrHidden);
    sim.SetWord(L"C:\\Dir", 0);
    EXPECT_EQ(sim.Attributes(L"C:\\Dir\\"), kAttrDirectory);
    EXPECT_EQ(sim.Attributes(L"C:\\None"), kInvalidFileAttributes);
}

TEST(SimLock, LetsGoAfterFailedOpens) {
    SimPlatform sim;
    sim.AddFile(L"C:\\a", "old");
    sim.Lock(L"C:\\a", 2);
    sim.AddFile(L"C:\\b", "old");
    sim.Lock(L"C:\\b", 2);
    const auto take = [](std::string_view) { return true; };
    // Held open: no opener is admitted; a refused read counts as a copy does.
    EXPECT_EQ(sim.ReadFileHead(L"C:\\a", take), 32u);
    Handle write;
    EXPECT_EQ(sim.OpenPath(L"C:\\a", OpenMode::Write, write), 32u);
    EXPECT_EQ(sim.OpenPath(L"C:\\a", OpenMode::Write, write), 0u);
    EXPECT_EQ(sim.ReadFileHead(L"C:\\b", take), 32u);
    EXPECT_EQ(sim.ReadFileHead(L"C:\\b", take), 32u);
    EXPECT_EQ(sim.ReadFileHead(L"C:\\b", take), 0u);
}

TEST(SimCopy, HooksHitTheChosenAttempts) {
    SimPlatform sim;
    sim.AddFile(L"D:\\a", "new");
    sim.AddFile(L"C:\\a", "old");
    sim.FailCopiesTo(L"C:\\a", 33, When::Nth(2));
    Handle from, to;
    ASSERT_EQ(sim.OpenPath(L"D:\\a", OpenMode::Read, from), 0u);
    ASSERT_EQ(sim.OpenPath(L"C:\\a", OpenMode::Write, to), 0u);
    EXPECT_EQ(sim.CopyContent(*from, *to), 0u);
    EXPECT_EQ(sim.CopyContent(*from, *to), 33u);
    EXPECT_EQ(sim.CopyContent(*from, *to), 0u);
}

TEST(SimStatus, AsCFileGetStatus) {
    SimPlatform sim;
    sim.AddFile(L"C:\\f.txt", "x", 0x2021);
    FileStatus status;
    ASSERT_TRUE(sim.GetStatus(L"C:\\f.txt", status));
    EXPECT_EQ(status.attributeWord, 0x2021u);

    const std::wstring deep = L"C:\\" + std::wstring(kMaxPath - 7, L'x') + L".txt";  // 260 characters
    ASSERT_EQ(deep.size(), kMaxPath);
    sim.AddFile(deep);
    EXPECT_TRUE(sim.Exists(deep));
    EXPECT_FALSE(sim.FileExists(deep));  // no long-path awareness
    EXPECT_FALSE(sim.GetStatus(deep, status));

    sim.FailStatusReads(L"C:\\f.txt", When::Once());
    EXPECT_FALSE(sim.GetStatus(L"C:\\f.txt", status));
    EXPECT_TRUE(sim.GetStatus(L"C:\\f.txt", status));
}

// A search matches a name by its 8.3 short name too, as on a volume that
// keeps short names: "*.pdf" finds every name whose last extension begins
// with "pdf". The search by path and the listing of a held folder agree.
TEST(SimFind, ShortNamesMatchAsOnAVolumeThatKeepsThem) {
    struct Case {
        const wchar_t* pattern;
        std::vector<std::wstring> names;  // in NTFS order
    };
    // clang-format off
    const Case cases[] = {
        {L"*.pdf", {L"a b.pdfx", L"a.pdf", L"Guide.PDFA", L"Guide.pdfx", L"my.file.pdfz", L"Notes.pdf_old",
                    L"Setup.pdf~", L"z.pdff"}},
        {L"*.txt", {L"readme.txt", L"Version.txtx"}},
        {L"*.bak", {L"x.pdf.bak"}},
        {L"*.pd", {L"ab.pd"}},  // an 8.3 name has no other name
    };
    // clang-format on
    SimPlatform sim;
    for (const wchar_t* name :
         {L"a.pdf", L"Guide.pdfx", L"Setup.pdf~", L"Notes.pdf_old", L"z.pdff", L"Guide.PDFA", L"x.pdf.bak",
          L"longname.pdf.old", L"my.file.pdfz", L"a b.pdfx", L"ab.pd", L"readme.txt", L"Version.txtx"})
        sim.AddFile(std::wstring(L"C:\\S\\") + name);
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.pattern));
        std::vector<std::wstring> found;
        if (std::unique_ptr<FileFind> find = sim.FindFiles(std::wstring(L"C:\\S\\") + c.pattern)) {
            for (bool more = true; more;) {
                more = find->Next();
                found.push_back(find->Current().name);
            }
        }
        EXPECT_EQ(found, c.names);
        Handle folder;
        ASSERT_EQ(sim.OpenPath(L"C:\\S", OpenMode::Folder, folder), 0u);
        std::vector<FindData> entries;
        ASSERT_EQ(sim.ListIn(*folder, c.pattern, entries), 0u);
        std::vector<std::wstring> listed;
        for (const FindData& entry : entries) listed.push_back(entry.name);
        EXPECT_EQ(listed, c.names);
    }
}

TEST(SimFind, WildcardsOnTheLastName) {
    struct Case {
        const wchar_t* pattern;
        std::vector<std::wstring> names;  // empty: FindFiles gives nullptr
    };
    // clang-format off
    const Case cases[] = {
        {L"C:\\P\\*.pdf", {L"a.pdf", L"B.PDF", L"old.pdf"}},
        {L"C:\\P\\*.*", {L".", L"..", L"a.pdf", L"B.PDF", L"notes", L"old.pdf", L"x.pdf.bak"}},
        {L"C:\\P\\*", {L".", L"..", L"a.pdf", L"B.PDF", L"notes", L"old.pdf", L"x.pdf.bak"}},
        {L"C:\\P\\?.pdf", {L"a.pdf", L"B.PDF"}},
        {L"C:\\P\\notes.*", {L"notes"}},
        {L"C:\\p\\\\A.PDF", {L"a.pdf"}},
        {L"C:\\P\\", {}},
        {L"C:\\*.*", {L"P"}},  // a drive root has no dot entries
    };
    // clang-format on
    SimPlatform sim;
    sim.AddFile(L"C:\\P\\a.pdf");
    sim.AddFile(L"C:\\P\\B.PDF");
    sim.AddFile(L"C:\\P\\notes");
    sim.AddFolder(L"C:\\P\\old.pdf");
    sim.AddFile(L"C:\\P\\x.pdf.bak");
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.pattern));
        std::vector<std::wstring> names;
        if (std::unique_ptr<FileFind> find = sim.FindFiles(c.pattern)) {
            for (bool more = true; more;) {
                more = find->Next();
                names.push_back(find->Current().name);
            }
        }
        EXPECT_EQ(names, c.names);
    }
    EXPECT_EQ(sim.OpenFinds(), 0);
}

TEST(SimFind, DotEntriesAndFoldersCarryTheFolderBit) {
    SimPlatform sim;
    sim.AddFolder(L"C:\\P\\Sub", kAttrDirectory | kAttrHidden);
    sim.AddFile(L"C:\\P\\f", "", kAttrHidden);
    std::unique_ptr<FileFind> find = sim.FindFiles(L"C:\\P\\*.*");
    ASSERT_TRUE(find);
    std::vector<std::uint32_t> words;
    for (bool more = true; more;) {
        more = find->Next();
        words.push_back(find->Current().attributes);
    }
    EXPECT_EQ(words, (std::vector<std::uint32_t>{0x10, 0x10, 0x02, 0x12}));  // "F" before "SUB"
    EXPECT_EQ(sim.OpenFinds(), 1);
    find.reset();
    EXPECT_EQ(sim.OpenFinds(), 0);
}

TEST(SimFind, OrderChosenByTheTest) {
    SimPlatform sim;
    for (const wchar_t* name : {L"A", L"B", L"C"}) sim.AddFolder(std::wstring(L"C:\\R\\") + name);
    EXPECT_EQ(sim.List(L"C:\\R"), (std::vector<std::wstring>{L"A", L"B", L"C"}));
    sim.SetEnumerationOrder(L"C:\\r", {L"c", L"A"});
    EXPECT_EQ(sim.List(L"C:\\R"), (std::vector<std::wstring>{L"C", L"A", L"B"}));
}

// What the status of an entry tells about links: the tag of the entry
// itself, never of what it leads to, and the number of names of a file.
TEST(SimLinks, LinkStatusOfTheEntryItself) {
    struct Case {
        const wchar_t* path;
        std::uint32_t word;
        std::uint32_t tag;
        std::uint32_t names;
        bool link;
    };
    // clang-format off
    const Case cases[] = {
        {L"C:\\Manual\\a.pdf", kAttrArchive, 0, 1, false},
        {L"C:\\Manual\\sys.pdf", kAttrArchive, 0, 2, false},
        {L"C:\\Windows\\system.ini", kAttrArchive, 0, 2, false},
        {L"C:\\Manual\\Docs", kAttrDirectory | kAttrReparsePoint, kReparseTagMountPoint, 1, true},
        {L"C:\\Manual\\Docs\\", kAttrDirectory | kAttrReparsePoint, kReparseTagMountPoint, 1, true},
        {L"C:\\Manual\\win.pdf", kAttrArchive | kAttrReparsePoint, kReparseTagSymlink, 1, true},
        {L"C:\\Manual\\Dir", kAttrDirectory | kAttrReparsePoint, kReparseTagSymlink, 1, true},
        {L"C:\\Manual\\Docs\\win.ini", kAttrArchive, 0, 1, false},  // through the junction
        {L"C:\\Manual\\dedup.pdf", kAttrArchive | kAttrReparsePoint, kReparseTagDedup, 1, false},
        {L"C:\\Manual\\Cloud", kAttrDirectory | kAttrReparsePoint, kReparseTagCloud, 1, false},
    };
    // clang-format on
    SimPlatform sim;
    sim.AddFile(L"C:\\Manual\\a.pdf");
    sim.AddFile(L"C:\\Windows\\win.ini");
    sim.AddFile(L"C:\\Windows\\system.ini");
    sim.AddLink(L"C:\\Manual\\Docs", L"C:\\Windows");
    sim.AddLink(L"C:\\Manual\\win.pdf", L"C:\\Windows\\win.ini", kReparseTagSymlink);
    sim.AddLink(L"C:\\Manual\\Dir", L"C:\\Windows", kReparseTagSymlink);
    sim.AddHardLink(L"C:\\Manual\\sys.pdf", L"C:\\Windows\\system.ini");
    sim.AddFile(L"C:\\Manual\\dedup.pdf");
    sim.SetReparseTag(L"C:\\Manual\\dedup.pdf", kReparseTagDedup);
    sim.AddFolder(L"C:\\Manual\\Cloud");
    sim.SetReparseTag(L"C:\\Manual\\Cloud", kReparseTagCloud);
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.path));
        FileStatus status;
        ASSERT_TRUE(sim.GetLinkStatus(c.path, status));
        EXPECT_EQ(status.attributeWord, c.word);
        EXPECT_EQ(status.reparseTag, c.tag);
        EXPECT_EQ(status.linkCount, c.names);
        EXPECT_EQ(IsLink(status.attributeWord, status.reparseTag), c.link);
    }
    // The enumeration reports the same tags, and lists a junction's target.
    std::unique_ptr<FileFind> find = sim.FindFiles(L"C:\\Manual\\*.*");
    ASSERT_TRUE(find);
    std::map<std::wstring, std::uint32_t> tags;
    for (bool more = true; more;) {
        more = find->Next();
        tags[find->Current().name] = find->Current().reparseTag;
    }
    EXPECT_EQ(tags[L"Docs"], kReparseTagMountPoint);
    EXPECT_EQ(tags[L"win.pdf"], kReparseTagSymlink);
    EXPECT_EQ(tags[L"dedup.pdf"], kReparseTagDedup);
    EXPECT_EQ(tags[L"a.pdf"], 0u);
    // Through the junction, in the NTFS order of the folder it leads to.
    EXPECT_EQ(sim.List(L"C:\\Manual\\Docs"), (std::vector<std::wstring>{L"system.ini", L"win.ini"}));
}

TEST(SimLimits, PathsOf260CharactersAreRefused) {
    SimPlatform sim;
    const std::wstring folder = L"C:\\" + std::wstring(250, L'd');
    const std::wstring file = folder + L"\\x.txt";
    const std::wstring sameFile = folder + L"\\\\x.txt";
    ASSERT_EQ(file.size(), kMaxPath - 1);
    ASSERT_EQ(sameFile.size(), kMaxPath);
    sim.AddFile(file, "EN\n");

    const auto take = [](std::string_view) { return true; };
    FileStatus status;
    EXPECT_EQ(sim.ReadFileHead(file, take), 0u);
    EXPECT_TRUE(sim.GetStatus(file, status));
    EXPECT_TRUE(sim.FindFiles(folder + L"\\*.txt"));
    EXPECT_TRUE(sim.FileExists(sameFile));
    EXPECT_EQ(sim.ReadFileHead(sameFile, take), kErrorPathNotFound);
    EXPECT_FALSE(sim.GetStatus(sameFile, status));
    EXPECT_FALSE(sim.FindFiles(folder + L"\\\\*.txt"));
}

// Without long-path awareness the Win32 calls refuse a full path of 260
// characters or more (an open with 3, path not found). The full path counts:
// a doubled backslash is one.
TEST(SimLimits, Win32CallsWithoutLongPathAwareness) {
    struct Case {
        const char* name;
        std::size_t sourceLength, targetLength;
        std::uint32_t copyResult;
    };
    // clang-format off
    const Case cases[] = {
        {"both 259", 259, 259, 0},
        {"source 260", 260, 259, 3},
        {"target 260", 259, 260, 3},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimPlatform sim;
        auto pathOf = [](wchar_t drive, std::size_t length) {
            return std::wstring(1, drive) + L":\\d\\" + std::wstring(length - 9, L'x') + L".pdf";
        };
        const std::wstring source = pathOf(L'D', c.sourceLength), target = pathOf(L'C', c.targetLength);
        ASSERT_EQ(source.size(), c.sourceLength);
        sim.AddFile(source, "new");
        sim.AddFolder(L"C:\\d");
        EXPECT_EQ(sim.FileExists(source), c.sourceLength < kMaxPath);
        FileStatus status;
        EXPECT_EQ(sim.GetStatus(source, status), c.sourceLength < kMaxPath);
        Handle from, made;
        const std::uint32_t opened = sim.OpenPath(source, OpenMode::Read, from);
        EXPECT_EQ(opened != 0 ? opened : sim.OpenPath(target, OpenMode::NewFile, made), c.copyResult);
        EXPECT_EQ(sim.Exists(target), c.copyResult == 0);
    }
    SimPlatform sim;
    const std::wstring doubled =
        L"C:\\\\" + std::wstring(252, L'x') + L".pdf";  // 260 as written, 259 in full
    ASSERT_EQ(doubled.size(), kMaxPath);
    sim.AddFile(doubled);
    EXPECT_TRUE(sim.FileExists(doubled));
}

// NTFS compares names through its upper-case table and keeps a folder's
// names in that order.
TEST(SimNames, CaseAndOrderAsNtfs) {
    SimPlatform sim;
    sim.AddFile(L"C:\\N\\\u00FCbersicht.pdf", "1");
    sim.AddFile(L"C:\\N\\\u00DCBERSICHT.PDF", "2");  // the same file
    sim.AddFile(L"C:\\N\\\u0434\u043E\u043A.pdf", "3");
    EXPECT_EQ(sim.Content(L"C:\\n\\\u00DCbersicht.pdf"), "2");
    EXPECT_TRUE(sim.FileExists(L"C:\\N\\\u0414\u041E\u041A.PDF"));
    for (const wchar_t* name : {L"b", L"a_x", L"ab", L"B_", L"Z"})
        sim.AddFolder(std::wstring(L"C:\\O\\") + name);
    // Upper-cased: AB < A_X < B < B_ < Z ('_' follows the letters).
    EXPECT_EQ(sim.List(L"C:\\O"), (std::vector<std::wstring>{L"ab", L"a_x", L"b", L"B_", L"Z"}));
}

// The line reading's semantics are rows of the platform contract; here the
// hook that makes a read fail.
TEST(SimReadFileHead, RaisesWhereTheHookSays) {
    SimPlatform sim;
    sim.AddFile(L"C:\\w.txt", "EN\n");
    sim.RaiseOnReads(L"C:\\w.txt");
    EXPECT_THROW(sim.ReadFileHead(L"C:\\w.txt", [](std::string_view) { return true; }), FileException);
}

// What a query answers is a row of the platform contract; here what only
// the sim counts: the keys opened and closed.
TEST(SimRegistry, KeysAreCountedOpenAndClosed) {
    const std::wstring key = L"SOFTWARE\\Test";
    SimPlatform sim;
    sim.SetDword(key, L"Four", 0x11223344);
    EXPECT_FALSE(sim.OpenMachineKey(L"SOFTWARE\\Other"));
    {
        std::unique_ptr<RegistryKey> k = sim.OpenMachineKey(L"software\\TEST");
        ASSERT_TRUE(k);
        EXPECT_EQ(sim.OpenKeys(), 1);
        std::uint8_t data[4] = {};
        std::uint32_t type = 0, size = 4;
        EXPECT_EQ(k->QueryValue(L"four", &type, data, &size), 0u);
    }
    EXPECT_EQ(sim.OpenKeys(), 0);
    EXPECT_EQ(sim.KeysOpened(), 1);
}

// The expansion's semantics are rows of the platform contract; here a value
// far past the buffer and the sim's failing expansion.
TEST(SimEnvironment, ExpandAsExpandEnvironmentStringsW) {
    const std::wstring longValue(300, L'x');
    SimPlatform sim;
    sim.SetEnv(L"Long", longValue);
    std::wstring out;
    EXPECT_EQ(sim.ExpandVariables(L"%Long%", out), 301u);  // the size it needs
    EXPECT_NE(out, longValue);                             // no complete expansion
    sim.failExpansion = true;
    EXPECT_EQ(sim.ExpandVariables(L"%SystemDrive%", out), 0u);
}

TEST(SimFaults, CallNumberNFailsInItsNaturalWay) {
    auto run = [](SimPlatform& sim) {
        sim.AddFile(L"D:\\a", "new");
        sim.SetDword(L"K", L"V", 1);
        std::wstring out;
        std::uint8_t data[4] = {};
        std::uint32_t type = 0, size = 4;
        std::vector<std::wstring> results;
        results.push_back(sim.FileExists(L"D:\\a") ? L"exists" : L"missing");  // 1
        FileStatus status;
        results.push_back(sim.GetStatus(L"D:\\a", status) ? L"word" : L"no word");       // 2
        results.push_back(std::to_wstring(sim.ExpandVariables(L"%SystemDrive%", out)));  // 3
        std::unique_ptr<RegistryKey> key = sim.OpenMachineKey(L"K");                     // 4
        results.push_back(key ? L"key" : L"no key");
        if (key) results.push_back(std::to_wstring(key->QueryValue(L"V", &type, data, &size)));  // 5
        try {
            const auto take = [](std::string_view) { return true; };
            results.push_back(sim.ReadFileHead(L"D:\\a", take) == 0 ? L"read" : L"not read");
        } catch (const FileException&) {
            results.push_back(L"raised");
        }
        return results;
    };
    struct Case {
        std::uint64_t call;
        bool readThrows;
        std::vector<std::wstring> results;
    };
    // clang-format off
    const Case cases[] = {
        {0, false, {L"exists", L"word", L"3", L"key", L"0", L"read"}},
        {1, false, {L"missing", L"word", L"3", L"key", L"0", L"read"}},
        {2, false, {L"exists", L"no word", L"3", L"key", L"0", L"read"}},
        {3, false, {L"exists", L"word", L"0", L"key", L"0", L"read"}},
        {4, false, {L"exists", L"word", L"3", L"no key", L"read"}},
        {5, false, {L"exists", L"word", L"3", L"key", L"2", L"read"}},
        {6, false, {L"exists", L"word", L"3", L"key", L"0", L"not read"}},
        {6, true, {L"exists", L"word", L"3", L"key", L"0", L"raised"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "call " << c.call);
        SimPlatform sim;
        sim.FailCall(c.call);
        sim.faultReadThrows = c.readThrows;
        EXPECT_EQ(run(sim), c.results);
        EXPECT_EQ(std::ranges::any_of(sim.Calls(), &sim::Call::faulted), c.call != 0) << sim.LogText();
    }
    SimPlatform sim;
    run(sim);
    EXPECT_EQ(sim.CallCount(), 6u);
}

// --- Handles ----------------------------------------------------------------------

// Opens the folder at path, or fails the test.
Handle OpenFolder(SimPlatform& sim, const std::wstring& path) {
    Handle folder;
    EXPECT_EQ(sim.OpenPath(path, OpenMode::Folder, folder), 0u) << Narrow(path);
    return folder;
}

// What NtCreateFile answers, by path and relative to a folder handle. The
// set-up: C:\Manual with a.pdf, ro.pdf (read-only) and the folder Sub;
// C:\Manual\Docs a junction to C:\Windows, C:\Manual\win.pdf a symbolic
// link to C:\Windows\win.ini.
TEST(SimHandles, OpensAsNtCreateFile) {
    struct Case {
        std::wstring in;  // OpenIn relative to this folder; empty: OpenPath
        std::wstring name;
        OpenMode mode;
        std::uint32_t result;
    };
    const std::wstring longName(300, L'n');
    // clang-format off
    const Case cases[] = {
        {L"", L"C:\\Manual\\a.pdf", OpenMode::Read, 0},
        {L"", L"c:\\MANUAL\\A.PDF", OpenMode::Write, 0},
        {L"", L"C:/Manual/a.pdf", OpenMode::Remove, 0},
        {L"", L"C:\\Manual\\none.pdf", OpenMode::Read, 2},
        {L"", L"C:\\None\\a.pdf", OpenMode::Read, 3},
        {L"", L"C:\\None\\a.pdf", OpenMode::NewFile, 3},
        {L"", L"C:\\Manual\\a.pdf\\x", OpenMode::Read, 3},  // a file on the way
        {L"", L"C:\\Manual\\a.pdf\\", OpenMode::Read, 123},
        {L"", L"E:\\a.pdf", OpenMode::Read, 3},
        {L"", L"Manual\\a.pdf", OpenMode::Read, 161},       // not absolute
        {L"", L"C:\\" + std::wstring(256, L'x') + L".pdf", OpenMode::NewFile, 3},  // 260 characters
        {L"", L"C:\\", OpenMode::Folder, 0},
        {L"", L"C:\\Manual\\a.pdf", OpenMode::Folder, 267},
        {L"", L"C:\\Manual\\a.pdf", OpenMode::NewFolder, 183},
        {L"", L"C:\\Manual\\a.pdf", OpenMode::NewFile, 183},
        {L"", L"C:\\Manual\\Sub", OpenMode::NewFolder, 183},
        {L"", L"C:\\Manual\\Sub", OpenMode::Read, 5},
        {L"", L"C:\\Manual\\Sub", OpenMode::Write, 5},
        {L"", L"C:\\Manual\\Sub", OpenMode::Remove, 5},
        {L"", L"C:\\Manual\\Sub", OpenMode::Attributes, 0},
        {L"", L"C:\\Manual\\ro.pdf", OpenMode::Write, 5},
        {L"", L"C:\\Manual\\ro.pdf", OpenMode::Remove, 0},  // refused at Delete, not here
        {L"", L"C:\\Manual\\ro.pdf", OpenMode::Attributes, 0},
        {L"", L"C:\\Manual\\new.pdf", OpenMode::NewFile, 0},
        {L"", L"C:\\Manual\\New", OpenMode::NewFolder, 0},
        {L"", L"C:\\Manual\\Docs\\win.ini", OpenMode::Write, 0},  // names before the last followed
        {L"", L"C:\\Manual\\Docs", OpenMode::Folder, 0},          // the junction itself
        {L"", L"C:\\Manual\\Docs", OpenMode::Remove, 5},          // a folder link
        {L"", L"C:\\Manual\\win.pdf", OpenMode::Folder, 267},     // a file link is a file
        {L"", L"C:\\Manual\\win.pdf", OpenMode::Remove, 0},
        {L"C:\\Manual", L"a.pdf", OpenMode::Read, 0},
        {L"C:\\Manual", L"A.PDF", OpenMode::Write, 0},
        {L"C:\\Manual", L"none.pdf", OpenMode::Read, 2},
        {L"C:\\Manual", L"Sub", OpenMode::Folder, 0},
        {L"C:\\Manual", L"Sub", OpenMode::Write, 5},
        {L"C:\\Manual", L"a.pdf", OpenMode::Folder, 267},
        {L"C:\\Manual", L"a.pdf", OpenMode::NewFile, 183},
        {L"C:\\Manual", L"Docs", OpenMode::Folder, 0},
        {L"C:\\Manual", L"win.pdf", OpenMode::Read, 0},  // the link, never followed
        {L"C:\\Manual", L"Sub\\x.pdf", OpenMode::NewFile, 123},
        {L"C:\\Manual", L"Sub/x.pdf", OpenMode::NewFile, 123},
        {L"C:\\Manual", L".", OpenMode::Folder, 123},
        {L"C:\\Manual", L"..", OpenMode::Folder, 123},
        {L"C:\\Manual", L"a.pdf:stream", OpenMode::Read, 123},
        {L"C:\\Manual", L"", OpenMode::Read, 123},
        {L"C:\\Manual\\Docs", L"win.ini", OpenMode::Read, 5},  // relative to a link
        {L"C:\\Manual\\" + std::wstring(200, L'd'), longName.substr(0, 255), OpenMode::NewFile, 0},  // no 260 limit
        {L"C:\\Manual", longName, OpenMode::NewFile, 123},  // longer than a name may be
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow((c.in.empty() ? std::wstring() : c.in + L" + ") + c.name));
        SimPlatform sim;
        sim.AddFile(L"C:\\Manual\\a.pdf", "a");
        sim.AddFile(L"C:\\Manual\\ro.pdf", "ro", kAttrReadOnly | kAttrArchive);
        sim.AddFolder(L"C:\\Manual\\Sub");
        sim.AddFolder(L"C:\\Manual\\" + std::wstring(200, L'd'));
        sim.AddFile(L"C:\\Windows\\win.ini", "win");
        sim.AddLink(L"C:\\Manual\\Docs", L"C:\\Windows");
        sim.AddLink(L"C:\\Manual\\win.pdf", L"C:\\Windows\\win.ini", kReparseTagSymlink);
        Handle folder, handle;
        if (!c.in.empty()) {
            folder = OpenFolder(sim, c.in);
            ASSERT_TRUE(folder);
            EXPECT_EQ(sim.OpenIn(*folder, c.name, c.mode, handle), c.result);
        } else {
            EXPECT_EQ(sim.OpenPath(c.name, c.mode, handle), c.result);
        }
        EXPECT_EQ(handle != nullptr, c.result == 0);
        EXPECT_EQ(sim.OpenHandles(), (folder ? 1 : 0) + (handle ? 1 : 0));
        if (handle && (c.mode == OpenMode::NewFile || c.mode == OpenMode::NewFolder)) {
            FileInfo info;
            ASSERT_EQ(sim.Query(*handle, info), 0u);
            EXPECT_EQ(info.attributeWord, c.mode == OpenMode::NewFile ? kAttrArchive : kAttrDirectory);
            EXPECT_EQ(info.size, 0u);
        }
    }
}

// A handle holds the entry, not its name: after another user renamed the
// folder and put an impostor at the old name, the handle and every name
// opened relative to it still reach the original.
TEST(SimHandles, HandlesFollowTheirEntry) {
    SimPlatform sim;
    sim.AddFile(L"C:\\Manual\\a.pdf", "original");
    sim.AddFile(L"D:\\pkg\\a.pdf", "new");
    Handle folder = OpenFolder(sim, L"C:\\Manual"), file, read, second;
    ASSERT_EQ(sim.OpenIn(*folder, L"a.pdf", OpenMode::Write, file), 0u);
    ASSERT_EQ(sim.OpenPath(L"D:\\pkg\\a.pdf", OpenMode::Read, read), 0u);
    FileInfo before, after;
    ASSERT_EQ(sim.Query(*file, before), 0u);

    sim.Move(L"C:\\Manual", L"C:\\Elsewhere\\Manual");
    sim.AddFile(L"C:\\Manual\\a.pdf", "impostor");
    EXPECT_EQ(sim.EntryPathOf(*folder), L"C:\\Elsewhere\\Manual");
    EXPECT_EQ(sim.EntryPathOf(*file), L"C:\\Elsewhere\\Manual\\a.pdf");
    ASSERT_EQ(sim.Query(*file, after), 0u);
    EXPECT_EQ(after.fileId, before.fileId);
    EXPECT_EQ(sim.CopyContent(*read, *file), 0u);
    EXPECT_EQ(sim.Content(L"C:\\Elsewhere\\Manual\\a.pdf"), "new");
    EXPECT_EQ(sim.Content(L"C:\\Manual\\a.pdf"), "impostor");
    ASSERT_EQ(sim.OpenIn(*folder, L"A.pdf", OpenMode::Read, second), 0u);
    EXPECT_EQ(sim.EntryPathOf(*second), L"C:\\Elsewhere\\Manual\\a.pdf");
    ASSERT_EQ(sim.Writes().size(), 1u);
    EXPECT_EQ(sim.Writes()[0].lands, L"C:\\Elsewhere\\Manual\\a.pdf");

    // Gone: the handles fail, a name below the folder is not found.
    sim.Remove(L"C:\\Elsewhere");
    Handle none;
    EXPECT_EQ(sim.Query(*file, after), 5u);
    EXPECT_EQ(sim.CopyContent(*read, *file), 5u);
    EXPECT_EQ(sim.OpenIn(*folder, L"a.pdf", OpenMode::NewFile, none), 3u);
    EXPECT_EQ(sim.EntryPathOf(*file), L"");
    EXPECT_FALSE(sim.Exists(L"C:\\Elsewhere\\Manual\\a.pdf"));
    EXPECT_EQ(sim.Content(L"C:\\Manual\\a.pdf"), "impostor");
}

// Another program's lock: every open but Attributes fails with 32, and the
// lock lets go after as many failed Read and Write opens as were set.
TEST(SimHandles, LockCountsFailedCopiesAndLooksForItsHolder) {
    SimPlatform sim;
    sim.AddFile(L"C:\\Manual\\a.pdf", "a");
    sim.AddHardLink(L"C:\\Other\\a.pdf", L"C:\\Manual\\a.pdf");
    sim.Lock(L"C:\\Manual\\a.pdf", 4);
    struct Step {
        const wchar_t* path;
        OpenMode mode;
        std::uint32_t result;
    };
    // clang-format off
    const Step steps[] = {
        {L"C:\\Manual\\a.pdf", OpenMode::Attributes, 0},  // answers, not counted
        {L"C:\\Manual\\a.pdf", OpenMode::Remove, 32},      // a look for its holder: counted
        {L"C:\\Other\\a.pdf", OpenMode::Read, 32},         // the lock is on the file: counted
        {L"C:\\Manual\\a.pdf", OpenMode::Exclusive, 32},   // counted
        {L"C:\\Manual\\a.pdf", OpenMode::Write, 32},       // counted: let go
        {L"C:\\Manual\\a.pdf", OpenMode::Write, 0},
    };
    // clang-format on
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << Narrow(step.path) << " " << static_cast<int>(step.mode));
        Handle handle;
        EXPECT_EQ(sim.OpenPath(step.path, step.mode, handle), step.result);
    }
}

// Free space: a write takes what the file grows by and gives back what it
// shrinks by; one that does not fit writes from the start as far as the
// space goes, in place, and fails with 112. A failed call (FailCall) writes
// half the bytes, in place.
TEST(SimHandles, FreeSpaceAndWritesCutShort) {
    struct Case {
        std::string old;
        std::string payload;
        std::uint64_t free;
        bool faulted;
        std::uint32_t result;
        std::string after;
        std::uint64_t freeAfter;
    };
    // clang-format off
    const Case cases[] = {
        {"old", "new!", 10, false, 0, "new!", 9},
        {"0123456789", "abc", 0, false, 0, "abc", 7},  // shrinking gives space back
        {"0123", "abcd", 0, false, 0, "abcd", 0},      // no growth, no space needed
        {"0123", "abcdefgh", 2, false, 112, "abcdef", 0},
        {"", "abcdefgh", 0, false, 112, "", 0},
        {"0123456789", "abcdef", 100, true, 5, "abc3456789", 100},
        {"0", "abcdef", 1, true, 5, "ab", 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old + " <- " + c.payload);
        SimPlatform sim;
        sim.AddFile(L"D:\\pkg\\a.pdf", c.payload);
        sim.AddFile(L"C:\\Manual\\a.pdf", c.old, kAttrNormal);
        sim.SetFreeSpace(L"C:", c.free);
        Handle source, target;
        ASSERT_EQ(sim.OpenPath(L"D:\\pkg\\a.pdf", OpenMode::Read, source), 0u);
        ASSERT_EQ(sim.OpenPath(L"C:\\Manual\\a.pdf", OpenMode::Write, target), 0u);
        const std::uint64_t before = sim.WriteTime(L"C:\\Manual\\a.pdf");
        if (c.faulted) sim.FailCall(sim.CallCount() + 1);
        EXPECT_EQ(sim.CopyContent(*source, *target), c.result);
        EXPECT_EQ(sim.Content(L"C:\\Manual\\a.pdf"), c.after);
        EXPECT_EQ(sim.FreeBytes(L"C:"), c.freeAfter);
        EXPECT_EQ(sim.FreeBytes(L"D:"), kPlentyOfSpace);
        const bool changed = c.after != c.old;
        EXPECT_EQ(sim.WriteTime(L"C:\\Manual\\a.pdf") > before, changed);
        EXPECT_EQ(sim.Attributes(L"C:\\Manual\\a.pdf"), changed ? kAttrArchive : kAttrNormal);
        ASSERT_EQ(sim.Copies().size(), 1u);
        EXPECT_EQ(sim.Copies()[0].result, c.result);
        EXPECT_EQ(sim.Copies()[0].target, L"C:\\Manual\\a.pdf");
        EXPECT_EQ(sim.Copies()[0].targetAttributesBefore, kAttrNormal);
    }
}

// A file's bytes return to the free space with its last name.
TEST(SimHandles, DeletedFilesGiveTheirSpaceBack) {
    SimPlatform sim;
    sim.AddFile(L"C:\\Manual\\a.pdf", "12345");
    sim.AddHardLink(L"C:\\Other\\a.pdf", L"C:\\Manual\\a.pdf");
    sim.SetFreeSpace(L"C:", 10);
    for (const wchar_t* path : {L"C:\\Other\\a.pdf", L"C:\\Manual\\a.pdf"}) {
        Handle handle;
        ASSERT_EQ(sim.OpenPath(path, OpenMode::Remove, handle), 0u);
        EXPECT_EQ(sim.Delete(*handle), 0u);
    }
    EXPECT_FALSE(sim.Exists(L"C:\\Manual\\a.pdf"));
    EXPECT_EQ(sim.FreeBytes(L"C:"), 15u);
}

// Delete marks the name; it goes with the last handle opened through it, and
// until then nothing else opens it.
TEST(SimHandles, DeleteOnClose) {
    SimPlatform sim;
    sim.AddFile(L"C:\\Manual\\a.pdf", "a");
    Handle folder = OpenFolder(sim, L"C:\\Manual"), remover, looker, late, writer;
    ASSERT_EQ(sim.OpenIn(*folder, L"a.pdf", OpenMode::Remove, remover), 0u);
    ASSERT_EQ(sim.OpenIn(*folder, L"a.pdf", OpenMode::Attributes, looker), 0u);
    EXPECT_EQ(sim.Delete(*looker), 5u);  // no delete access
    EXPECT_EQ(sim.Delete(*remover), 0u);
    EXPECT_TRUE(sim.Exists(L"C:\\Manual\\a.pdf"));
    EXPECT_EQ(sim.OpenIn(*folder, L"a.pdf", OpenMode::Attributes, late), 5u);  // delete pending
    EXPECT_EQ(sim.OpenIn(*folder, L"a.pdf", OpenMode::NewFile, late), 5u);
    remover.reset();
    EXPECT_TRUE(sim.Exists(L"C:\\Manual\\a.pdf"));  // the Attributes handle is still open
    looker.reset();
    EXPECT_FALSE(sim.Exists(L"C:\\Manual\\a.pdf"));
    // Asked for, whether or not it happened: the refused Delete, the Delete,
    // the refused NewFile.
    ASSERT_EQ(sim.Writes().size(), 3u);
    EXPECT_EQ(sim.Writes()[1].operation, L"Delete");
    EXPECT_EQ(sim.Writes()[2].operation, L"NewFile");

    // A new file deleted before it is closed leaves nothing.
    Handle made;
    ASSERT_EQ(sim.OpenIn(*folder, L"tmp", OpenMode::NewFile, made), 0u);
    EXPECT_EQ(sim.Delete(*made), 0u);
    made.reset();
    EXPECT_EQ(sim.List(L"C:\\Manual"), std::vector<std::wstring>{});
    folder.reset();
    EXPECT_EQ(sim.OpenHandles(), 0);
}

// RenameOver replaces the name in one step, or changes nothing.
TEST(SimHandles, RenameOverReplacesInOneStep) {
    struct Case {
        const char* name;
        std::function<void(SimPlatform&, Handle&)> setUp;  // the handle may hold the target
        OpenMode mode;                                     // how the new file is opened
        const wchar_t* into;
        std::uint32_t result;
        std::string targetAfter;
    };
    const std::wstring target = L"C:\\Manual\\v.txt";
    auto hold = [&](OpenMode mode) {
        return [=](SimPlatform& s, Handle& h) { EXPECT_EQ(s.OpenPath(target, mode, h), 0u); };
    };
    // clang-format off
    const Case cases[] = {
        {"to a missing name", [&](SimPlatform& s, Handle&) { s.Remove(target); }, OpenMode::NewFile,
         L"C:\\Manual", 0, "new"},
        {"over a file", nullptr, OpenMode::NewFile, L"C:\\Manual", 0, "new"},
        {"over a file, through a Remove handle", nullptr, OpenMode::Remove, L"C:\\Manual", 0, "new"},
        {"over a file held for its attributes only", hold(OpenMode::Attributes), OpenMode::NewFile,
         L"C:\\Manual", 5, "old"},
        {"over a file held for reading", hold(OpenMode::Read), OpenMode::NewFile, L"C:\\Manual", 5, "old"},
        {"over a file held for deleting", hold(OpenMode::Remove), OpenMode::NewFile, L"C:\\Manual", 5, "old"},
        {"over a locked file", [&](SimPlatform& s, Handle&) { s.Lock(target); }, OpenMode::NewFile,
         L"C:\\Manual", 5, "old"},
        {"over a read-only file", [&](SimPlatform& s, Handle&) { s.SetWord(target, 0x21); },
         OpenMode::NewFile, L"C:\\Manual", 5, "old"},
        {"over a file pending deletion", [&](SimPlatform& s, Handle& h) {
             EXPECT_EQ(s.OpenPath(target, OpenMode::Remove, h), 0u);
             EXPECT_EQ(s.Delete(*h), 0u);
         }, OpenMode::NewFile, L"C:\\Manual", 5, "old"},
        {"over a folder", [&](SimPlatform& s, Handle&) { s.Remove(target); s.AddFolder(target); },
         OpenMode::NewFile, L"C:\\Manual", 5, ""},
        {"through a Write handle", nullptr, OpenMode::Write, L"C:\\Manual", 5, "old"},
        {"to another drive", nullptr, OpenMode::NewFile, L"D:\\", 17, "old"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimPlatform sim;
        sim.AddFile(target, "old");
        sim.AddHardLink(L"C:\\Other\\v.txt", target);
        sim.AddFile(L"C:\\Manual\\tmp", "new");
        Handle held;
        if (c.setUp) c.setUp(sim, held);
        Handle folder = OpenFolder(sim, c.into), file;
        if (c.mode == OpenMode::NewFile) {
            sim.Remove(L"C:\\Manual\\tmp");
            Handle manual = OpenFolder(sim, L"C:\\Manual"), source;
            ASSERT_EQ(sim.OpenIn(*manual, L"tmp", OpenMode::NewFile, file), 0u);
            sim.AddFile(L"D:\\new", "new");
            ASSERT_EQ(sim.OpenPath(L"D:\\new", OpenMode::Read, source), 0u);
            ASSERT_EQ(sim.CopyContent(*source, *file), 0u);
        } else {
            ASSERT_EQ(sim.OpenPath(L"C:\\Manual\\tmp", c.mode, file), 0u);
        }
        EXPECT_EQ(sim.RenameOver(*file, *folder, L"V.txt"), c.result);
        EXPECT_EQ(sim.Content(target), c.targetAfter);
        EXPECT_EQ(sim.Exists(L"C:\\Manual\\tmp"), c.result != 0);
        EXPECT_EQ(sim.Content(L"C:\\Other\\v.txt"), "old");  // the replaced file keeps its other name
        if (c.result == 0) {
            EXPECT_EQ(sim.EntryPathOf(*file), L"C:\\Manual\\V.txt");  // the name as given
            EXPECT_EQ(sim.LinkCount(L"C:\\Other\\v.txt"), 1u);
        }
        EXPECT_EQ(sim.Writes().back().operation, L"RenameOver");
    }
}

// A run that dies at call n: call n does nothing (a CopyContent writes half
// first), every later one fails and changes nothing; the handles close as
// they are destroyed. The next process continues the count.
TEST(SimHandles, KilledAtEveryCall) {
    auto run = [](SimPlatform& sim) {
        std::vector<std::uint32_t> results;
        Handle folder, made, source;
        results.push_back(sim.OpenPath(L"C:\\Manual", OpenMode::Folder, folder));               // 1
        if (folder) results.push_back(sim.OpenIn(*folder, L"a.tmp", OpenMode::NewFile, made));  // 2
        results.push_back(sim.OpenPath(L"D:\\pkg\\a.pdf", OpenMode::Read, source));             // 3
        if (made && source) results.push_back(sim.CopyContent(*source, *made));                 // 4
        if (made) results.push_back(sim.SetBasic(*made, 0x21, 77));                             // 5
        if (made) results.push_back(sim.RenameOver(*made, *folder, L"a.pdf"));                  // 6
        results.push_back(sim.FileExists(L"C:\\Manual\\a.pdf") ? 0u : 1u);                      // 7
        return results;
    };
    struct Case {
        std::uint64_t kill;
        std::vector<std::uint32_t> results;
        std::string pdf;  // C:\Manual\a.pdf afterwards
        const char* tmp;  // C:\Manual\a.tmp afterwards; nullptr: missing
    };
    // clang-format off
    const Case cases[] = {
        {0, {0, 0, 0, 0, 0, 0, 0}, "payload", nullptr},
        {1, {1, 1, 1}, "old", nullptr},
        {2, {0, 1, 1, 1}, "old", nullptr},
        {3, {0, 0, 1, 1, 1, 1}, "old", ""},
        {4, {0, 0, 0, 1, 1, 1, 1}, "old", "pay"},
        {5, {0, 0, 0, 0, 1, 1, 1}, "old", "payload"},
        {6, {0, 0, 0, 0, 0, 1, 1}, "old", "payload"},
        {7, {0, 0, 0, 0, 0, 0, 1}, "payload", nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "killed at " << c.kill);
        SimPlatform sim;
        sim.AddFile(L"D:\\pkg\\a.pdf", "payload");
        sim.AddFile(L"C:\\Manual\\a.pdf", "old");
        sim.KillAtCall(c.kill);
        EXPECT_EQ(run(sim), c.results);
        EXPECT_EQ(sim.OpenHandles(), 0);
        EXPECT_EQ(sim.Dead(), c.kill != 0);
        EXPECT_EQ(sim.CallCount(), c.kill != 0 ? c.kill : 7u);
        EXPECT_EQ(sim.Log().size(), c.kill != 0 ? c.kill : 7u);
        if (c.kill != 0) {
            EXPECT_TRUE(sim.Calls().back().killed) << sim.LogText();
        }
        EXPECT_EQ(sim.Content(L"C:\\Manual\\a.pdf"), c.pdf);
        EXPECT_EQ(sim.Exists(L"C:\\Manual\\a.tmp"), c.tmp != nullptr);
        if (c.tmp) {
            EXPECT_EQ(sim.Content(L"C:\\Manual\\a.tmp"), c.tmp);
        }

        // Dead: nothing answers, nothing is recorded.
        const std::size_t writes = sim.Writes().size();
        std::wstring out;
        EXPECT_EQ(sim.ExpandVariables(L"%SystemDrive%", out), c.kill != 0 ? 0u : 3u);
        EXPECT_EQ(sim.ReadFileHead(L"C:\\Manual\\a.pdf", [](std::string_view) { return true; }) == 0,
                  c.kill == 0);
        sim.Trace(L"line");
        Handle made;
        sim.OpenPath(L"C:\\New", OpenMode::NewFolder, made);
        EXPECT_EQ(sim.Exists(L"C:\\New"), c.kill == 0);
        if (c.kill != 0) {
            EXPECT_EQ(sim.Writes().size(), writes);
            EXPECT_TRUE(sim.TraceLines().empty());
        }

        // The next process.
        sim.Revive();
        const std::uint64_t calls = sim.CallCount();
        EXPECT_TRUE(sim.FileExists(L"C:\\Manual\\a.pdf"));
        EXPECT_EQ(sim.CallCount(), calls + 1);
        EXPECT_FALSE(sim.Dead());
    }
}

// Death closes the handles as they are destroyed: sharing goes, and a name
// marked for deletion goes with its handle. Revive closes what is left.
TEST(SimHandles, DeathClosesTheHandles) {
    SimPlatform sim;
    sim.AddFile(L"C:\\Manual\\a.pdf", "a");
    sim.AddFile(L"C:\\Manual\\b.pdf", "b");
    Handle remover, reader, other;
    ASSERT_EQ(sim.OpenPath(L"C:\\Manual\\a.pdf", OpenMode::Remove, remover), 0u);
    ASSERT_EQ(sim.Delete(*remover), 0u);
    ASSERT_EQ(sim.OpenPath(L"C:\\Manual\\b.pdf", OpenMode::Read, reader), 0u);
    sim.KillAtCall(sim.CallCount() + 1);
    EXPECT_EQ(sim.Flush(*reader), 1u);
    EXPECT_TRUE(sim.Dead());
    EXPECT_EQ(sim.OpenPath(L"C:\\Manual\\b.pdf", OpenMode::Remove, other), 1u);
    remover.reset();
    EXPECT_FALSE(sim.Exists(L"C:\\Manual\\a.pdf"));
    EXPECT_EQ(sim.OpenHandles(), 1);
    sim.Revive();
    EXPECT_EQ(sim.OpenHandles(), 0);
    EXPECT_EQ(sim.Flush(*reader), 6u);  // a dead process's handle
    EXPECT_EQ(sim.OpenPath(L"C:\\Manual\\b.pdf", OpenMode::Remove, other), 0u);
}

// Each handle operation is one numbered call, failing as Windows would
// when FailCall picks it, with a readable log line.
TEST(SimHandles, FailedCallsAndTheLog) {
    auto run = [](SimPlatform& sim) {
        std::vector<std::uint32_t> results;
        Handle folder, made, source;
        FileInfo info;
        results.push_back(sim.OpenPath(L"C:\\Manual", OpenMode::Folder, folder));  // 1
        if (!folder) return results;
        results.push_back(sim.OpenIn(*folder, L"a.tmp", OpenMode::NewFile, made));  // 2
        if (!made) return results;
        results.push_back(sim.OpenPath(L"D:\\a.pdf", OpenMode::Read, source));  // 3
        if (!source) return results;
        results.push_back(sim.Query(*source, info));                  // 4
        results.push_back(sim.CopyContent(*source, *made));           // 5
        results.push_back(sim.Flush(*made));                          // 6
        results.push_back(sim.SetBasic(*made, 0x21, 0));              // 7
        results.push_back(sim.RenameOver(*made, *folder, L"a.pdf"));  // 8
        return results;
    };
    struct Case {
        std::uint64_t call;
        std::vector<std::uint32_t> results;
        std::string pdf;
        std::uint32_t word;  // of C:\Manual\a.pdf
    };
    // clang-format off
    const Case cases[] = {
        {0, {0, 0, 0, 0, 0, 0, 0, 0}, "new!", 0x21},
        {1, {5}, "old", 0x20},
        {2, {0, 5}, "old", 0x20},
        {3, {0, 0, 5}, "old", 0x20},
        {4, {0, 0, 0, 5, 0, 0, 0, 0}, "new!", 0x21},
        {5, {0, 0, 0, 0, 33, 0, 0, 0}, "ne", 0x21},  // half written, then renamed over
        {6, {0, 0, 0, 0, 0, 5, 0, 0}, "new!", 0x21},
        {7, {0, 0, 0, 0, 0, 0, 5, 0}, "new!", 0x20},
        {8, {0, 0, 0, 0, 0, 0, 0, 5}, "old", 0x20},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "call " << c.call);
        SimPlatform sim;
        sim.AddFile(L"D:\\a.pdf", "new!");
        sim.AddFile(L"C:\\Manual\\a.pdf", "old");
        sim.FailCall(c.call);
        sim.faultCopyError = 33;
        EXPECT_EQ(run(sim), c.results) << sim.LogText();
        EXPECT_EQ(sim.Content(L"C:\\Manual\\a.pdf"), c.pdf);
        EXPECT_EQ(sim.Attributes(L"C:\\Manual\\a.pdf"), c.word);
        if (c.call != 0) {
            EXPECT_TRUE(sim.Calls()[c.call - 1].faulted) << sim.LogText();
        }
        EXPECT_EQ(sim.OpenHandles(), 0);
    }
    SimPlatform sim;
    sim.AddFile(L"D:\\a.pdf", "new!");
    sim.AddFile(L"C:\\Manual\\a.pdf", "old");
    run(sim);
    const std::vector<std::wstring> expected = {
        L"#1 OpenPath C:\\Manual Folder = 0",
        L"#2 OpenIn C:\\Manual\\ + a.tmp NewFile = 0",
        L"#3 OpenPath D:\\a.pdf Read = 0",
    };
    EXPECT_EQ(std::vector<std::wstring>(sim.Log().begin(), sim.Log().begin() + 3), expected);
    EXPECT_EQ(sim.Log()[4], L"#5 CopyContent D:\\a.pdf -> C:\\Manual\\a.tmp = 0");
    EXPECT_EQ(sim.Log()[7], L"#8 RenameOver C:\\Manual\\a.tmp -> C:\\Manual\\ + a.pdf = 0");
}

}  // namespace
}  // namespace pagewell::sim
