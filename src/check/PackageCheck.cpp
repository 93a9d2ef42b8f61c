#include "check/PackageCheck.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>

#include "app/PagewellApp.h"
#include "app/PayloadLayout.h"
#include "app/Seal.h"
#include "check/CheckReport.h"
#include "check/PackageDisk.h"
#include "check/PdfContent.h"
#include "check/ProgramSeal.h"
#include "discovery/Location.h"
#include "discovery/ManualLanguage.h"
#include "platform/PlatformOps.h"
#include "platform/Sha256.h"
#include "platform/Text.h"
#include "platform/sim/SimPlatform.h"

namespace pagewell::check {
namespace {

using sim::SimPlatform;

constexpr std::size_t kVersionHeadLimit = 64 * 1024;
// Where the package's links lead on the modeled computers: outside it.
constexpr const wchar_t* kLinkTargets = L"C:\\Users\\Customer\\Elsewhere\\";

// --- Reading the package from disk -----------------------------------------------

// A name as Windows will see it. The host's names are UTF-8 bytes.
std::wstring WideName(const std::filesystem::path& name) {
#ifdef _WIN32
    return name.wstring();
#else
    return FromUtf8(name.native());
#endif
}

bool IsVersionFileName(std::wstring_view name) {
    return EqualsNoCase(name, kPayloadVersionName);
}

// The installed version file as it is named on the computers (the program
// opens it as Version.txt, which Windows finds all the same).
constexpr const wchar_t* kInstalledVersionName = L"version.txt";

// A name that no Windows folder can hold. A device's name is one too, said
// as such (IsReservedName).
bool IsInvalidName(std::wstring_view name) {
    if (IsReservedName(name)) return false;
    if (name.empty() || name.back() == L'.' || name.back() == L' ') return true;
    return std::any_of(name.begin(), name.end(), [](wchar_t c) {
        return c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos;
    });
}

// Whether the entry, or a folder above it, in ZA or ZBC has a device's
// name: Windows opens no such path as a file, the program installs none,
// and the modeled computers leave it out.
bool UnderReservedName(const std::vector<std::wstring>& parts, bool folder) {
    if (parts.size() < 2 || !(EqualsNoCase(parts[0], kPayloadZa) || EqualsNoCase(parts[0], kPayloadZbc)))
        return false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const bool own = i + 1 == parts.size();
        if (IsReservedName(parts[i]) && (!own || folder || IsPdfName(parts[i]))) return true;
    }
    return false;
}

}  // namespace

namespace {

namespace fs = std::filesystem;

bool CannotRead(const fs::path& path, const std::string& cause, std::string& error) {
    error = "cannot read " + PathText(path) + ": " + cause;
    return false;
}

// A path below the package folder as the package names it: with backslashes.
std::wstring PackagePath(const std::wstring& parent, const fs::path& name) {
    return parent.empty() ? WideName(name) : parent + L"\\" + WideName(name);
}

// A file's count of names and size, and the head of a version file. A PDF
// is only opened here, so that one that cannot be read stops the check now.
bool ReadFileEntry(const fs::path& path, const DiskEntry& disk, PackageEntry& item, std::string& error) {
    const std::wstring name = WideName(path.filename());
    const bool pdf = IsPdfName(name), version = IsVersionFileName(name);
    std::string cause;
    if (disk.kind == DiskKind::File) {
        item.names = disk.names;
        item.size = disk.size;
        item.disk = path;
        if ((pdf && !ReadFileBytes(path, 0, item.content, cause)) ||
            (version && !ReadFileBytes(path, kVersionHeadLimit, item.content, cause)))
            return CannotRead(path, cause, error);
        return true;
    }
    // A pipe, socket or device: a read could wait for ever.
    if (pdf || version) return CannotRead(path, "not a regular file", error);
    return true;
}

// Every entry below folder, depth first. Stops at the first folder or file
// that cannot be read, naming it.
bool Walk(const fs::path& folder, const std::wstring& relative, Package& package, std::string& error) {
    std::vector<fs::path> names;
    std::string cause;
    if (!ListFolder(folder, names, cause)) return CannotRead(folder, cause, error);
    for (const fs::path& name : names) {
        const fs::path path = folder / name;
        DiskEntry disk;
        if (!LookAt(path, disk, cause)) return CannotRead(path, cause, error);
        PackageEntry item;
        item.path = PackagePath(relative, name);
        item.link = disk.link;
        if (item.link) {
            // Kept as a link: what it leads to is no part of the package,
            // and the program does not read it either.
            item.folder = disk.linkToFolder;
            package.entries.push_back(std::move(item));
            continue;
        }
        item.folder = disk.kind == DiskKind::Folder;
        if (!item.folder && !ReadFileEntry(path, disk, item, error)) return false;
        const bool folderEntry = item.folder;
        const std::wstring itemPath = item.path;
        package.entries.push_back(std::move(item));
        if (folderEntry && !Walk(path, itemPath, package, error)) return false;
    }
    return true;
}

}  // namespace

bool LoadPackage(const std::filesystem::path& folder, Package& package, std::string& error) {
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (!fs::exists(status)) {
        error = "no such folder";
        return false;
    }
    if (!fs::is_directory(status)) {
        error = "not a folder";
        return false;
    }
    const fs::path absolute = fs::absolute(folder, ec).lexically_normal();
    fs::path base = absolute.has_filename() ? absolute : absolute.parent_path();
    package.name = WideName(base.filename());
    if (package.name.empty()) package.name = L"Package";
    if (!Walk(folder, L"", package, error)) return false;
    // Parents before their children, and one order on every host.
    std::sort(package.entries.begin(), package.entries.end(),
              [](const PackageEntry& a, const PackageEntry& b) { return a.path < b.path; });
    return true;
}

bool CheckResult::HasErrors() const {
    return std::any_of(findings.begin(), findings.end(),
                       [](const Finding& finding) { return finding.severity == Severity::Error; });
}

namespace {

// --- The modeled computers -----------------------------------------------------------

std::vector<std::wstring> Split(const std::wstring& path) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find(L'\\', start)) != std::wstring::npos; start = slash + 1) {
        parts.push_back(path.substr(start, slash - start));
    }
    parts.push_back(path.substr(start));
    return parts;
}

