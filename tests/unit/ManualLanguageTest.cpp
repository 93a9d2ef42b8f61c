// The installed language edition, from the first line of the version file.
#include <iterator>
#include <random>
#include <string_view>

#include "Machine.h"
#include "discovery/ManualLanguage.h"

namespace pagewell::test {
namespace {

const std::wstring& kVersionFile = kJpVersion;

// Taking int lets a list hold values such as 0xFF, which as a char constant in braces would be a
// narrowing error where char is signed. Appending byte by byte keeps zeros, where building the
// string from a plain literal would stop at the first one.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string text;
    for (int b : bytes) text.push_back(static_cast<char>(b));
    return text;
}

// The expected codes follow from a substring search in a fixed order of codes, not from where a
// code stands in the line: "TW KR" and "KR TW" both give KR, and "FRENCH" gives EN because E and N
// stand side by side in it. An empty code means that none was found.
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
        {"a CR ending the file stays", "Version TW\r", L"TW"},
        {"a lone CR splits a code", "E\rN", L""},
        {"CR CR LF: the first CR stays, no code", "KR\r\r\nJ", L"KR"},
        {"CR then 0x1A", Bytes({'B', 'P', '\r', 0x1A, 'J'}), L"BP"},
        {"CR then a zero byte", Bytes({'I', 'E', '\r', 0, 'J'}), L"IE"},
        {"J late in a long line beats EN early in it", "EN " + std::string(20000, '.') + "J\n", L"J"},
        {"table order across a long line", "TW " + std::string(9000, '.') + " KR", L"KR"},
        {"a code only after a zero byte far into the line", std::string(9000, '.') + std::string(1, '\0') + "EN", L""},
        {"a code only after 0x1A far into the line", std::string(9000, '.') + "\x1A" "EN", L""},
        {"a line of 3 MiB without a line end, the code at its very end", std::string(3 << 20, '.') + "CS", L"CS"},
        {"a line of 3 MiB with an LF at its end, the code after it", std::string(3 << 20, '.') + "\nCS", L""},
    };
    // clang-format on
    // However the reads cut the file: a code, a CR LF or a stop byte may lie
    // across two reads.
    const std::size_t readSizes[] = {1, 2, 3, 4096, 65536};
    // With reads of 1 byte any two-letter code is cut in half, and 2 and 3 shift where the cuts
    // fall. At 4096 a code behind 9000 dots arrives in the third read, which starts at offset
    // 8192, so what earlier reads found has to be kept until then.
    for (const Case& c : cases) {
        for (const std::size_t readSize : readSizes) {
            SCOPED_TRACE(testing::Message() << c.name << ", reads of " << readSize << " bytes");
            // A fresh platform for each pairing, so that no file or trace of one run reaches the
            // next.
            SimPlatform sim;
            sim.readChunk = readSize;
            sim.AddFile(kVersionFile, c.content);
            EXPECT_EQ(DetectManualLanguage(sim, kVersionFile), c.code);
        }
    }
}

// The reader against the rules on the whole file, on many generated files
// cut into reads at random: bytes that make codes, line ends, CRs, zero
// bytes and 0x1A, lines short and past the part the trace shows.
TEST(FirstLineReader, AgreesWithTheWholeLineRules) {
    // An array of single characters, not a string literal: a literal would add its own terminating
    // zero and std::size would count it. Here the one zero byte is a deliberate entry among 24.
    const char alphabet[] = {'J', 'E', 'N', 'L', 'A', 'B', 'P',  'F',  'C',  'I',    'K',    'R',
                             'T', 'W', 'S', 'j', 'e', 'x', '\r', '\n', '\0', '\x1A', '\xFF', ' '};
    // The seed is fixed and the numbers are used raw with %, because the standard fixes the output
    // of mt19937 but not that of the distributions. A failing round therefore comes back the same
    // everywhere.
    std::mt19937 random(20270102);
    for (int round = 0; round < 20000; ++round) {
        // One round in ten may reach 599 bytes, the others 39. Length 0 occurs too: the reader
        // then takes nothing and must still agree with the empty line.
        const std::size_t length = random() % (round % 10 == 0 ? 600 : 40);
        // A byte ends the line with a chance of 1/4 times 3/24, or 1 in 32, since LF, zero and
        // 0x1A are three of the 24 entries. Adding entries to the alphabet changes how long the
        // lines get.
        std::string bytes;
        // Mostly plain text, so that lines run long enough to matter.
        for (std::size_t i = 0; i < length; ++i)
            bytes.push_back(random() % 4 == 0 ? alphabet[random() % std::size(alphabet)] : 'x');
        // The reference result, worked out from the whole content at once; the reader below sees
        // the same bytes in pieces.
        const std::wstring line = FirstLineOf(bytes);

        FirstLineReader reader;
        // Drawn once a round, from 1 to 8, so some rounds use single bytes throughout and others
        // mix sizes. The lower bound of 1 keeps each chunk from being empty, without which the
        // loop might not advance.
        const std::size_t maxRead = 1 + random() % 8;
        std::string_view rest = bytes;
        while (!rest.empty()) {
            const std::string_view chunk = rest.substr(0, 1 + random() % maxRead);
            rest.remove_prefix(chunk.size());
            // False means that the reader wants no more bytes. Its answers are asked for right
            // after the loop with no closing call, so they must be complete at that point, and
            // also when the input simply ran out.
            if (!reader.Take(chunk)) break;
        }
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << testing::PrintToString(bytes));
        // Fatal on purpose: the first round that disagrees ends the test instead of flooding the
        // output with thousands of failures.
        ASSERT_EQ(reader.LanguageCode(), LanguageCodeOf(line));
        // The reader keeps just the beginning of the line for the trace. On a shorter line substr
        // returns the whole of it, so one comparison serves both lengths.
        ASSERT_EQ(reader.Shown(), line.substr(0, FirstLineReader::kShownCharacters));
    }
}

