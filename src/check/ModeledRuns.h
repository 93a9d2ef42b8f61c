// The modeled computers: the package laid out on a simulated computer of
// each kind it can update, the program's own core run there, and a record
// of what each run did, taken from the run's reports and from the computer
// after it. The findings are written from these records alone.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "check/PackageCheck.h"
#include "copy/CopyAttempt.h"
#include "discovery/Location.h"

namespace pagewell::check {

// One kind of computer the package can update: its region and, on the
// per-language route, the installed edition (empty on the subfolder route).
struct ComputerKind {
    std::wstring region;
    std::wstring edition;
    RegionValues values;
};

// "JP/EN", or the region alone on the subfolder route.
std::wstring Label(const ComputerKind& kind);

// The package laid out on a computer before any run, as the program finds it.
struct LaidOutPackage {
    std::wstring payload;        // "ZA", "ZBC", or empty when there is neither
    std::wstring payloadName;    // the payload folder's own spelling
    bool payloadIsFile = false;  // a file of the payload's name, no folder
    // Entries the modeled file system cannot hold beside another: each with
    // the entry Windows takes its name for.
    std::vector<std::pair<std::wstring, std::wstring>> clashes;
    std::vector<ComputerKind> kinds;  // each kind of computer a route reads a folder for
};

// The path of a failed copy that Windows refuses as too long, if any.
enum class TooLong { No, Target, TargetFolder, Source };

// The copy was not made because the source or the target is a link or a
// file of two names.
bool MetALink(CopyOutcome outcome);
// The file was left out by the seal (not named, changed, missing, or its
// route refused) or for a device's name.
bool LeftOut(CopyOutcome outcome);

// Where a run stopped short of the version file, from its copies.
struct RouteEnd {
    bool pdfFailed = false;       // a PDF of the route was not installed
    bool versionTried = false;    // it got as far as copying the version file
    bool sealTurnedDown = false;  // a file of the route changed, missing or refused by the seal
};

// One file the run meant to write.
struct RecordedCopy {
    CopyAttempt attempt;
    std::wstring from;  // its source, relative to the package folder
    TooLong tooLong = TooLong::No;
};

// A payload folder of the route that the run did not read.
struct FolderNotRead {
    std::wstring path;      // on the computer
    std::wstring relative;  // relative to the package folder
};

// What the core did on one modeled computer. Paths relative to the package
// folder unless said otherwise.
struct RunRecord {
    ComputerKind kind;
    MachinePlan plan;           // what it installed
    std::wstring routeFolder;   // the payload folder its route reads
    std::wstring routeVersion;  // that folder's version file
    bool routeHasVersion = false;
    std::vector<RecordedCopy> copies;
    RouteEnd end;
    std::vector<FolderNotRead> foldersNotRead;
    // The folder the run listed for PDFs last, which decides whether the
    // version file is replaced; empty when it listed none.
    std::wstring lastPdfFolder;
    // The package's links and files of two names that the run met and did
    // not read.
    std::set<std::wstring> notFollowed;
    // The edition the next update reads from the version file this run
    // leaves; none where no edition is read back (the subfolder route, no
    // version file in the route, or one that is a link or has a second name).
    std::optional<std::wstring> editionReadBack;
};

// The package laid out on the modeled computers, each run on one computer
// of its own. seal is what the computers' program carries (none: no seal);
// prepare, when given, is applied to every computer before its run.
class ModeledComputers {
public:
    ModeledComputers(const Package& package, std::wstring moduleDir, std::optional<std::string> seal,
                     const std::function<void(sim::SimPlatform&)>& prepare);

    // The package as the program finds it beside itself.
    LaidOutPackage LayOut() const;
    // The run on a computer of this kind. Needs the payload LayOut found.
    RunRecord Run(const ComputerKind& kind, const std::wstring& payload) const;

private:
    const Package& m_package;
    const std::wstring m_moduleDir;
    const std::optional<std::string> m_seal;
    const std::function<void(sim::SimPlatform&)>& m_prepare;
};

}  // namespace pagewell::check
