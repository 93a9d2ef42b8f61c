// The seal's text form: what is read, what is refused, and the lookup by
// path as Windows compares names.
#include <gtest/gtest.h>

#include "app/Seal.h"

namespace pagewell {
namespace {

// Both are well-formed digests of 64 lower-case hex digits. The tests compare them as given and
// hash no file.
const std::string kHashA = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kHashB = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// One entry is hash, space, size, space, path and LF. The size is passed as text so that a test
// can write forms no number would print, such as 03 or -3.
std::string Line(const std::string& hash, const std::string& size, const std::string& path) {
    return hash + " " + size + " " + path + "\n";
}

TEST(SealTest, ReadsEachLineAndFindsPathsWithoutRegardToCase) {
    // The three paths are already in byte order, which Parse demands. The last literal is split
    // after \xA9 because the d of the next word is a hex digit and would be taken into the escape.
    const std::string text = "pagewell-seal 1\n" + Line(kHashA, "3", "ZA\\EU\\Manuals\\Guide.pdf") +
                             Line(kHashB, "0", "ZA\\EU\\Version.txt") +
                             Line(kHashA, "18446744073709551615",
                                  "ZA\\JP\\\xC3\xA9"
                                  "dition\\\xC3\x89T\xC3\x89.pdf");
    Seal seal;
    std::string error;
    ASSERT_TRUE(Seal::Parse(text, seal, error)) << error;
    ASSERT_EQ(seal.Entries().size(), 3u);
    EXPECT_EQ(seal.Entries()[0].size, 3u);
    EXPECT_EQ(HexDigest(seal.Entries()[0].sha256), kHashA);
    // This is 2^64 - 1, the largest size that fits; one more is refused in the test of the exact
    // form.
    EXPECT_EQ(seal.Entries()[2].size, 18446744073709551615ull);

    // The program asks with "ZA" and the region as the registry spells
    // them, and the file names as the folder lists them.
    const SealEntry* guide = seal.Find(L"za\\eu\\MANUALS\\guide.PDF");
    // The pointer is used below, so a failed lookup has to end the test here.
    ASSERT_NE(guide, nullptr);
    // The entry keeps the spelling of the seal, not that of the question.
    EXPECT_EQ(guide->path, L"ZA\\EU\\Manuals\\Guide.pdf");
    EXPECT_NE(seal.Find(L"ZA\\JP\\\u00C9DITION\\\u00E9t\u00E9.pdf"), nullptr);  // beyond ASCII too
    // The path has to match as a whole: a folder left out, a space added at the end or the leading
    // ZA dropped finds nothing.
    EXPECT_EQ(seal.Find(L"ZA\\EU\\Guide.pdf"), nullptr);
    EXPECT_EQ(seal.Find(L"ZA\\EU\\Manuals\\Guide.pdf "), nullptr);
    EXPECT_EQ(seal.Find(L"EU\\Manuals\\Guide.pdf"), nullptr);

    // Size and digest both have to agree; either one alone being right is not enough.
    EXPECT_TRUE(MatchesSeal(*guide, 3, seal.Entries()[0].sha256));
    EXPECT_FALSE(MatchesSeal(*guide, 4, seal.Entries()[0].sha256));
    EXPECT_FALSE(MatchesSeal(*guide, 3, seal.Entries()[1].sha256));
}

// A seal without entries is valid and finds no path, whereas a text without even the header is
// refused.
TEST(SealTest, AHeaderAloneIsASealOfNothing) {
    Seal seal;
    std::string error;
    ASSERT_TRUE(Seal::Parse("pagewell-seal 1\n", seal, error)) << error;
    EXPECT_TRUE(seal.Entries().empty());
    EXPECT_EQ(seal.Find(L"ZA\\EU\\Version.txt"), nullptr);
}

TEST(SealTest, RefusesAnythingButTheExactForm) {
    const std::string header = "pagewell-seal 1\n";
    // Following an entry for A.pdf, this one passes the order check, since A (0x41) sorts before a
    // (0x61), and so it reaches the check for one file in two spellings.
    const std::string good = Line(kHashA, "3", "ZA\\EU\\a.pdf");
    struct Case {
        const char* name;
        std::string text;
        const char* reason;  // part of the error
    };
    // Among the encodings, C0 AF is a slash written in two bytes and ED A0 80 stands for the
    // surrogate U+D800; UTF-8 allows neither. The size past 64 bits is exactly 2^64.
    const std::vector<Case> cases = {
        {"empty", "", "empty"},
        {"another version", "pagewell-seal 2\n" + good, "line 1"},
        {"a byte-order mark", "\xEF\xBB\xBF" + header + good, "line 1"},
        {"CR LF line ends", "pagewell-seal 1\r\n" + good, "line 1"},
        {"CR before LF on an entry", header + kHashA + " 3 ZA\\EU\\a.pdf\r\n", "line 2"},
        {"no LF at the end", header + kHashA + " 3 ZA\\EU\\a.pdf", "no LF"},
        {"an empty line", header + "\n" + good, "line 2"},
        {"upper-case hex",
         header +
             Line("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", "3", "ZA\\EU\\a.pdf"),
         "SHA-256"},
        {"a short hash", header + Line(kHashA.substr(1), "3", "ZA\\EU\\a.pdf"), "SHA-256"},
        {"a long hash", header + Line(kHashA + "0", "3", "ZA\\EU\\a.pdf"), "SHA-256"},
        {"a hash that is no hex", header + Line("g" + kHashA.substr(1), "3", "ZA\\EU\\a.pdf"), "SHA-256"},
        {"two spaces", header + kHashA + "  3 ZA\\EU\\a.pdf\n", "size"},
        {"a tab", header + kHashA + "\t3 ZA\\EU\\a.pdf\n", "line 2"},
        {"a size with a leading zero", header + Line(kHashA, "03", "ZA\\EU\\a.pdf"), "size"},
        {"a negative size", header + Line(kHashA, "-3", "ZA\\EU\\a.pdf"), "size"},
        {"a size past 64 bits", header + Line(kHashA, "18446744073709551616", "ZA\\EU\\a.pdf"), "size"},
        {"no path", header + kHashA + " 3 \n", "path"},
        {"a leading backslash", header + Line(kHashA, "3", "\\ZA\\EU\\a.pdf"), "path"},
        {"a trailing backslash", header + Line(kHashA, "3", "ZA\\EU\\"), "path"},
        {"two backslashes in a row", header + Line(kHashA, "3", "ZA\\\\EU\\a.pdf"), "path"},
        {"a forward slash", header + Line(kHashA, "3", "ZA/EU/a.pdf"), "path"},
        {"a name that leads up", header + Line(kHashA, "3", "ZA\\..\\a.pdf"), "path"},
        {"a name that stays", header + Line(kHashA, "3", "ZA\\.\\a.pdf"), "path"},
        {"a drive", header + Line(kHashA, "3", "C:\\ZA\\a.pdf"), "path"},
        {"a name ending in a space", header + Line(kHashA, "3", "ZA\\EU \\a.pdf"), "path"},
        {"a control character", header + Line(kHashA, "3", "ZA\\EU\\a\x01.pdf"), "path"},
        {"a wildcard", header + Line(kHashA, "3", "ZA\\EU\\*.pdf"), "path"},
        {"bytes that are no UTF-8", header + Line(kHashA, "3", "ZA\\EU\\\xFF.pdf"), "UTF-8"},
        {"an overlong form", header + Line(kHashA, "3", "ZA\\EU\\\xC0\xAF.pdf"), "UTF-8"},
        {"a surrogate in UTF-8", header + Line(kHashA, "3", "ZA\\EU\\\xED\xA0\x80.pdf"), "UTF-8"},
        {"a cut-off sequence", header + Line(kHashA, "3", "ZA\\EU\\a.pdf\xC3"), "UTF-8"},
        {"out of order", header + Line(kHashA, "3", "ZA\\EU\\b.pdf") + good, "sorted"},
        {"a path twice", header + good + good, "sorted"},
        {"one file in two spellings", header + Line(kHashA, "3", "ZA\\EU\\A.pdf") + good, "same file"},
    };
    for (const Case& c : cases) {
        Seal seal;
        std::string error;
        EXPECT_FALSE(Seal::Parse(c.text, seal, error)) << c.name;
        // The reason is compared too, so a text turned down by some other rule than the one under
        // test fails here.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        // Entries read before the bad line must not remain: in the out-of-order case the first
        // entry is valid by itself.
        EXPECT_TRUE(seal.Entries().empty()) << c.name;
    }
}

// Format sorts by the UTF-8 bytes of the path: B2.pdf (0x42), b.pdf (0x62), then the accented name
// (0xC3). The entries go in as b, accented, B2 and come back in the order 2, 0, 1.
TEST(SealTest, WritesWhatItReadsSortedByTheBytesOfThePath) {
    std::vector<SealEntry> entries(3);
    entries[0].path = L"ZA\\EU\\b.pdf";
    entries[0].size = 7;
    entries[1].path = L"ZA\\EU\\\u00E9.pdf";  // after every ASCII name, as its UTF-8 bytes sort
    entries[1].size = 0;
    entries[2].path = L"ZA\\EU\\B2.pdf";
    // This size needs more than 32 bits, so a narrower type on the way would change it.
    entries[2].size = 1234567890123ull;
    // A different byte is set in each digest, so the check below can tell whether the digest moved
    // with its path during the sort.
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].sha256[i] = static_cast<std::uint8_t>(0xA0 + i);

    const std::string text = Seal::Format(entries);
    EXPECT_EQ(text.substr(0, 16), "pagewell-seal 1\n");
    Seal seal;
    std::string error;
    ASSERT_TRUE(Seal::Parse(text, seal, error)) << error << "\n" << text;
    ASSERT_EQ(seal.Entries().size(), 3u);
    EXPECT_EQ(seal.Entries()[0].path, L"ZA\\EU\\B2.pdf");
    EXPECT_EQ(seal.Entries()[1].path, L"ZA\\EU\\b.pdf");
    EXPECT_EQ(seal.Entries()[2].path, L"ZA\\EU\\\u00E9.pdf");
    EXPECT_EQ(seal.Entries()[0].size, 1234567890123ull);
    EXPECT_EQ(seal.Entries()[0].sha256, entries[2].sha256);
    // Writing what was read gives the same bytes again, so the form does not depend on the order
    // the entries came in.
    EXPECT_EQ(Seal::Format(seal.Entries()), text);
}

}  // namespace
}  // namespace pagewell
