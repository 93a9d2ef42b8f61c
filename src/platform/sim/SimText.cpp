#include "platform/sim/SimText.h"

#include <cstdio>
#include <cwchar>

#include "platform/Text.h"

namespace pagewell::sim {

// NTFS compares names after mapping each character through its upper-case
// table; the program folds names by the same table.
wchar_t FoldChar(wchar_t c) {
    return FoldNameChar(c);
}

std::u16string Utf16(std::wstring_view text) {
    std::u16string units;
    for (const wchar_t c : text) {
        const auto u = static_cast<std::uint32_t>(c);
        if (u > 0xFFFF) {
            units.push_back(static_cast<char16_t>(0xD800 + ((u - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((u - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(u));
        }
    }
    return units;
}

std::wstring Fold(std::wstring_view text) {
    return FoldName(text);
}

std::wstring Hex(std::uint32_t value) {
    wchar_t buffer[16];
    std::swprintf(buffer, 16, L"0x%02X", static_cast<unsigned>(value));
    return buffer;
}

std::wstring Number(std::uint64_t value) {
    return std::to_wstring(value);
}

}  // namespace pagewell::sim
