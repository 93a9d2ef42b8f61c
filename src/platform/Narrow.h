// Wide text for test messages, traces and reports that are read as ASCII.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace pagewell {

// ASCII as it is; every other code unit as \uXXXX, so a name that differs
// only beyond ASCII still reads differently.
inline std::string Narrow(std::wstring_view text) {
    std::string narrow;
    for (const wchar_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            narrow.push_back(static_cast<char>(c));
        } else {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
            narrow += buffer;
        }
    }
    return narrow;
}

}  // namespace pagewell
