// File names compared as Windows compares them: each character mapped
// through NTFS's upper-case table. One rule for the simulated machine's file
// system and for every lookup of the core that must agree with it.
#pragma once

#include <string>
#include <string_view>

namespace pagewell {

// One character through NTFS's upper-case table, for the letters a
// package's names are written in; every other character stands for itself.
wchar_t FoldNameChar(wchar_t c);
// A name or path in the form Windows compares it.
std::wstring FoldName(std::wstring_view text);

}  // namespace pagewell