std::wstring Join(const std::vector<std::wstring>& parts, std::size_t count) {
    std::wstring path;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) path += (i ? L"\\" : L"") + parts[i];
    return path;
}

std::optional<RegionValues> RegionNamed(std::wstring_view name) {
    for (const RegionValues& region : RegionRegistryValues()) {
        if (EqualsNoCase(name, region.code)) return region;
    }
    return std::nullopt;
}

// The edition's code that a folder name spells, or null when it names none.
const wchar_t* EditionNamed(std::wstring_view name) {
    const auto code = std::find_if(std::begin(kLanguageCodes), std::end(kLanguageCodes),
                                   [&](const wchar_t* edition) { return EqualsNoCase(name, edition); });
    return code == std::end(kLanguageCodes) ? nullptr : *code;
}

// Where a folder of the package lies in the payload's layout.
LayoutPlace PlaceOf(const std::vector<std::wstring>& names, std::wstring_view payload) {
    return PlaceInLayout(
        names, payload, [](std::wstring_view name) { return RegionNamed(name).has_value(); },
        [](std::wstring_view name) { return EditionNamed(name) != nullptr; });
}

struct Machine {
    std::wstring region;
    std::wstring edition;
    RegionValues values;
};

struct MachineRun;

// Why no route reads a PDF of the package.
struct Unread {
    std::wstring where;  // the finding's path
    std::wstring why;
};

class Checker {
public:
    Checker(const Package& package, const std::function<void(SimPlatform&)>& prepare, CheckOptions options)
        : m_package(package),
          m_moduleDir(std::wstring(kModeledParentFolder) + package.name + L"\\"),
          m_prepare(prepare),
          m_options(options) {}

    CheckResult Run();

private:
    std::unique_ptr<SimPlatform> MakeComputer(const Machine* machine);
    void CheckMachine(const Machine& machine);
    MachineRun RunOn(const Machine& machine);
    bool ReportRefusedLinks(const MachineRun& run, const std::wstring& onMachine);
    bool ReportCopies(const MachineRun& run, MachinePlan& plan, bool& versionTried, bool& sealTurnedDown,
                      const std::wstring& onMachine);
    void ReportFailedCopy(const MachineRun& run, const CopyAttempt& copy, const std::wstring& onMachine);
    bool ReportFoldersTooLong(const MachineRun& run);
    void ReportRouteOutcome(const MachineRun& run, const MachinePlan& plan, const std::wstring& onMachine);
    void ReportEditionReadBack(MachineRun& run, const Machine& machine, const MachinePlan& plan);
    std::wstring Relative(const SimPlatform& sim, const std::wstring& path) const;
    void Add(Severity severity, std::string code, std::wstring path, std::wstring message);
    void ReportContent();
    Unread WhyUnread(const std::vector<std::wstring>& parts) const;
    void ReportUnread();
    void ReportLinks();
    void ReportNotes();
    void ReportMissingEditions();
    void ReadProgramSeal();
    void CompareWithSeal(const Seal& seal);
    std::wstring SealedRoutes(const std::wstring& path) const;
    void ReportSeal();
    std::vector<Machine> ModeledMachines(const SimPlatform& bare) const;

    const Package& m_package;
    const std::wstring m_moduleDir;
    const std::function<void(SimPlatform&)>& m_prepare;
    const CheckOptions m_options;
    CheckResult m_result;
    std::wstring m_payloadName;                 // the payload folder's own spelling
    std::set<std::wstring> m_read;              // package files some run copied or tried to
    std::set<std::wstring> m_turnedDown;        // PDFs a sealed run read but did not install
    std::map<std::wstring, bool> m_notSealed;   // files a sealed run left out -> is a version file
    std::set<std::wstring> m_usedVersionFiles;  // the routes' own version files
    std::set<std::wstring> m_errorPaths;
    std::set<std::wstring> m_clashed;       // entries the modeled file system cannot hold beside another
    std::set<std::wstring> m_refusedLinks;  // links and files of two names some run met and did not read
    std::set<std::pair<std::string, std::wstring>> m_said;  // code and path of each finding

    // The seal of the program beside the payload, when it carries one that
    // reads, and each sealed file's state on disk.
    struct SealedFile {
        SealEntry sealed;
        const PackageEntry* file = nullptr;  // nullptr: no such file in the package
        bool matches = false;
    };
    std::optional<Seal> m_seal;
    std::vector<SealedFile> m_sealedFiles;
    std::optional<std::string> m_modeledSeal;  // the seal the modeled computers' program carries
    bool m_sealUnreadable = false;             // so the program installs nothing, as said there
};

// What a modeled computer holds for a file of the package: a version file's
// head as it is, a PDF a stand-in of its size (its bytes stay on disk).
std::string StandIn(const PackageEntry& entry) {
    const bool pdf = IsPdfName(entry.path.substr(entry.path.rfind(L'\\') + 1));
    return pdf ? "a PDF of " + std::to_string(entry.size) + " bytes" : entry.content;
}

// One entry of the package at path on a modeled computer; links counts the
// targets made outside the package so far.
void PutEntry(SimPlatform& sim, const std::wstring& path, const PackageEntry& entry, std::size_t& links) {
    if (entry.link) {
        // It leads out of the package, to something of its kind.
        const std::wstring target = kLinkTargets + std::to_wstring(links++);
        if (entry.folder) {
            sim.AddFolder(target);
            sim.AddLink(path, target);
        } else {
            sim.AddFile(target);
            sim.AddLink(path, target, sim::kReparseTagSymlink);
        }
    } else if (entry.folder) {
        sim.AddFolder(path);
    } else {
        sim.AddFile(path, StandIn(entry));
        // Its other name lies outside the package.
        for (std::uint32_t name = 1; name < entry.names; ++name)
            sim.AddHardLink(kLinkTargets + std::to_wstring(links++), path);
    }
}

