#include "platform/Trace.h"

namespace pagewell {

std::wstring Decimal(std::uint64_t value) {
    std::wstring digits;
    do {
        digits.insert(digits.begin(), static_cast<wchar_t>(L'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return digits;
}

void TraceLine(PlatformOps& platform, std::initializer_list<std::wstring_view> pieces) {
    std::wstring line;
    for (const std::wstring_view piece : pieces) line += piece;
    platform.Trace(line);
}

}  // namespace pagewell
