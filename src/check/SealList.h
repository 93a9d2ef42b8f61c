// The seal of a package (app/Seal.h): every file a run can install, found by
// the package check's model of the program, with its size and SHA-256 read
// from disk.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/Seal.h"
#include "check/PackageCheck.h"

namespace pagewell::check {

struct SealOfPackage {
    std::wstring payload;                // "ZA" or "ZBC"
    std::vector<SealEntry> entries;      // sealed, in the seal's order
    std::vector<std::wstring> unsealed;  // "path: why", each file of the package left out
    std::size_t checkErrors = 0;         // errors the package check finds
};

// False, with a one-line reason, when the package cannot be read, has no
// payload, a file cannot be hashed, or no run installs anything.
bool SealPackage(const std::filesystem::path& folder, SealOfPackage& seal, std::string& error);

}  // namespace pagewell::check
