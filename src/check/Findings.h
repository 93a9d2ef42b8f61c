// The package check's findings: one table of every kind of finding, with
// its code, severity and consequence, and the findings written from what
// was recorded of the package, its program's seal and each modeled run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/ModeledRuns.h"
#include "check/PackageCheck.h"
#include "check/PackageSeal.h"
#include "check/PdfContent.h"

namespace pagewell::check {

// What was recorded, whole, before any finding is written.
struct CheckRecords {
    const Package& package;
    std::wstring moduleDir;
    const PackageSeal& seal;
    const LaidOutPackage& laidOut;
    const std::vector<RunRecord>& runs;
    CheckOptions options;
};

// The content of each PDF given, in order, opened as a document: none
// where it is sound. Throws PackageReadError.
using ContentCheck =
    std::function<std::vector<std::optional<PdfVerdict>>(const std::vector<const PackageEntry*>& pdfs)>;

// Every finding, one of each code and path (the first computer's that
// meets it), errors first, then notes, each by path.
std::vector<Finding> WriteFindings(const CheckRecords& records, const ContentCheck& checkContent);

}  // namespace pagewell::check
