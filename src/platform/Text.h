// String operations of the framework that the logic relies on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pagewell {

// _wcsicmp as the logic uses it: equal without regard to case, folding only
// the letters A to Z.
inline bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i], y = b[i];
        if (x >= L'A' && x <= L'Z') x = static_cast<wchar_t>(x - L'A' + L'a');
        if (y >= L'A' && y <= L'Z') y = static_cast<wchar_t>(y - L'A' + L'a');
        if (x != y) return false;
    }
    return true;
}

// One character of a file name through NTFS's upper-case table, for the
// letters names are written in: Latin (with Latin-1 and Latin Extended-A),
// Greek, Cyrillic and the full-width Latin letters; every other character
// stands for itself. Two names that fold alike name one file.
inline wchar_t FoldNameChar(wchar_t c) {
    const auto u = static_cast<std::uint32_t>(c);
    auto to = [](std::uint32_t v) { return static_cast<wchar_t>(v); };
    if (u >= 'a' && u <= 'z') return to(u - 0x20);
    if (u < 0xE0) return c;
    if (u <= 0xFE) return u == 0xF7 ? c : to(u - 0x20);  // not the division sign
    if (u == 0xFF) return to(0x178);
    if (u == 0x131) return c;  // dotless i has no capital of its own here
    if (u >= 0x100 && u <= 0x137) return to(u & ~1u);
    if (u >= 0x139 && u <= 0x148) return (u & 1) ? c : to(u - 1);
    if (u >= 0x14A && u <= 0x177) return to(u & ~1u);
    if (u >= 0x179 && u <= 0x17E) return (u & 1) ? c : to(u - 1);
    if (u == 0x3C2) return to(0x3A3);  // final sigma
    if (u >= 0x3B1 && u <= 0x3CB) return to(u - 0x20);
    if (u >= 0x430 && u <= 0x44F) return to(u - 0x20);
    if (u >= 0x450 && u <= 0x45F) return to(u - 0x50);
    if (u >= 0xFF41 && u <= 0xFF5A) return to(u - 0x20);
    return c;
}

inline std::wstring FoldName(std::wstring_view name) {
    std::wstring folded(name);
    for (wchar_t& c : folded) c = FoldNameChar(c);
    return folded;
}

// Whether text is prefix, without regard to case as EqualsNoCase, and then
// at least one character more: a path strictly below a folder's.
inline bool ExtendsNoCase(std::wstring_view text, std::wstring_view prefix) {
    return text.size() > prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Case-sensitive substring test.
inline bool Contains(std::wstring_view text, std::wstring_view part) {
    return text.find(part) != std::wstring_view::npos;
}

}  // namespace pagewell