std::unique_ptr<SimPlatform> Checker::MakeComputer(const Machine* machine) {
    auto sim = std::make_unique<SimPlatform>();
    // The findings come from the run's reports and its listings alone.
    sim->KeepOnlyListings();
    sim->modulePath = m_moduleDir + L"Pagewell.exe";
    sim->AddFolder(m_moduleDir);
    std::size_t links = 0;
    for (const PackageEntry& entry : m_package.entries) {
        const std::vector<std::wstring> parts = Split(entry.path);
        // Reported as such.
        if (std::any_of(parts.begin(), parts.end(), IsInvalidName) || UnderReservedName(parts, entry.folder))
            continue;
        const std::wstring path = m_moduleDir + entry.path;
        if (!sim->Exists(path)) {
            PutEntry(*sim, path, entry, links);
        } else if (!machine) {
            m_clashed.insert(entry.path);
            Add(Severity::Error, "case-clash", entry.path,
                L"Windows takes this name for " + Relative(*sim, path) + L", which the package also holds");
        }
    }
    sim->seal = m_modeledSeal;
    if (m_prepare) m_prepare(*sim);
    if (machine) {
        sim->SetDword(kLocationKey, L"dwLocation", machine->values.dwLocation);
        if (machine->values.subdwLocation != 0)
            sim->SetDword(kLocationKey, L"subdwLocation", machine->values.subdwLocation);
    }
    return sim;
}

std::wstring Checker::Relative(const SimPlatform& sim, const std::wstring& path) const {
    const std::wstring canonical = sim.Canonical(path);
    const std::wstring& full = canonical.empty() ? path : canonical;
    const std::wstring base = sim.Canonical(m_moduleDir) + L"\\";
    if (full.size() > base.size() && EqualsNoCase(full.substr(0, base.size()), base))
        return full.substr(base.size());
    return full;
}

void Checker::Add(Severity severity, std::string code, std::wstring path, std::wstring message) {
    if (!m_said.insert({code, path}).second) return;
    if (severity == Severity::Error) m_errorPaths.insert(path);
    m_result.findings.push_back({severity, std::move(code), std::move(path), std::move(message)});
}

// What the core did on one modeled computer, as the run reported it.
struct MachineRun {
    std::unique_ptr<SimPlatform> sim;
    std::wstring versionFile;   // the computer's installed version file
    std::wstring routeFolder;   // the payload folder its route reads
    std::wstring routeVersion;  // that folder's version file
    std::vector<CopyAttempt> attempts;
    std::vector<std::wstring> foldersNotRead;
};

class RunRecorder : public RunObserver {
public:
    explicit RunRecorder(MachineRun& run) : m_run(run) {}
    void Attempted(const CopyAttempt& attempt) override { m_run.attempts.push_back(attempt); }
    void FolderNotRead(const std::wstring& folder, bool) override { m_run.foldersNotRead.push_back(folder); }

private:
    MachineRun& m_run;
};

MachineRun Checker::RunOn(const Machine& machine) {
    MachineRun run;
    // Where this computer's manual and version file are: the program's own
    // answer, from the registry values alone.
    {
        SimPlatform probe;
        probe.SetDword(kLocationKey, L"dwLocation", machine.values.dwLocation);
        if (machine.values.subdwLocation != 0)
            probe.SetDword(kLocationKey, L"subdwLocation", machine.values.subdwLocation);
        CPagewellApp app(probe);
        app.ReadLocation(m_result.payload, run.versionFile);
    }
    if (run.versionFile.empty()) throw std::logic_error("a region's registry values gave no version file");
    run.versionFile = run.versionFile.substr(0, run.versionFile.rfind(L'\\') + 1) + kInstalledVersionName;

    run.sim = MakeComputer(&machine);
    // An installed manual of that edition: its version file names it.
    run.sim->AddFile(run.versionFile, machine.edition.empty() ? std::string("installed\r\n")
                                                              : sim::Narrow(machine.edition) + "\r\n");
    RunRecorder recorder(run);
    CPagewellApp app(*run.sim);
    app.Observe(&recorder);
    app.Run();

    run.routeFolder = RouteFolder(m_moduleDir, m_result.payload, machine.region, machine.edition);
    run.routeVersion = run.routeFolder + L"\\" + kPayloadVersionName;
    return run;
}

// The links of the package that this run met and did not follow.
bool Checker::ReportRefusedLinks(const MachineRun& run, const std::wstring& onMachine) {
    bool refused = false;
    for (const PackageEntry& entry : m_package.entries) {
        if (!entry.link && entry.names < 2) continue;
        const std::wstring full = m_moduleDir + entry.path;
        const bool notFollowed =
            std::any_of(run.attempts.begin(), run.attempts.end(),
                        [&](const CopyAttempt& attempt) {
                            return attempt.outcome == CopyOutcome::SourceLeadsElsewhere &&
                                   run.sim->SamePath(attempt.source, full);
                        }) ||
            std::any_of(run.foldersNotRead.begin(), run.foldersNotRead.end(),
                        [&](const std::wstring& folder) { return run.sim->SamePath(folder, full); });
        if (!notFollowed) continue;
        refused = true;
        m_refusedLinks.insert(entry.path);
        if (!entry.link) {
            Add(Severity::Error, "hard-link", entry.path,
                L"a file with a second name (a hard link), which the program does not read" + onMachine +
                    L": it is not copied, and the installed version file is not replaced");
            continue;
        }
        Add(Severity::Error, "link-in-payload", entry.path,
            L"a junction or symbolic link, which the program does not follow" + onMachine +
                L": what it stands for is not copied, and the installed version file is not replaced");
    }
    return refused;
}

