// The installed language edition, from the first line of the version file.
#include "Machine.h"
#include "discovery/ManualLanguage.h"

namespace pagewell::test {
namespace {

const std::wstring& kVersionFile = kJpVersion;

// The list holds ints so that values above 0x7F can be written as they are; a braced list of char
// would reject 0xFF as narrowing where char is signed. Appending one by one keeps zero bytes,
// which building from a C string would cut off: {'E', 'N', 0, 'J', '\n'} gives five characters.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string text;
    for (int b : bytes) text.push_back(static_cast<char>(b));
    return text;
}

// Codes are matched as substrings in a fixed order, so position does not decide: "TW KR" and "KR
// TW" both give KR, and FRENCH gives EN. A zero or 0x1A byte ends the text. In UTF-16 a zero
// follows each ASCII letter, so after FF FE just the first letter is seen, enough for J but not
// for EN.
TEST(DetectManualLanguage, FirstLineRules) {
    struct Case {
        const char* name;
        std::string content;
        const wchar_t* code;
    };
    // clang-format off
    const Case cases[] = {
        {"plain", "Version 2.0 EN\n", L"EN"},
        {"J is tested first", "EN (J)\n", L"J"},
        {"table order, not line order", "TW KR\n", L"KR"},
        {"KR before TW", "KR TW\n", L"KR"},
        {"inside a word", "FRENCH\n", L"EN"},
        {"case-sensitive", "en\n", L""},
        {"each code", "xLAx", L"LA"},
        {"BP", "BP", L"BP"},
        {"FC", "FC", L"FC"},
        {"IE", "IE", L"IE"},
        {"CS", "CS", L"CS"},
        {"lower-case j", "japan", L""},
        {"second line only", "Version 2.0\nEN\n", L""},
        {"300 characters ending in CS", std::string(298, 'x') + "CS\nJ\n", L"CS"},
        {"CR LF", "Version EN\r\nJ\r\n", L"EN"},
        {"a lone CR stays in the line", "Version\rEN\n", L"EN"},
        {"CR LF splits no code", "E\r\nN", L""},
        {"zero byte before the code", Bytes({'V', 0, 'E', 'N', '\n'}), L""},
        {"zero byte after the code", Bytes({'E', 'N', 0, 'J', '\n'}), L"EN"},
        {"UTF-16 EN", Bytes({0xFF, 0xFE, 'E', 0, 'N', 0, '\n', 0}), L""},
        {"UTF-16 J", Bytes({0xFF, 0xFE, 'J', 0, 'P', 0, '\n', 0}), L"J"},
        {"UTF-8 BOM", Bytes({0xEF, 0xBB, 0xBF, 'E', 'N', '\n'}), L"EN"},
        {"bytes above 0x7F stay single characters", Bytes({0xC5, 'K', 'R', 0xE9}), L"KR"},
        {"0x1A before the code", Bytes({'V', 0x1A, 'E', 'N'}), L""},
        {"0x1A after the code", Bytes({'T', 'W', 0x1A, 'J'}), L"TW"},
        {"no line end", "Version FC", L"FC"},
        {"empty file", "", L""},
        {"only a line end", "\n", L""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimPlatform sim;
        sim.AddFile(kVersionFile, c.content);
        EXPECT_EQ(DetectManualLanguage(sim, kVersionFile), c.code);
    }
}

// A CR is dropped only directly before the LF: A CR CR LF keeps one CR, and a CR that ends the
// bytes without an LF stays. Each byte becomes one wide character of the same value, so FF FE
// arrives as U+00FF U+00FE.
TEST(FirstLineOf, TextModeReading) {
    struct Case {
        std::string bytes;
        std::wstring line;
    };
    // clang-format off
    const Case cases[] = {
        {"EN\r\nJ", L"EN"},
        {"A\rB\n", L"A\rB"},
        {"A\r\r\nB", L"A\r"},
        {"A\r", L"A\r"},
        {Bytes({'A', 0x1A, '\n'}), L"A"},
        {Bytes({0xFF, 0xFE, 'J', 0}), L"\u00FF\u00FEJ"},
        {Bytes({'A', 0, 'B'}), L"A"},
        {"", L""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.line));
        EXPECT_EQ(FirstLineOf(c.bytes), c.line);
    }
}

TEST(DetectManualLanguage, UnreadableFileGivesNoCode) {
    struct Case {
        const char* name;
        std::function<std::wstring(SimPlatform&)> setUp;  // returns the path to read
    };
    // 3 + 250 = 253 characters. The last case adds two backslashes and v.txt, seven more, for 260;
    // the doubled backslash lengthens the path without naming another file.
    const std::wstring deepFolder = L"C:\\" + std::wstring(250, L'd');
    // clang-format off
    const Case cases[] = {
        {"missing", [](SimPlatform&) { return kVersionFile; }},
        {"empty path", [](SimPlatform&) { return std::wstring(); }},
        {"held open by another program",
         [](SimPlatform& s) {
             s.AddFile(kVersionFile, "EN\n");
             s.Lock(kVersionFile);
             return kVersionFile;
         }},
        {"a folder",
         [](SimPlatform& s) {
             s.AddFolder(kVersionFile);
             return kVersionFile;
         }},
        {"read error",
         [](SimPlatform& s) {
             s.AddFile(kVersionFile, "EN\n");
             s.RaiseOnReads(kVersionFile);
             return kVersionFile;
         }},
        {"path of 260 characters",
         [&](SimPlatform& s) {
             s.AddFile(deepFolder + L"\\v.txt", "EN\n");
             return deepFolder + L"\\\\v.txt";
         }},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimPlatform sim;
        const std::wstring path = c.setUp(sim);
        EXPECT_EQ(DetectManualLanguage(sim, path), L"");
        // Whatever made the read fail, the lookup must not have tried to change anything.
        EXPECT_TRUE(sim.Writes().empty());
    }
    // One character shorter, the same file is read.
    SimPlatform sim;
    // 253 + 6 = 259 characters. Finding the code here shows that the 260-character case fails by
    // its length and not because the file is missing.
    sim.AddFile(deepFolder + L"\\v.txt", "EN\n");
    EXPECT_EQ(DetectManualLanguage(sim, deepFolder + L"\\v.txt"), L"EN");
}

}  // namespace
}  // namespace pagewell::test
