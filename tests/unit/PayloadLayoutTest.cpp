// The names of the package's layout that Windows itself decides.
#include <gtest/gtest.h>

#include <string>

#include "app/PayloadLayout.h"
#include "platform/Narrow.h"

namespace pagewell {
namespace {

// Device names as Windows reads them: the part before the first dot, its
// trailing spaces and the name's trailing dots and spaces dropped, in any
// letter case.
TEST(PayloadLayout, ReservedNames) {
    struct Case {
        const wchar_t* name;
        bool reserved;
    };
    // clang-format off
    const Case cases[] = {
        {L"CON", true}, {L"Con", true}, {L"prn", true}, {L"AUX", true}, {L"nul", true},
        {L"nul.txt", true}, {L"CON.pdf", true}, {L"aux.pdf", true}, {L"NUL.tar.gz", true},
        {L"AUX.", true}, {L"CON ", true}, {L"CON .pdf", true}, {L"CON  ...", true}, {L"con. .", true},
        {L"COM1", true}, {L"com9.pdf", true}, {L"LPT1.pdf", true}, {L"lpt5", true},
        {L"COM\u00B9", true}, {L"lpt\u00B9.x", true}, {L"COM\u00B2.pdf", true}, {L"LPT\u00B3", true},
        {L"COM0", false}, {L"LPT0.pdf", false}, {L"COM10.pdf", false}, {L"COM", false}, {L"LPT.pdf", false},
        {L"COM\u2074", false},  // only the superscripts 1 to 3 are Latin-1 digits
        {L"CONSOLE.pdf", false}, {L"xCON.pdf", false}, {L"CON_1.pdf", false}, {L" CON.pdf", false},
        {L"NULL", false}, {L"AUX1", false}, {L".CON", false}, {L"Guide.pdf", false}, {L"", false},
        {L"C\u00D6N", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(IsReservedName(c.name), c.reserved) << Narrow(c.name);
    }
}

}  // namespace
}  // namespace pagewell