// Why a PDF's copy failed on this computer, as a finding.
void Checker::ReportFailedCopy(const MachineRun& run, const CopyAttempt& copy,
                               const std::wstring& onMachine) {
    const std::wstring from = Relative(*run.sim, copy.source);
    const std::wstring consequence = L": it is not updated, and the installed version file is not replaced";
    const std::wstring targetFolder = copy.target.substr(0, copy.target.rfind(L'\\'));
    if (!run.sim->Fits(copy.target)) {
        Add(Severity::Error, "target-too-long", from,
            L"its target " + copy.target + L" has " + std::to_wstring(copy.target.size()) + L" characters" +
                onMachine + L"; Windows refuses paths of 260 or more" + consequence);
    } else if (!run.sim->IsFolder(targetFolder) && targetFolder.size() >= kMaxFolderPath) {
        Add(Severity::Error, "target-too-long", from,
            L"its target folder " + targetFolder + L" has " + std::to_wstring(targetFolder.size()) +
                L" characters" + onMachine + L"; Windows cannot make a folder of 248 or more" + consequence);
    } else if (!run.sim->Fits(copy.source)) {
        Add(Severity::Error, "source-too-long", from,
            L"unpacked to " + m_moduleDir + L", its path has " + std::to_wstring(copy.source.size()) +
                L" characters; Windows refuses paths of 260 or more" + consequence);
    } else {
        Add(Severity::Error, "copy-fails", from,
            L"the copy to " + copy.target + L" fails with error " + std::to_wstring(copy.error) + onMachine +
                consequence);
    }
}

// The copies the run made, into the plan, and those that failed, as
// findings. True when a PDF failed.
bool Checker::ReportCopies(const MachineRun& run, MachinePlan& plan, bool& versionTried, bool& sealTurnedDown,
                           const std::wstring& onMachine) {
    bool anyFailed = false;
    for (const CopyAttempt& copy : run.attempts) {
        // Links are said by ReportRefusedLinks; the modeled manual has none.
        if (copy.outcome == CopyOutcome::SourceLeadsElsewhere ||
            copy.outcome == CopyOutcome::TargetLeadsElsewhere) {
            anyFailed = anyFailed || !copy.versionFile;
            continue;
        }
        // What a sealed program or a device name leaves out is the package's
        // own findings' to say; none of these is installed.
        if (copy.outcome == CopyOutcome::NotSealed || copy.outcome == CopyOutcome::ReservedName ||
            copy.outcome == CopyOutcome::SealMismatch || copy.outcome == CopyOutcome::SealedMissing ||
            copy.outcome == CopyOutcome::RouteRefused) {
            anyFailed = anyFailed || (!copy.versionFile && copy.outcome != CopyOutcome::NotSealed &&
                                      copy.outcome != CopyOutcome::ReservedName);
            // The sealed run read these and left them out: their folder is
            // read, and the seal's findings say why (a turned-down PDF's
            // content is still the maker's to hear of).
            const std::wstring from = Relative(*run.sim, copy.source);
            if (copy.outcome == CopyOutcome::NotSealed) {
                if (!copy.versionFile) m_read.insert(from);
                m_notSealed[from] = copy.versionFile;
            } else if (copy.outcome == CopyOutcome::SealMismatch ||
                       copy.outcome == CopyOutcome::RouteRefused) {
                sealTurnedDown = true;
                if (!copy.versionFile) {
                    m_read.insert(from);
                    m_turnedDown.insert(from);
                }
            } else if (copy.outcome == CopyOutcome::SealedMissing) {
                sealTurnedDown = true;
            }
            continue;
        }
        const std::wstring from = Relative(*run.sim, copy.source);
        if (copy.versionFile) {
            versionTried = true;
            if (copy.outcome == CopyOutcome::Copied) {
                // Named as it is on the computer after the run.
                const std::wstring installed = run.sim->Canonical(copy.target);
                plan.versionFile = PlannedCopy{from, installed.empty() ? copy.target : installed};
            } else {
                Add(Severity::Error, "version-copy-fails", from,
                    L"copying it to " + copy.target + L" fails with error " + std::to_wstring(copy.error) +
                        onMachine + L": the installed version file is not replaced");
            }
            continue;
        }
        m_read.insert(from);
        if (copy.outcome == CopyOutcome::Copied) {
            plan.copies.push_back({from, copy.target});
        } else {
            anyFailed = true;
            ReportFailedCopy(run, copy, onMachine);
        }
    }
    return anyFailed;
}

// The folder the run listed for PDFs last, which decides whether the
// version file is replaced; empty when it listed none.
std::wstring LastPdfFolder(const SimPlatform& sim) {
    std::wstring lastFolder;
    for (const std::wstring& pattern : sim.FindPatterns()) {
        if (pattern.size() <= kPdfSearch.size() ||
            !EqualsNoCase(std::wstring_view(pattern).substr(pattern.size() - kPdfSearch.size()), kPdfSearch))
            continue;
        lastFolder = pattern.substr(0, pattern.size() - kPdfSearch.size());
    }
    return lastFolder;
}

// The folders the run did not read because their search pattern would be
// past the path limit, as findings. True when there is one.
bool Checker::ReportFoldersTooLong(const MachineRun& run) {
    bool unreadable = false;
    for (const std::wstring& folder : run.foldersNotRead) {
        const std::size_t pattern = folder.size() + kPdfSearch.size();
        if (pattern < kMaxPath) continue;
        unreadable = true;
        Add(Severity::Error, "folder-too-long", Relative(*run.sim, folder),
            L"unpacked to " + m_moduleDir + L", the route's search pattern here has " +
                std::to_wstring(pattern) +
                L" characters; Windows refuses 260 or more, so its PDFs are never read and the installed "
                L"version file is not replaced");
    }
    return unreadable;
}

// The route kept the installed version file although every PDF it tried
// made it: why.
void Checker::ReportRouteOutcome(const MachineRun& run, const MachinePlan& plan,
                                 const std::wstring& onMachine) {
    const std::wstring routeRelative = Relative(*run.sim, run.routeFolder);
    const bool payloadVersion = run.sim->Exists(run.routeVersion);
    if (!payloadVersion && !plan.copies.empty()) {
        Add(Severity::Error, "no-version-file", routeRelative,
            std::wstring(L"its PDFs are copied but it holds no ") + kPayloadVersionName +
                L": the installed version file is never replaced");
    }
    if (ReportFoldersTooLong(run)) return;  // each such folder is named there
    if (plan.copies.empty()) {
        Add(Severity::Error, "copies-nothing", routeRelative,
            L"the route" + onMachine + L" copies no PDF: the installed version file is never replaced");
        return;
    }
    if (!payloadVersion) return;  // said as no-version-file
    const std::wstring lastFolder = LastPdfFolder(*run.sim);
    if (!lastFolder.empty()) {
        Add(Severity::Error, "last-folder-empty", Relative(*run.sim, lastFolder),
            L"the route" + onMachine +
                L" enumerates this folder last and finds no PDF in it: the installed version file is never "
                L"replaced");
    } else {
        Add(Severity::Error, "version-not-replaced", routeRelative,
            L"the installed version file is not replaced" + onMachine);
    }
}

