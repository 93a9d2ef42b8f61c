// What the checks share: one verdict line per case and the exit code.
#pragma once

#include <cstdio>
#include <string>

#include "platform/Narrow.h"

namespace wincheck {

inline int failures = 0;

inline void Expect(bool ok, const std::string& name, const std::string& detail = {}) {
    if (ok) {
        std::printf("OK   %s\n", name.c_str());
    } else {
        std::printf("FAIL %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
        ++failures;
    }
}

// A case this system cannot show, and why; not a failure.
inline void Skip(const std::string& name, const std::string& why) {
    std::printf("SKIP %s: %s\n", name.c_str(), why.c_str());
}

inline int ExitCode() {
    std::printf("%s\n", failures == 0 ? "all passed" : "FAILED");
    return failures == 0 ? 0 : 1;
}

// Wide text as printable ASCII, for the verdict lines.
inline std::string Printable(const std::wstring& text) {
    return pagewell::Narrow(text);
}

// ASCII text as wide text.
inline std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

}  // namespace wincheck
