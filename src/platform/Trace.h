// Trace lines built in one place: a call site lists its pieces, and the
// joining code exists once in the program instead of at every line.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/PlatformOps.h"

namespace pagewell {

// The decimal digits of a number.
std::wstring Decimal(std::uint64_t value);

// One trace line: the pieces joined, handed to PlatformOps::Trace.
void TraceLine(PlatformOps& platform, std::initializer_list<std::wstring_view> pieces);

}  // namespace pagewell