// The edition the next update will find in the version file this run
// leaves. A link or a file of two names is never read, so it names no
// edition either.
void Checker::ReportEditionReadBack(MachineRun& run, const Machine& machine, const MachinePlan& plan) {
    const std::wstring routeVersionRelative = Relative(*run.sim, run.routeVersion);
    const bool versionIsLink =
        std::any_of(m_package.entries.begin(), m_package.entries.end(), [&](const PackageEntry& entry) {
            return (entry.link || entry.names > 1) && entry.path == routeVersionRelative;
        });
    if (machine.edition.empty() || !run.sim->Exists(run.routeVersion) || versionIsLink) return;
    // When this run did not install it, the payload's file is read as it
    // would lie installed: its own path may be past the length limit.
    if (!plan.versionFile) run.sim->AddFile(run.versionFile, run.sim->Content(run.routeVersion));
    const std::wstring read = DetectManualLanguage(*run.sim, run.versionFile);
    if (read == machine.edition) return;
    Add(Severity::Error, "edition-mismatch", routeVersionRelative,
        L"the program reads its first line as " +
            (read.empty() ? std::wstring(L"no edition") : L"edition " + read) + L", not " + machine.edition +
            L": after this update the next one " +
            (read.empty()
                 ? std::wstring(L"finds no edition and copies nothing")
                 : L"takes the " + RouteFolder(L"", m_payloadName, machine.region, read) + L" route"));
}

void Checker::CheckMachine(const Machine& machine) {
    const std::wstring label =
        machine.edition.empty() ? machine.region : machine.region + L"/" + machine.edition;
    const std::wstring onMachine = L" on " + label + L" computers";

    MachineRun run = RunOn(machine);
    if (run.sim->Exists(run.routeVersion)) m_usedVersionFiles.insert(Relative(*run.sim, run.routeVersion));
    MachinePlan plan{machine.region, machine.edition, {}, std::nullopt};
    bool versionTried = false, sealTurnedDown = false;
    const bool refused = ReportRefusedLinks(run, onMachine);
    const bool failed = ReportCopies(run, plan, versionTried, sealTurnedDown, onMachine);
    // A route the seal turned down, or a seal that cannot be read, is said
    // by the seal's findings, which name the files.
    if (!plan.versionFile && !versionTried && !refused && !failed && !sealTurnedDown && !m_sealUnreadable)
        ReportRouteOutcome(run, plan, onMachine);
    ReportEditionReadBack(run, machine, plan);
    m_result.machines.push_back(std::move(plan));
}

// Every kind of computer the package can update: each region it holds,
// and on the per-language route each edition of that region.
std::vector<Machine> Checker::ModeledMachines(const SimPlatform& bare) const {
    std::vector<Machine> machines;
    for (const RegionValues& values : RegionRegistryValues()) {
        if (!bare.IsFolder(RouteFolder(m_moduleDir, m_result.payload, values.code))) continue;
        if (TakesSubfolderRoute(m_result.payload, values.code)) {
            machines.push_back({values.code, L"", values});
            continue;
        }
        for (const wchar_t* code : kLanguageCodes) {
            if (bare.IsFolder(RouteFolder(m_moduleDir, m_result.payload, values.code, code)))
                machines.push_back({values.code, code, values});
        }
    }
    return machines;
}

CheckResult Checker::Run() {
    m_result.moduleDir = m_moduleDir;
    m_result.contentChecked = m_options.pdfLibrary && !m_options.layoutOnly;
    m_result.layoutOnly = m_options.layoutOnly;
    ReadProgramSeal();  // what the program on every modeled computer carries
    std::unique_ptr<SimPlatform> bare = MakeComputer(nullptr);
    {
        CPagewellApp app(*bare);
        GetModuleDir(app);
        m_result.payload = DetectPayloadKind(app);
    }
    if (m_result.payload.empty()) return m_result;
    const std::wstring payloadFolder = m_moduleDir + m_result.payload;
    m_payloadName = Relative(*bare, payloadFolder);
    if (!bare->IsFolder(payloadFolder)) {
        Add(Severity::Error, "not-a-folder", m_payloadName,
            L"a file, not a folder: the program finds the payload and copies nothing");
        return m_result;
    }

    const std::vector<Machine> machines = ModeledMachines(*bare);
    bare.reset();  // one modeled computer at a time
    for (const Machine& machine : machines) CheckMachine(machine);
    if (machines.empty()) {
        Add(Severity::Error, "no-route", m_payloadName,
            L"no region folder that a route reads: the package updates no computer");
    }
    ReportContent();
    ReportUnread();
    ReportLinks();
    ReportNotes();
    ReportSeal();
    // Errors first, then notes, each by path.
    std::stable_sort(m_result.findings.begin(), m_result.findings.end(),
                     [](const Finding& a, const Finding& b) {
                         return a.severity != b.severity ? a.severity == Severity::Error : a.path < b.path;
                     });
    return m_result;
}

