#include "check/PackageCheck.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "check/CheckReport.h"
#include "check/Findings.h"
#include "check/ModeledRuns.h"
#include "check/PackageDisk.h"
#include "check/PackageSeal.h"
#include "check/PdfContent.h"

namespace pagewell::check {

bool CheckResult::HasErrors() const {
    return std::any_of(findings.begin(), findings.end(),
                       [](const Finding& finding) { return finding.severity == Severity::Error; });
}

// The package's own seal and files are read first, then every kind of
// computer runs the core, one computer at a time, and only then are the
// findings written, from what those recorded.
CheckResult CheckPackage(const Package& package, const std::function<void(sim::SimPlatform&)>& prepare,
                         CheckOptions options) {
    CheckResult result;
    result.moduleDir = std::wstring(kModeledParentFolder) + package.name + L"\\";
    result.contentChecked = options.pdfLibrary && !options.layoutOnly;
    result.layoutOnly = options.layoutOnly;
    const unsigned workers = options.workers ? options.workers : ProcessorCount();

    const PackageSeal seal = ReadPackageSeal(package, workers);
    const ModeledComputers computers(package, result.moduleDir, seal.modeled, prepare);
    const LaidOutPackage laidOut = computers.LayOut();
    result.payload = laidOut.payload;
    std::vector<RunRecord> runs;
    for (const ComputerKind& kind : laidOut.kinds) runs.push_back(computers.Run(kind, laidOut.payload));
    for (const RunRecord& run : runs) result.machines.push_back(run.plan);

    // Every PDF in hand read from disk when its turn comes, as many at once
    // as there are workers, each in its own QPDF object, so that only those
    // in hand take memory.
    const ContentCheck checkContent = [&](const std::vector<const PackageEntry*>& pdfs) {
        std::vector<std::optional<PdfVerdict>> verdicts(pdfs.size());
        RunInParallel(pdfs.size(), workers, [&](std::size_t i) {
            std::string bytes, cause;
            if (!ReadFileBytes(pdfs[i]->disk, std::string::npos, bytes, cause))
                throw PackageReadError("cannot read " + PathText(pdfs[i]->disk) + ": " + cause);
            verdicts[i] = CheckPdfContent(bytes, Utf8(pdfs[i]->path));
        });
        return verdicts;
    };
    result.findings = WriteFindings({package, result.moduleDir, seal, laidOut, runs, options}, checkContent);
    return result;
}

}  // namespace pagewell::check
