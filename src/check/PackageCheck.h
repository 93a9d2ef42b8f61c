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

// One file or folder of the package; path relative to the package folder,
// with backslashes. A version file carries its head (only the first line
// is ever read); a PDF only its size and where it lies on disk, read when
// its content is checked, so that a package of any size takes memory by
// its count of files. A junction or symbolic link is kept as a link, never
// read through: folder then says whether it leads to a folder. names is a
// file's count of names: more than one is a hard link.
struct PackageEntry {
    std::wstring path;
    bool folder = false;
    std::string content;
    bool link = false;
    std::uint32_t names = 1;
    std::uint64_t size = 0;
    std::filesystem::path disk;
};

struct Package {
    std::wstring name;  // the package folder's own name
    std::vector<PackageEntry> entries;
};

// Reads the folder from disk. False, with a one-line reason, when it is
// missing, not a folder, or when it or anything a run may read in it (a
// folder, a PDF, a version file) cannot be read: the reason then names that
// path and the cause.
bool LoadPackage(const std::filesystem::path& folder, Package& package, std::string& error);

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
inline bool IsFindingOfTheProgram(const std::string& code) {
    return code == "missing-sealed-file" || code == "changed-since-sealed" || code == "not-sealed" ||
           code == "unreadable-seal" || code == "not-a-program" || code == "unsealed-program";
}

// prepare, when given, is applied to every modeled computer before its run.
// Throws PackageReadError.
CheckResult CheckPackage(const Package& package, const std::function<void(sim::SimPlatform&)>& prepare = {},
                         CheckOptions options = {});

}  // namespace pagewell::check