// Every PDF some run copies, opened as a document once, read from disk
// when its turn comes: as many at once as there are processors, each in
// its own QPDF object, so that only those in hand take memory.
void Checker::ReportContent() {
    std::set<std::wstring> copied(m_turnedDown);
    for (const MachinePlan& machine : m_result.machines) {
        for (const PlannedCopy& copy : machine.copies) copied.insert(copy.from);
    }
    if (copied.empty() || m_options.layoutOnly) return;
    if (!m_options.pdfLibrary) {
        Add(Severity::Error, "content-not-checked", m_payloadName,
            L"this build has no PDF library, so the " + std::to_wstring(copied.size()) +
                (copied.size() == 1 ? L" PDF" : L" PDFs") +
                L" the computers get are not opened as documents: check with a build that has qpdf, or give "
                L"--layout-only to check the layout alone");
        return;
    }
    std::map<std::wstring, const PackageEntry*> byPath;
    for (const PackageEntry& entry : m_package.entries) {
        if (copied.count(entry.path)) byPath[entry.path] = &entry;
    }
    const std::vector<std::wstring> pdfs(copied.begin(), copied.end());
    std::vector<const PackageEntry*> entries;
    for (const std::wstring& from : pdfs) {
        const auto entry = byPath.find(from);
        if (entry == byPath.end()) throw std::logic_error("a planned copy from no file of the package");
        entries.push_back(entry->second);
    }
    std::vector<std::optional<PdfVerdict>> verdicts(pdfs.size());
    RunInParallel(pdfs.size(), m_options.workers ? m_options.workers : ProcessorCount(), [&](std::size_t i) {
        std::string bytes, cause;
        if (!ReadFileBytes(entries[i]->disk, std::string::npos, bytes, cause))
            throw PackageReadError("cannot read " + PathText(entries[i]->disk) + ": " + cause);
        verdicts[i] = CheckPdfContent(bytes, Utf8(pdfs[i]));
    });
    for (std::size_t i = 0; i < pdfs.size(); ++i) {
        const std::optional<PdfVerdict>& verdict = verdicts[i];
        if (!verdict) continue;
        const std::wstring consequence = L": every computer that gets it gets a manual it cannot open";
        const std::wstring reason = L"qpdf: " + FromUtf8(verdict->reason);
        if (verdict->problem == PdfProblem::NeedsPassword) {
            Add(Severity::Error, "pdf-password", pdfs[i],
                L"it opens only with a password (" + reason + L")" + consequence);
        } else {
            const std::wstring what = verdict->what.empty() ? L"" : L": " + FromUtf8(verdict->what);
            Add(Severity::Error, "broken-pdf", pdfs[i],
                L"not a sound PDF" + what + L" (" + reason + L")" + consequence);
        }
    }
}

// Why no route reads a PDF of the package, by its place in the layout: the
// folder or file the finding names, and the reason. Nothing where the
// program does not look, or where another finding says why.
Unread Checker::WhyUnread(const std::vector<std::wstring>& parts) const {
    const std::vector<std::wstring> folder(parts.begin(), parts.end() - 1);
    const LayoutPlace place = PlaceOf(folder, m_result.payload);
    const std::wstring where = Join(parts, place.names);
    switch (place.part) {
        case LayoutPart::Outside:
            return {};  // beside the payload, like the program itself
        case LayoutPart::PassedOver:
            return {where, L"a ZBC folder beside ZA: the program reads only ZA"};
        case LayoutPart::Payload:
        case LayoutPart::Region:
            return {Join(parts, parts.size()), L"a loose file in " + where + L": no route reads it"};
        case LayoutPart::UnknownRegion:
            return {where, L"an unknown region folder: no route reads it"};
        case LayoutPart::UnknownEdition:
            return {where, L"an unknown edition folder: no route reads it"};
        case LayoutPart::BelowPdfFolder:
            return {where, std::wstring(L"a folder nested below ") +
                               (place.subfolderRoute ? L"a subfolder" : L"an edition") +
                               L": no route reads it"};
        case LayoutPart::PdfFolder:
            if (m_errorPaths.count(where)) return {};  // its folder cannot be read, as said there
            return {where, L"a folder that no run on the modeled computers reads"};
    }
    return {};
}

void Checker::ReportUnread() {
    if (m_sealUnreadable) return;                                 // the program reads nothing, as said there
    std::map<std::wstring, std::pair<std::wstring, int>> places;  // where -> why, how many PDFs
    for (const PackageEntry& entry : m_package.entries) {
        const std::vector<std::wstring> parts = Split(entry.path);
        if (entry.folder || !IsPdfName(parts.back()) || m_read.count(entry.path) ||
            m_clashed.count(entry.path) || m_refusedLinks.count(entry.path))
            continue;
        if (IsInvalidName(parts.back()) || UnderReservedName(parts, false)) continue;
        // A folder of a route whose files the seal does not name is passed
        // over by the sealed program: said as files it leaves out.
        if (m_seal && !m_seal->Find(entry.path) &&
            PlaceOf(std::vector<std::wstring>(parts.begin(), parts.end() - 1), m_result.payload).part ==
                LayoutPart::PdfFolder) {
            m_notSealed.emplace(entry.path, false);
            continue;
        }
        const Unread unread = WhyUnread(parts);
        if (unread.where.empty()) continue;
        auto& place = places[unread.where];
        place.first = unread.why;
        ++place.second;
    }
    for (const auto& [where, place] : places) {
        Add(Severity::Error, "unread-pdf", where,
            std::to_wstring(place.second) + (place.second == 1 ? L" PDF" : L" PDFs") + L" in " + place.first);
    }
}

// The links that no run refused: a payload or region folder through which
// no modeled computer's route could begin (the program reads nothing
// through it), and those in places no route reads.
void Checker::ReportLinks() {
    for (const PackageEntry& entry : m_package.entries) {
        if (!entry.link || m_refusedLinks.count(entry.path) || m_clashed.count(entry.path)) continue;
        const std::vector<std::wstring> parts = Split(entry.path);
        if (std::any_of(parts.begin(), parts.end(), IsInvalidName) || UnderReservedName(parts, entry.folder))
            continue;
        const LayoutPlace place = PlaceOf(parts, m_result.payload);
        // Beside the payload nothing is read, as by the program itself.
        if (place.part == LayoutPart::Outside) continue;
        if (place.part == LayoutPart::Payload || (place.part == LayoutPart::Region && entry.folder)) {
            Add(Severity::Error, "link-in-payload", entry.path,
                L"a junction or symbolic link, which the program does not follow: the routes through it read "
                L"nothing, and the installed version file is not replaced");
        } else if (m_usedVersionFiles.count(entry.path)) {
            Add(Severity::Error, "link-in-payload", entry.path,
                L"a junction or symbolic link, which the program does not follow: the installed version file "
                L"is never replaced from it");
        } else {
            Add(Severity::Note, "link-in-payload", entry.path,
                L"a junction or symbolic link where no route reads: never followed");
        }
    }
}

