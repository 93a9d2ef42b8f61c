// Text helpers the simulated machine's parts share: names compared as NTFS
// compares them, and numbers and names written for its call records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Narrow.h"

namespace pagewell::sim {

// One character through NTFS's upper-case table, for the letters a
// package's names are written in.
wchar_t FoldChar(wchar_t c);
// A name or path in the form the machine compares and keys it by.
std::wstring Fold(std::wstring_view text);
// The UTF-16 code units of a name, in which NTFS orders names.
std::u16string Utf16(std::wstring_view text);

using pagewell::Narrow;
// "0x20": attribute words and message box styles as the records write them.
std::wstring Hex(std::uint32_t value);
std::wstring Number(std::uint64_t value);

}  // namespace pagewell::sim
