// The package check: what Pagewell would do with a package, found by running
// the program's own core on simulated computers of each kind the package can
// update, and what in the package no run would use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "check/PackageDisk.h"
#include "check/PdfContent.h"

namespace pagewell::sim {
class SimPlatform;
}

namespace pagewell::check {

// Where the package is taken to lie on the customer's computer: unpacked
// into the Downloads folder of a user named "Customer", under the package
// folder's own name. Its length counts toward the 260-character limits of
// the source paths.
inline constexpr const wchar_t* kModeledParentFolder = L"C:\\Users\\Customer\\Downloads\\";

struct PlannedCopy {
    std::wstring from;  // relative to the package folder
    std::wstring to;    // full path on the modeled computer
};

// One kind of computer: its region and, on the per-language route, the
// installed edition (empty on the subfolder route).
struct MachinePlan {
    std::wstring region;
    std::wstring edition;
    std::vector<PlannedCopy> copies;
    std::optional<PlannedCopy> versionFile;  // empty: the version file is not replaced
};

enum class Severity { Error, Note };

struct Finding {
    Severity severity = Severity::Error;
    std::string code;
    std::wstring path;  // relative to the package folder
    std::wstring message;
};

struct CheckResult {
    std::wstring payload;  // "ZA", "ZBC", or empty when there is neither
    std::wstring moduleDir;
    bool contentChecked = false;  // whether the PDFs' content was checked
    bool layoutOnly = false;      // not checked because the maker asked so
    std::vector<MachinePlan> machines;
    std::vector<Finding> findings;

    bool HasErrors() const;
};

struct CheckOptions {
    bool layoutOnly = false;                // --layout-only: the PDFs' content is not asked for
    bool pdfLibrary = PdfContentChecked();  // a test models a build without one
    unsigned workers = 0;                   // content checks at once; 0: one per processor
};

// A PDF that could be read when the package was loaded and no longer can.
struct PackageReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whether a finding is about the program beside the payload and its seal
// (a new release replaces that program, so these say nothing of the package).
bool IsFindingOfTheProgram(const std::string& code);

// prepare, when given, is applied to every modeled computer before its run.
// Throws PackageReadError.
CheckResult CheckPackage(const Package& package, const std::function<void(sim::SimPlatform&)>& prepare = {},
                         CheckOptions options = {});

}  // namespace pagewell::check