// Editions of each per-language region that the package lacks.
void Checker::ReportMissingEditions() {
    for (const RegionValues& values : RegionRegistryValues()) {
        std::wstring regionPath;
        std::set<std::wstring> held;
        for (const PackageEntry& entry : m_package.entries) {
            if (!entry.folder) continue;
            const std::vector<std::wstring> names = Split(entry.path);
            const LayoutPlace place = PlaceOf(names, m_result.payload);
            if (place.subfolderRoute || !EqualsNoCase(place.region, values.code)) continue;
            // A linked region's editions are not known here.
            if (place.part == LayoutPart::Region && !entry.link) regionPath = entry.path;
            if (place.part == LayoutPart::PdfFolder) held.insert(EditionNamed(names.back()));
        }
        if (regionPath.empty()) continue;
        std::wstring missing;
        for (const wchar_t* code : kLanguageCodes) {
            if (!held.count(code)) missing += (missing.empty() ? L"" : L", ") + std::wstring(code);
        }
        if (!missing.empty()) {
            Add(Severity::Note, "edition-not-covered", regionPath,
                L"no folder for the editions " + missing +
                    L": computers with one of them installed are not "
                    L"updated");
        }
    }
}

void Checker::ReportNotes() {
    ReportMissingEditions();
    const bool program = std::any_of(
        m_package.entries.begin(), m_package.entries.end(),
        [](const PackageEntry& entry) { return !entry.folder && EqualsNoCase(entry.path, kProgramName); });
    if (!program) {
        Add(Severity::Note, "no-program", kProgramName,
            L"no " + std::wstring(kProgramName) + L" beside " + m_payloadName +
                L": the package does not ship the program that reads it");
    }
    std::set<std::wstring> parents;
    for (const PackageEntry& entry : m_package.entries) {
        const std::size_t slash = entry.path.rfind(L'\\');
        if (slash != std::wstring::npos) parents.insert(entry.path.substr(0, slash));
    }
    for (const PackageEntry& entry : m_package.entries) {
        const std::vector<std::wstring> parts = Split(entry.path);
        if (IsInvalidName(parts.back())) {
            Add(Severity::Error, "invalid-name", entry.path,
                L"Windows cannot hold a file or folder of this name");
            continue;
        }
        if (UnderReservedName(parts, entry.folder)) {
            const std::vector<std::wstring> parent(parts.begin(), parts.end() - 1);
            if (UnderReservedName(parent, true)) continue;  // said of the folder
            Add(Severity::Error, "reserved-name", entry.path,
                std::wstring(
                    L"Windows keeps this name for a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to "
                    L"LPT9, with any extension): no path opens it as a ") +
                    (entry.folder ? L"folder, and the program copies nothing from it"
                                  : L"file, and the program does not install it"));
            continue;
        }
        const LayoutPart part = PlaceOf(parts, m_result.payload).part;
        // In the payload, or in a ZBC beside ZA.
        if (!entry.folder && part != LayoutPart::Outside && EqualsNoCase(parts.back(), kProgramName)) {
            Add(Severity::Error, "program-inside-payload", entry.path,
                std::wstring(L"the program inside the payload: started from here it would look for ZA or ZBC "
                             L"beside itself, inside the payload, and update nothing; it belongs beside ") +
                    m_payloadName);
            continue;
        }
        if (part == LayoutPart::Outside || entry.link) continue;
        if (entry.folder) {
            if (!parents.count(entry.path) && !m_errorPaths.count(entry.path))
                Add(Severity::Note, "empty-folder", entry.path, L"an empty folder");
        } else if (!IsPdfName(parts.back()) && !m_usedVersionFiles.count(entry.path) &&
                   !m_read.count(entry.path)) {
            // Said from what the runs did: the *.pdf search also finds such
            // a name by its short name, and the runs left it.
            Add(Severity::Note, "not-a-pdf", entry.path, L"not a PDF: never copied");
        }
    }
}

// --- The seal of the program beside the payload -------------------------------------

std::uint32_t HashBytes(const char* data, std::size_t size, Sha256Digest& digest) {
    std::unique_ptr<Sha256> hash;
    if (const std::uint32_t error = NewSha256(hash)) return error;
    if (const std::uint32_t error = hash->Add(data, size)) return error;
    return hash->Finish(digest);
}

// The program's seal, read from its file as Windows would find it; what
// the modeled computers' program carries follows from it.
void Checker::ReadProgramSeal() {
    const auto program = std::find_if(
        m_package.entries.begin(), m_package.entries.end(),
        [](const PackageEntry& entry) { return !entry.folder && EqualsNoCase(entry.path, kProgramName); });
    if (program == m_package.entries.end()) return;  // said as no-program
    // A link beside the payload is not read, as nothing there is (ReportLinks).
    if (program->link) return;
    const std::wstring& path = program->path;
    const std::wstring unreadable =
        L": a seal that is there but unreadable is never taken for none, and the check cannot compare the "
        L"payload "
        L"with it";
    std::string ioError;
    const SealResourceRead read = ReadSealResource(
        program->size,
        [&](std::uint64_t offset, std::size_t size, std::string& out, std::string& cause) {
            return ReadFileRange(program->disk, offset, size, out, cause);
        },
        ioError);
    if (!ioError.empty()) throw PackageReadError("cannot read " + PathText(program->disk) + ": " + ioError);
    switch (read.found) {
        case SealResource::NotAProgram:
            Add(Severity::Error, "not-a-program", path,
                L"not a Windows program (" + FromUtf8(read.reason) +
                    L"): the package ships no program that runs");
            return;
        case SealResource::Unsealed:
            Add(Severity::Note, "unsealed-program", path,
                L"carries no seal: it installs whatever lies beside it when it runs (a release made with "
                L"--package "
                L"seals the payload into it)");
            return;
        case SealResource::Unreadable:
            // A seal that is there but cannot be read is never taken for none.
            m_modeledSeal = std::string();
            m_sealUnreadable = true;
            Add(Severity::Error, "unreadable-seal", path,
                L"its seal cannot be read (" + FromUtf8(read.reason) + L")" + unreadable);
            return;
        case SealResource::Sealed:
            break;
    }
    Seal seal;
    std::string error;
    if (!Seal::Parse(read.bytes, seal, error)) {
        m_modeledSeal = read.bytes;
        m_sealUnreadable = true;
        Add(Severity::Error, "unreadable-seal", path,
            L"its seal cannot be read (" + FromUtf8(error) + L")" + unreadable);
        return;
    }
    CompareWithSeal(seal);
    m_seal = std::move(seal);
}

