// The package check's command line: its output, plain or JSON, and its
// exit code. Other tools call it, so both are a contract (README).
#pragma once

#include <filesystem>
#include <string>

#include "check/PackageCheck.h"

namespace pagewell::check {

inline constexpr int kExitClean = 0;
inline constexpr int kExitErrors = 1;
inline constexpr int kExitNoPackage = 2;

// Text as UTF-8, and back (a byte that is no part of UTF-8 becomes U+FFFD).
std::string Utf8(std::wstring_view text);
std::wstring FromUtf8(const std::string& bytes);
// A path of this machine as UTF-8, for messages: the host's bytes as they
// are, Windows' UTF-16 converted (where path::string() could throw).
std::string PathText(const std::filesystem::path& path);

std::string FormatPlain(const CheckResult& result);
// One JSON object; every non-ASCII character written as \uXXXX. A run that
// cannot check (exit 2) writes {"error": "..."} instead.
std::string FormatJson(const CheckResult& result);

// pagewell-check [--json] [--layout-only] PACKAGE_FOLDER, given the arguments after the
// program's name. Fills out and err (UTF-8) and returns the exit code.
int RunCheck(const std::vector<std::filesystem::path>& arguments, std::string& out, std::string& err);

}  // namespace pagewell::check
