// The simulated machine behaves as Windows does where the program relies on
// it; the other tests stand on these facts.
#include <gtest/gtest.h>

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
        {L"C:\\Manual\\", true},  // a trailing backslash on a folder
        {L"C:\\Manual", true},
        {L"C:\\Manual\\a.pdf\\", false},  // but not on a file
        {L"C:\\Manual\\b.pdf", false},
        {L"C:\\", true},
        {L"C:", true},
        {L"E:\\", false},
        {L"", false},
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
        if (c.set != kInvalidFileAttributes) sim.SetAttributes(L"C:\\f.txt", c.set);
        EXPECT_EQ(sim.GetAttributes(L"C:\\f.txt"), c.reported);
    }
    SimPlatform sim;
    sim.AddFolder(L"C:\\Dir", kAttrDirectory | kAttrHidden);
    sim.SetAttributes(L"C:\\Dir", 0);
    EXPECT_EQ(sim.GetAttributes(L"C:\\Dir\\"), kAttrDirectory);
    EXPECT_EQ(sim.GetAttributes(L"C:\\None"), kInvalidFileAttributes);
}

// CopyFileW(source, target, FALSE) on Windows: Wine differs on the
// attributes of an overwritten target, which is why they are pinned here.
TEST(SimCopy, AsCopyFileW) {
    struct Case {
        const char* name;
        std::uint32_t targetWord;  // kInvalidFileAttributes: no target
        std::uint32_t sourceWord;
        std::function<void(SimPlatform&)> extra;
        std::uint32_t result;
        std::uint32_t targetAfter;
        const char* contentAfter;
    };
    const std::wstring src = L"D:\\pkg\\a.pdf", dst = L"C:\\Manual\\a.pdf";
    // clang-format off
    const Case cases[] = {
        {"new target takes the source's word", kInvalidFileAttributes, 0x2023, nullptr, 0, 0x2023, "new"},
        {"overwritten target takes the source's word", 0x80, 0x21, nullptr, 0, 0x21, "new"},
        {"overwritten target loses its own bits", 0x2000, 0x20, nullptr, 0, 0x20, "new"},
        {"read-only target refuses", 0x21, 0x20, nullptr, 5, 0x21, "old"},
        {"hidden target refuses a plain source", 0x22, 0x20, nullptr, 5, 0x22, "old"},
        {"hidden target takes a hidden source", 0x22, 0x22, nullptr, 0, 0x22, "new"},
        {"system target refuses a plain source", 0x24, 0x20, nullptr, 5, 0x24, "old"},
        {"missing source", 0x20, kInvalidFileAttributes, nullptr, 2, 0x20, "old"},
        {"missing target folder", kInvalidFileAttributes, 0x20,
         [&](SimPlatform& s) { s.Remove(L"C:\\Manual"); }, 3, kInvalidFileAttributes, ""},
        {"target held open", 0x20, 0x20, [&](SimPlatform& s) { s.Lock(dst); }, 32, 0x20, "old"},
        {"source held open", 0x20, 0x20, [&](SimPlatform& s) { s.Lock(src); }, 32, 0x20, "old"},
        {"injected error", 0x20, 0x20, [&](SimPlatform& s) { s.FailCopiesTo(dst, 112); }, 112, 0x20, "old"},
        {"target is a folder", kInvalidFileAttributes, 0x20, [&](SimPlatform& s) { s.AddFolder(dst); }, 5,
         kAttrDirectory, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimPlatform sim;
        sim.AddFolder(L"C:\\Manual");
        if (c.sourceWord != kInvalidFileAttributes) sim.AddFile(src, "new", c.sourceWord);
        if (c.targetWord != kInvalidFileAttributes) sim.AddFile(dst, "old", c.targetWord);
        if (c.extra) c.extra(sim);
        EXPECT_EQ(sim.CopyOver(src, dst), c.result);
        EXPECT_EQ(sim.Attributes(dst), c.targetAfter);
        EXPECT_EQ(sim.Content(dst), c.contentAfter);
        if (c.result == 0) {
            EXPECT_EQ(sim.WriteTime(dst), sim.WriteTime(src));
        }
    }
}

TEST(SimCopy, OverwriteKeepsTheTargetsName) {
    SimPlatform sim;
    sim.AddFile(L"D:\\pkg\\Version.txt", "new");
    sim.AddFile(L"C:\\Manual\\version.txt", "old");
    EXPECT_EQ(sim.CopyOver(L"D:\\pkg\\Version.txt", L"C:\\MANUAL\\Version.txt"), 0u);
    EXPECT_EQ(sim.List(L"C:\\Manual"), std::vector<std::wstring>{L"version.txt"});
    EXPECT_EQ(sim.Content(L"C:\\Manual\\version.txt"), "new");
}

TEST(SimCopy, LockLetsGoAfterFailedCopies) {
    SimPlatform sim;
    sim.AddFile(L"D:\\a", "new");
    sim.AddFile(L"C:\\a", "old");
    sim.Lock(L"C:\\a", 2);
    std::string unread;
    EXPECT_FALSE(sim.ReadFileHead(L"C:\\a", unread));  // held open: no opener is admitted
    EXPECT_EQ(sim.CopyOver(L"D:\\a", L"C:\\a"), 32u);
    EXPECT_EQ(sim.CopyOver(L"D:\\a", L"C:\\a"), 32u);
    EXPECT_EQ(sim.CopyOver(L"D:\\a", L"C:\\a"), 0u);
}

TEST(SimCopy, HooksHitTheChosenAttempts) {
    SimPlatform sim;
    sim.AddFile(L"D:\\a", "new");
    sim.FailCopiesTo(L"C:\\a", 33, When::Nth(2));
    EXPECT_EQ(sim.CopyOver(L"D:\\a", L"C:\\a"), 0u);
    EXPECT_EQ(sim.CopyOver(L"D:\\a", L"C:\\a"), 33u);
    EXPECT_EQ(sim.CopyOver(L"D:\\a", L"C:\\a"), 0u);
}

TEST(SimStatus, AsCFileGetStatusAndSetStatus) {
    SimPlatform sim;
    sim.AddFile(L"C:\\f.txt", "x", 0x2021);
    FileStatus status;
    ASSERT_TRUE(sim.GetStatus(L"C:\\f.txt", status));
    EXPECT_EQ(status.attribute, 0x21);  // the low seven bits

    sim.SetStatus(L"C:\\f.txt", FileStatus{0x21});  // differs from the word 0x2021: written
    EXPECT_EQ(sim.Attributes(L"C:\\f.txt"), 0x21u);
    sim.SetStatus(L"C:\\f.txt", FileStatus{0});
    EXPECT_EQ(sim.Attributes(L"C:\\f.txt"), 0x80u);
    sim.SetStatus(L"C:\\f.txt", FileStatus{0});  // 0 differs from 0x80: written again, still 0x80
    EXPECT_EQ(sim.Attributes(L"C:\\f.txt"), 0x80u);

    EXPECT_FALSE(sim.GetStatus(L"C:\\none.txt", status));
    EXPECT_THROW(sim.SetStatus(L"C:\\none.txt", FileStatus{0}), FileException);

    const std::wstring deep = L"C:\\" + std::wstring(kMaxPath - 7, L'x') + L".txt";  // 260 characters
    ASSERT_EQ(deep.size(), kMaxPath);
    sim.AddFile(deep);
    EXPECT_TRUE(sim.Exists(deep));
    EXPECT_FALSE(sim.FileExists(deep));  // no long-path awareness
    EXPECT_FALSE(sim.GetStatus(deep, status));
    EXPECT_THROW(sim.SetStatus(deep, FileStatus{0}), FileException);

    sim.FailStatusReads(L"C:\\f.txt", When::Once());
    EXPECT_FALSE(sim.GetStatus(L"C:\\f.txt", status));
    EXPECT_TRUE(sim.GetStatus(L"C:\\f.txt", status));
    sim.RaiseOnStatusWrites(L"C:\\F.TXT", When::Nth(2));
    EXPECT_NO_THROW(sim.SetStatus(L"C:\\f.txt", FileStatus{1}));
    EXPECT_THROW(sim.SetStatus(L"C:\\f.txt", FileStatus{1}), FileException);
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
        {L"C:\\P\\*.doc", {}},
        {L"C:\\Missing\\*.*", {}},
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

// Links lead writes elsewhere, as on NTFS: these are the faults that the
// program's checks keep it from. Set-up: C:\Manual\Docs is a junction to
// C:\Windows, C:\Manual\win.pdf a symbolic link to C:\Windows\win.ini,
// C:\Manual\sys.pdf a second name of C:\Windows\system.ini.
TEST(SimLinks, WritesFollowThemAsOnWindows) {
    struct Case {
        const char* name;
        std::uint32_t outsideWord;  // the word of the files outside the manual before the act
        std::function<void(SimPlatform&)> act;
        const wchar_t* changed;  // the file outside the manual that the act changed
        std::string content;     // its content afterwards
        std::uint32_t attributes;
        bool landsOutside;  // the write record says where the write went
    };
    const std::uint32_t ro = kAttrReadOnly | kAttrArchive;
    const std::wstring src = L"D:\\pkg\\new.pdf";
    // clang-format off
    const Case cases[] = {
        {"a copy into a junction writes into its target", kAttrArchive,
         [&](SimPlatform& s) { EXPECT_EQ(s.CopyOver(src, L"C:\\Manual\\Docs\\win.ini"), 0u); },
         L"C:\\Windows\\win.ini", "new", kAttrArchive, true},
        {"a copy onto a symbolic link writes its target", kAttrArchive,
         [&](SimPlatform& s) { EXPECT_EQ(s.CopyOver(src, L"C:\\Manual\\win.pdf"), 0u); },
         L"C:\\Windows\\win.ini", "new", kAttrArchive, true},
        {"a copy onto a hard link writes the other name too", kAttrArchive,
         [&](SimPlatform& s) { EXPECT_EQ(s.CopyOver(src, L"C:\\Manual\\sys.pdf"), 0u); },
         L"C:\\Windows\\system.ini", "new", kAttrArchive, false},
        {"a status write on a hard link clears the other name's attributes", ro,
         [](SimPlatform& s) { s.SetStatus(L"C:\\Manual\\sys.pdf", FileStatus{0}); },
         L"C:\\Windows\\system.ini", "system", kAttrNormal, false},
        {"a status write through a junction", ro,
         [](SimPlatform& s) { s.SetStatus(L"C:\\Manual\\Docs\\system.ini", FileStatus{0}); },
         L"C:\\Windows\\system.ini", "system", kAttrNormal, true},
        {"a status write on a symbolic link changes the link itself", ro,
         [](SimPlatform& s) { s.SetStatus(L"C:\\Manual\\win.pdf", FileStatus{kAttrHidden}); },
         L"C:\\Windows\\win.ini", "win", ro, false},
        {"a folder made through a junction", ro,
         [](SimPlatform& s) { s.CreateFolderTree(L"C:\\Manual\\Docs\\Guide"); },
         L"C:\\Windows\\Guide", "", kAttrDirectory, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimPlatform sim;
        sim.AddFile(src, "new");
        sim.AddFile(L"C:\\Windows\\win.ini", "win", c.outsideWord);
        sim.AddFile(L"C:\\Windows\\system.ini", "system", c.outsideWord);
        sim.AddLink(L"C:\\Manual\\Docs", L"C:\\Windows");
        sim.AddLink(L"C:\\Manual\\win.pdf", L"C:\\Windows\\win.ini", kReparseTagSymlink);
        sim.AddHardLink(L"C:\\Manual\\sys.pdf", L"C:\\Windows\\system.ini");
        c.act(sim);
        EXPECT_EQ(sim.Content(c.changed), c.content);
        EXPECT_EQ(sim.Attributes(c.changed), c.attributes);
        // Asked inside the manual, landed outside: what a test sees.
        ASSERT_EQ(sim.Writes().size(), 1u);
        EXPECT_TRUE(sim.IsWithin(sim.Writes()[0].path, L"C:\\Manual"));
        EXPECT_EQ(sim.IsWithin(sim.Writes()[0].lands, L"C:\\Windows"), c.landsOutside);
    }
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
    FileStatus status;
    EXPECT_FALSE(sim.GetLinkStatus(L"C:\\Manual\\none.pdf", status));
    EXPECT_FALSE(sim.GetLinkStatus(L"C:\\" + std::wstring(kMaxPath, L'x'), status));
}

TEST(SimLimits, PathsOf260CharactersAreRefused) {
    SimPlatform sim;
    const std::wstring folder = L"C:\\" + std::wstring(250, L'd');
    const std::wstring file = folder + L"\\x.txt";
    const std::wstring sameFile = folder + L"\\\\x.txt";
    ASSERT_EQ(file.size(), kMaxPath - 1);
    ASSERT_EQ(sameFile.size(), kMaxPath);
    sim.AddFile(file, "EN\n");

    std::string bytes;
    FileStatus status;
    EXPECT_TRUE(sim.ReadFileHead(file, bytes));
    EXPECT_TRUE(sim.GetStatus(file, status));
    EXPECT_TRUE(sim.FindFiles(folder + L"\\*.txt"));
    EXPECT_TRUE(sim.FileExists(sameFile));
    EXPECT_FALSE(sim.ReadFileHead(sameFile, bytes));
    EXPECT_FALSE(sim.GetStatus(sameFile, status));
    EXPECT_FALSE(sim.FindFiles(folder + L"\\\\*.txt"));
}

// Without long-path awareness the Win32 calls refuse a full path of 260
// characters or more (CopyFileW with 3, path not found), and a folder of 248
// or more cannot be made. The full path counts: a doubled backslash is one.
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
        EXPECT_EQ(sim.GetAttributes(source) != kInvalidFileAttributes, c.sourceLength < kMaxPath);
        EXPECT_EQ(sim.CopyOver(source, target), c.copyResult);
        EXPECT_EQ(sim.Exists(target), c.copyResult == 0);
    }
    SimPlatform sim;
    const std::wstring folder247 = L"C:\\" + std::wstring(244, L'f');
    sim.CreateFolderTree(folder247 + L"\\g");
    EXPECT_TRUE(sim.IsFolder(folder247));
    EXPECT_FALSE(sim.Exists(folder247 + L"\\g"));  // 249 characters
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

TEST(SimReadFileHead, UpToTheFirstLineEnd) {
    struct Case {
        std::string content;
        std::string head;
    };
    // clang-format off
    const Case cases[] = {
        {"EN\r\nJ\n", "EN\r\n"},
        {"EN", "EN"},
        {"A\x1A" "B\nC", "A\x1A"},
        {"", ""},
        {std::string("A\0B\nC", 5), std::string("A\0B\n", 4)},
    };
    // clang-format on
    for (const Case& c : cases) {
        SimPlatform sim;
        sim.AddFile(L"C:\\v.txt", c.content);
        std::string head = "stale";
        ASSERT_TRUE(sim.ReadFileHead(L"C:\\v.txt", head));
        EXPECT_EQ(head, c.head);
    }
    SimPlatform sim;
    sim.AddFolder(L"C:\\v.txt");
    std::string head;
    EXPECT_FALSE(sim.ReadFileHead(L"C:\\v.txt", head));
    EXPECT_FALSE(sim.ReadFileHead(L"C:\\none.txt", head));
    sim.AddFile(L"C:\\w.txt", "EN\n");
    sim.RaiseOnReads(L"C:\\w.txt");
    EXPECT_THROW(sim.ReadFileHead(L"C:\\w.txt", head), FileException);
}

TEST(SimRegistry, QueryValueAsRegQueryValueExW) {
    const std::wstring key = L"SOFTWARE\\Test";
    SimPlatform sim;
    sim.SetDword(key, L"Four", 0x11223344);
    sim.SetValue(key, L"Six", kRegBinary, {1, 2, 3, 4, 5, 6});
    sim.SetValue(key, L"Two", kRegSz, {7, 8});
    EXPECT_FALSE(sim.OpenMachineKey(L"SOFTWARE\\Other"));
    {
        std::unique_ptr<RegistryKey> k = sim.OpenMachineKey(L"software\\TEST");
        ASSERT_TRUE(k);
        EXPECT_EQ(sim.OpenKeys(), 1);

        std::uint8_t data[4] = {9, 9, 9, 9};
        std::uint32_t type = 0, size = 4;
        EXPECT_EQ(k->QueryValue(L"four", &type, data, &size), 0u);
        EXPECT_EQ(type, kRegDword);
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(data[0], 0x44);

        std::fill(std::begin(data), std::end(data), 9);
        EXPECT_EQ(k->QueryValue(L"Six", &type, data, &size), kErrorMoreData);
        EXPECT_EQ(size, 6u);    // the room it needs
        EXPECT_EQ(data[0], 9);  // left as it was

        size = 4;
        EXPECT_EQ(k->QueryValue(L"Two", &type, data, &size), 0u);
        EXPECT_EQ(type, kRegSz);
        EXPECT_EQ(size, 2u);
        EXPECT_EQ(data[0], 7);
        EXPECT_EQ(data[2], 9);

        EXPECT_EQ(k->QueryValue(L"None", &type, data, &size), kErrorFileNotFound);
    }
    EXPECT_EQ(sim.OpenKeys(), 0);
    EXPECT_EQ(sim.KeysOpened(), 1);
}

TEST(SimEnvironment, ExpandAsExpandEnvironmentStringsW) {
    struct Case {
        const wchar_t* text;
        std::uint32_t count;
        const wchar_t* out;
    };
    const std::wstring longValue(300, L'x');
    // clang-format off
    const Case cases[] = {
        {L"%SystemDrive%", 3, L"C:"},
        {L"%systemdrive%\\x", 5, L"C:\\x"},
        {L"%Undefined%", 12, L"%Undefined%"},
        {L"100%", 5, L"100%"},
        {L"%Long%", 301, nullptr},  // the size it needs; no complete expansion
    };
    // clang-format on
    SimPlatform sim;
    sim.SetEnv(L"Long", longValue);
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        std::wstring out;
        EXPECT_EQ(sim.ExpandVariables(c.text, out), c.count);
        if (c.out) {
            EXPECT_EQ(out, c.out);
        } else {
            EXPECT_NE(out, longValue);
        }
    }
    sim.failExpansion = true;
    std::wstring out;
    EXPECT_EQ(sim.ExpandVariables(L"%SystemDrive%", out), 0u);
}

TEST(SimFaults, CallNumberNFailsInItsNaturalWay) {
    auto run = [](SimPlatform& sim) {
        sim.AddFile(L"D:\\a", "new");
        sim.SetDword(L"K", L"V", 1);
        std::wstring out;
        std::uint8_t data[4] = {};
        std::uint32_t type = 0, size = 4;
        std::string head;
        std::vector<std::wstring> results;
        results.push_back(sim.FileExists(L"D:\\a") ? L"exists" : L"missing");            // 1
        results.push_back(std::to_wstring(sim.CopyOver(L"D:\\a", L"C:\\a")));            // 2
        results.push_back(std::to_wstring(sim.ExpandVariables(L"%SystemDrive%", out)));  // 3
        std::unique_ptr<RegistryKey> key = sim.OpenMachineKey(L"K");                     // 4
        results.push_back(key ? L"key" : L"no key");
        if (key) results.push_back(std::to_wstring(key->QueryValue(L"V", &type, data, &size)));  // 5
        try {
            results.push_back(sim.ReadFileHead(L"D:\\a", head) ? L"read" : L"not read");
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
        {0, false, {L"exists", L"0", L"3", L"key", L"0", L"read"}},
        {1, false, {L"missing", L"0", L"3", L"key", L"0", L"read"}},
        {2, false, {L"exists", L"5", L"3", L"key", L"0", L"read"}},
        {3, false, {L"exists", L"0", L"0", L"key", L"0", L"read"}},
        {4, false, {L"exists", L"0", L"3", L"no key", L"read"}},
        {5, false, {L"exists", L"0", L"3", L"key", L"2", L"read"}},
        {6, false, {L"exists", L"0", L"3", L"key", L"0", L"not read"}},
        {6, true, {L"exists", L"0", L"3", L"key", L"0", L"raised"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "call " << c.call);
        SimPlatform sim;
        sim.FailCall(c.call);
        sim.faultReadThrows = c.readThrows;
        EXPECT_EQ(run(sim), c.results);
        EXPECT_EQ(sim.LogText().find("[fault]") != std::string::npos, c.call != 0) << sim.LogText();
    }
    SimPlatform sim;
    run(sim);
    EXPECT_EQ(sim.CallCount(), 6u);
}

}  // namespace
}  // namespace pagewell::sim