// Each sealed file against the package's file on disk: its size, and
// unless that differs its SHA-256, read a buffer at a time, as many files at
// once as there are processors. The modeled computers' program is sealed
// with their stand-ins of the files that match, and keeps the sealed size
// and digest of those that do not, which no stand-in has.
void Checker::CompareWithSeal(const Seal& seal) {
    std::map<std::wstring, const PackageEntry*> byFolded;
    for (const PackageEntry& entry : m_package.entries) {
        if (!entry.folder && !entry.link) byFolded.emplace(FoldName(entry.path), &entry);
    }
    for (const SealEntry& sealed : seal.Entries()) {
        const auto file = byFolded.find(FoldName(sealed.path));
        m_sealedFiles.push_back({sealed, file == byFolded.end() ? nullptr : file->second, false});
    }
    RunInParallel(m_sealedFiles.size(), m_options.workers ? m_options.workers : ProcessorCount(),
                  [&](std::size_t i) {
                      SealedFile& sealed = m_sealedFiles[i];
                      if (!sealed.file || sealed.file->size != sealed.sealed.size) return;
                      std::unique_ptr<Sha256> hash;
                      if (const std::uint32_t code = NewSha256(hash))
                          throw std::runtime_error("no SHA-256 (error " + std::to_string(code) + ")");
                      std::uint64_t size = 0;
                      bool hashed = true;
                      std::string cause;
                      if (!ReadFileChunks(
                              sealed.file->disk,
                              [&](const char* data, std::size_t count) {
                                  size += count;
                                  hashed = hashed && hash->Add(data, count) == 0;
                              },
                              cause))
                          throw PackageReadError("cannot read " + PathText(sealed.file->disk) + ": " + cause);
                      Sha256Digest digest{};
                      if (!hashed || hash->Finish(digest) != 0)
                          throw std::runtime_error("cannot hash " + PathText(sealed.file->disk));
                      sealed.matches = MatchesSeal(sealed.sealed, size, digest);
                  });
    std::vector<SealEntry> modeled;
    for (const SealedFile& sealed : m_sealedFiles) {
        SealEntry entry = sealed.sealed;
        if (sealed.matches) {
            const std::string standIn = StandIn(*sealed.file);
            entry.size = standIn.size();
            if (const std::uint32_t code = HashBytes(standIn.data(), standIn.size(), entry.sha256))
                throw std::runtime_error("no SHA-256 (error " + std::to_string(code) + ")");
        }
        modeled.push_back(std::move(entry));
    }
    m_modeledSeal = Seal::Format(std::move(modeled));
}

// The routes a sealed file belongs to, for a message: those whose plan
// installs it, and those whose folder holds it (a missing file is in no
// plan), by the modeled computers they run on.
std::wstring Checker::SealedRoutes(const std::wstring& path) const {
    const std::wstring folded = FoldName(path);
    std::vector<std::wstring> labels;
    for (const MachinePlan& plan : m_result.machines) {
        bool reads = plan.versionFile && FoldName(plan.versionFile->from) == folded;
        for (const PlannedCopy& copy : plan.copies) reads = reads || FoldName(copy.from) == folded;
        const std::wstring folder =
            FoldName(RouteFolder(L"", m_payloadName, plan.region, plan.edition)) + L"\\";
        reads = reads || folded.starts_with(folder);
        if (reads) labels.push_back(plan.edition.empty() ? plan.region : plan.region + L"/" + plan.edition);
    }
    if (labels.empty()) return L"the route that reads it";
    std::wstring joined;
    for (std::size_t i = 0; i < labels.size(); ++i)
        joined += (i == 0 ? L"" : i + 1 == labels.size() ? L" and " : L", ") + labels[i];
    return (labels.size() == 1 ? L"its route on " : L"its routes on ") + joined + L" computers";
}

void Checker::ReportSeal() {
    if (!m_seal) return;
    for (const SealedFile& sealed : m_sealedFiles) {
        if (sealed.matches) continue;
        const std::wstring consequence =
            L": the sealed program changes nothing of " + SealedRoutes(sealed.sealed.path) +
            L" (no PDF of it is installed, and the installed version file stays)";
        if (!sealed.file) {
            Add(Severity::Error, "missing-sealed-file", sealed.sealed.path,
                L"sealed, but no such file is in the package" + consequence);
            continue;
        }
        const std::wstring what = sealed.file->size != sealed.sealed.size
                                      ? std::to_wstring(sealed.file->size) + L" bytes, sealed with " +
                                            std::to_wstring(sealed.sealed.size)
                                      : std::wstring(L"its SHA-256 is not the sealed one");
        Add(Severity::Error, "changed-since-sealed", sealed.file->path,
            L"changed since it was sealed (" + what + L")" + consequence);
    }
    // What the modeled sealed program left out, as the runs recorded it.
    for (const auto& [from, versionFile] : m_notSealed) {
        Add(Severity::Note, "not-sealed", from,
            versionFile ? L"a version file the seal does not name: the sealed program leaves it out, and the "
                          L"installed version file stays"
                        : L"a PDF the seal does not name: the sealed program leaves it out");
    }
}

}  // namespace

CheckResult CheckPackage(const Package& package, const std::function<void(SimPlatform&)>& prepare,
                         CheckOptions options) {
    return Checker(package, prepare, options).Run();
}

}  // namespace pagewell::check