// The version file held open by another program: the reading shares read,
// write and delete, so only a holder that shares no reading refuses it, and
// one that lets go within a moment is waited out.
TEST(DetectManualLanguage, HoldersOfTheVersionFile) {
    struct Case {
        const char* name;
        std::function<void(SimPlatform&)> hold;
        const wchar_t* code;
        std::size_t waits;  // of the tries again
    };
    // Between N tries lie N - 1 waits, so 5 tries would give 4. A lock that refuses exactly this
    // many times lets the last try through, which is why that case and the ones never let in
    // expect the same number of waits.
    constexpr std::size_t kAllRefused = kVersionReadAttempts - 1;
    // Wraps one way of opening the file into a function for the table. The inner lambda copies
    // open, as it is called long after this one has returned.
    const auto holds = [](sim::OtherOpen open) {
        return [open](SimPlatform& s) { s.Hold(kVersionFile, open); };
    };
    // clang-format off
    const Case cases[] = {
        {"read access sharing everything (an indexer)", holds({.read = true, .shareRead = true, .shareWrite = true, .shareDelete = true}), L"EN", 0},
        {"read access sharing read only", holds({.read = true, .shareRead = true}), L"EN", 0},
        {"read and write access sharing read and write", holds({.read = true, .write = true, .shareRead = true, .shareWrite = true}), L"EN", 0},
        {"write access sharing read (a writer that lets others read)", holds({.write = true, .shareRead = true}), L"EN", 0},
        {"attributes only, sharing nothing", holds({}), L"EN", 0},
        {"read access sharing write and delete but not read", holds({.read = true, .shareWrite = true, .shareDelete = true}), L"", kAllRefused},
        {"write access sharing nothing", holds({.write = true}), L"", kAllRefused},
        {"sharing nothing, let go after three refusals", [](SimPlatform& s) { s.Lock(kVersionFile, 3); }, L"EN", 3},
        {"sharing nothing, let go at the last try", [](SimPlatform& s) { s.Lock(kVersionFile, kAllRefused); }, L"EN", kAllRefused},
        {"sharing nothing, for good", [](SimPlatform& s) { s.Lock(kVersionFile); }, L"", kAllRefused},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimPlatform sim;
        sim.AddFile(kVersionFile, "Version 1.0 EN\r\n");
        c.hold(sim);
        EXPECT_EQ(DetectManualLanguage(sim, kVersionFile), c.code);
        EXPECT_EQ(sim.Waits().size(), c.waits);
        // Parentheses, not braces: this is a vector of c.waits equal delays. Three refusals must
        // leave three entries of kVersionReadRetryDelayMs, with no growing delay and none after
        // the final try.
        EXPECT_EQ(sim.Waits(), std::vector<std::uint32_t>(c.waits, kVersionReadRetryDelayMs));
        // An empty expected code marks the cases in which no try succeeded, and those have to say
        // why in the trace.
        if (*c.code == 0) {
            // Fatal, because back() on an empty list is undefined.
            ASSERT_FALSE(sim.TraceLines().empty());
            // Error 32 is Windows' sharing violation. The message has to be the last line of the
            // trace and to count tries, not waits.
            EXPECT_EQ(sim.TraceLines().back(),
                      L"installed version file " + kVersionFile + L" cannot be opened, error 32, through " +
                          std::to_wstring(kVersionReadAttempts) +
                          L" tries: another program holds it open and shares no reading");
        }
    }
}

// Pins the line rules by themselves: a CR goes only when an LF follows directly, a zero byte or
// 0x1A ends the line, and a byte becomes the character of the same value. So "A\r\r\nB" keeps its
// first CR, and FF FE J 0 yields three characters.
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
    // Three characters for the drive and 250 for the folder make 253. Adding "\v.txt" gives 259,
    // the longest path that fits Windows' limit of 260 with its terminating zero.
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
             // The file is stored under its 259-character name, while the path handed back doubles
             // the last backslash. Windows takes both spellings for the same file, so length alone
             // separates this case from the one that is read at the end.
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
        // Looking up the language must leave the computer as it was, also when it fails.
        EXPECT_TRUE(sim.Writes().empty());
    }
    // One character shorter, the same file is read.
    SimPlatform sim;
    sim.AddFile(deepFolder + L"\\v.txt", "EN\n");
    EXPECT_EQ(DetectManualLanguage(sim, deepFolder + L"\\v.txt"), L"EN");
}

}  // namespace
}  // namespace pagewell::test
