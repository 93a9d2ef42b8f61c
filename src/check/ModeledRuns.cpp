#include "check/ModeledRuns.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "app/PagewellApp.h"
#include "app/PayloadLayout.h"
#include "check/PackagePlaces.h"
#include "discovery/ManualLanguage.h"
#include "platform/PlatformOps.h"
#include "platform/Text.h"
#include "platform/sim/SimPlatform.h"

namespace pagewell::check {
namespace {

using sim::SimPlatform;

// Where the package's links lead on the modeled computers: outside it.
constexpr const wchar_t* kLinkTargets = L"C:\\Users\\Customer\\Elsewhere\\";

// The installed version file as it is named on the computers (the program
// opens it as Version.txt, which Windows finds all the same).
constexpr const wchar_t* kInstalledVersionName = L"version.txt";

// A modeled computer that keeps, besides, each folder the run listed for
// PDFs, as the run listed it.
class ModeledComputer : public SimPlatform {
public:
    std::uint32_t ListIn(FileHandle& folder, const std::wstring& pattern,
                         std::vector<FindData>& entries) override {
        const std::uint32_t error = SimPlatform::ListIn(folder, pattern, entries);
        if (error != 0 || pattern != kPdfPattern) return error;
        const std::wstring listed = EntryPathOf(folder);
        // A link's own handle lists nothing of what it leads to.
        if (!listed.empty() && !(Attributes(listed) & kAttrReparsePoint)) pdfFolders.push_back(listed);
        return error;
    }

    std::vector<std::wstring> pdfFolders;
};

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
            sim.AddLink(path, target, pagewell::kReparseTagSymlink);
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

void SetRegion(SimPlatform& sim, const RegionValues& values) {
    sim.SetDword(kLocationKey, L"dwLocation", values.dwLocation);
    if (values.subdwLocation != 0) sim.SetDword(kLocationKey, L"subdwLocation", values.subdwLocation);
}

// A path on the computer as the package names it: relative to the package
// folder, in the letter case its entries were made with.
std::wstring Relative(const SimPlatform& sim, const std::wstring& moduleDir, const std::wstring& path) {
    const std::wstring canonical = sim.Canonical(path);
    const std::wstring& full = canonical.empty() ? path : canonical;
    const std::wstring base = sim.Canonical(moduleDir) + L"\\";
    if (ExtendsNoCase(full, base)) return full.substr(base.size());
    return full;
}

// The package laid out on a fresh computer, the program beside it; clashes,
// when given, gets the entries that clash with one laid out before them.
std::unique_ptr<ModeledComputer> LayOutOn(const Package& package, const std::wstring& moduleDir,
                                          const std::optional<std::string>& seal,
                                          const std::function<void(SimPlatform&)>& prepare,
                                          std::vector<std::pair<std::wstring, std::wstring>>* clashes) {
    auto sim = std::make_unique<ModeledComputer>();
    // The check reads no record of the calls; the fewest kept are the
    // listings, one a folder.
    sim->KeepOnlyListings();
    sim->modulePath = moduleDir + kProgramName;
    sim->AddFolder(moduleDir);
    std::size_t links = 0;
    for (const PackageEntry& entry : package.entries) {
        // Names Windows cannot hold or open are said as such.
        if (!OnTheComputers(Split(entry.path), entry.folder)) continue;
        const std::wstring path = moduleDir + entry.path;
        if (!sim->Exists(path)) {
            PutEntry(*sim, path, entry, links);
        } else if (clashes) {
            clashes->emplace_back(entry.path, Relative(*sim, moduleDir, path));
        }
    }
    sim->seal = seal;
    if (prepare) prepare(*sim);
    return sim;
}

RouteEnd EndOf(const std::vector<RecordedCopy>& copies) {
    RouteEnd end;
    for (const RecordedCopy& copy : copies) {
        const CopyAttempt& attempt = copy.attempt;
        const bool byTheSeal = LeftOut(attempt.outcome) && attempt.outcome != CopyOutcome::NotSealed &&
                               attempt.outcome != CopyOutcome::ReservedName;
        if (MetALink(attempt.outcome)) {
            end.pdfFailed = end.pdfFailed || !attempt.versionFile;
        } else if (LeftOut(attempt.outcome)) {
            end.pdfFailed = end.pdfFailed || (!attempt.versionFile && byTheSeal);
            end.sealTurnedDown = end.sealTurnedDown || byTheSeal;
        } else if (attempt.versionFile) {
            end.versionTried = true;
        } else if (attempt.outcome != CopyOutcome::Copied) {
            end.pdfFailed = true;
        }
    }
    return end;
}

}  // namespace

bool MetALink(CopyOutcome outcome) {
    return outcome == CopyOutcome::SourceLeadsElsewhere || outcome == CopyOutcome::TargetLeadsElsewhere;
}

bool LeftOut(CopyOutcome outcome) {
    return outcome == CopyOutcome::NotSealed || outcome == CopyOutcome::ReservedName ||
           outcome == CopyOutcome::SealMismatch || outcome == CopyOutcome::SealedMissing ||
           outcome == CopyOutcome::RouteRefused;
}

std::wstring Label(const ComputerKind& kind) {
    return kind.edition.empty() ? kind.region : kind.region + L"/" + kind.edition;
}

ModeledComputers::ModeledComputers(const Package& package, std::wstring moduleDir,
                                   std::optional<std::string> seal,
                                   const std::function<void(sim::SimPlatform&)>& prepare)
    : m_package(package), m_moduleDir(std::move(moduleDir)), m_seal(std::move(seal)), m_prepare(prepare) {}

LaidOutPackage ModeledComputers::LayOut() const {
    LaidOutPackage laid;
    const std::unique_ptr<ModeledComputer> sim =
        LayOutOn(m_package, m_moduleDir, m_seal, m_prepare, &laid.clashes);
    {
        CPagewellApp app(*sim);
        GetModuleDir(app);
        laid.payload = DetectPayloadKind(app);
    }
    if (laid.payload.empty()) return laid;
    const std::wstring payloadFolder = m_moduleDir + laid.payload;
    laid.payloadName = Relative(*sim, m_moduleDir, payloadFolder);
    laid.payloadIsFile = !sim->IsFolder(payloadFolder);
    if (laid.payloadIsFile) return laid;
    // Each region the package holds, and on the per-language route each
    // edition of that region.
    for (const RegionValues& values : RegionRegistryValues()) {
        if (!sim->IsFolder(RouteFolder(m_moduleDir, laid.payload, values.code))) continue;
        if (TakesSubfolderRoute(laid.payload, values.code)) {
            laid.kinds.push_back({values.code, L"", values});
            continue;
        }
        for (const wchar_t* code : kLanguageCodes) {
            if (sim->IsFolder(RouteFolder(m_moduleDir, laid.payload, values.code, code)))
                laid.kinds.push_back({values.code, code, values});
        }
    }
    return laid;
}

RunRecord ModeledComputers::Run(const ComputerKind& kind, const std::wstring& payload) const {
    RunRecord record;
    record.kind = kind;
    record.plan = MachinePlan{kind.region, kind.edition, {}, std::nullopt};
    // Where this computer's manual and version file are: the program's own
    // answer, from the registry values alone.
    std::wstring versionFile;
    {
        SimPlatform probe;
        SetRegion(probe, kind.values);
        CPagewellApp app(probe);
        app.ReadLocation(payload, versionFile);
    }
    if (versionFile.empty()) throw std::logic_error("a region's registry values gave no version file");
    versionFile = versionFile.substr(0, versionFile.rfind(L'\\') + 1) + kInstalledVersionName;

    const std::unique_ptr<ModeledComputer> sim = LayOutOn(m_package, m_moduleDir, m_seal, m_prepare, nullptr);
    SetRegion(*sim, kind.values);
    // An installed manual of that edition: its version file names it.
    sim->AddFile(versionFile,
                 kind.edition.empty() ? std::string("installed\r\n") : sim::Narrow(kind.edition) + "\r\n");
    RunRecorder recorder;
    {
        CPagewellApp app(*sim);
        app.Observe(&recorder);
        app.Run();
    }

    const std::wstring routeFolder = RouteFolder(m_moduleDir, payload, kind.region, kind.edition);
    const std::wstring routeVersion = routeFolder + L"\\" + kPayloadVersionName;
    record.routeFolder = Relative(*sim, m_moduleDir, routeFolder);
    record.routeVersion = Relative(*sim, m_moduleDir, routeVersion);
    record.routeHasVersion = sim->Exists(routeVersion);
    if (!sim->pdfFolders.empty()) record.lastPdfFolder = Relative(*sim, m_moduleDir, sim->pdfFolders.back());
    for (const UnreadFolder& folder : recorder.foldersNotRead)
        record.foldersNotRead.push_back({folder.path, Relative(*sim, m_moduleDir, folder.path)});

    for (const CopyAttempt& attempt : recorder.attempts) {
        RecordedCopy copy{attempt, Relative(*sim, m_moduleDir, attempt.source), TooLong::No};
        const std::wstring targetFolder = attempt.target.substr(0, attempt.target.rfind(L'\\'));
        if (!sim->Fits(attempt.target)) {
            copy.tooLong = TooLong::Target;
        } else if (!sim->IsFolder(targetFolder) && PastFolderPathLimit(targetFolder.size())) {
            copy.tooLong = TooLong::TargetFolder;
        } else if (!sim->Fits(attempt.source)) {
            copy.tooLong = TooLong::Source;
        }
        if (attempt.outcome == CopyOutcome::Copied) {
            if (attempt.versionFile) {
                // Named as it is on the computer after the run.
                const std::wstring installed = sim->Canonical(attempt.target);
                record.plan.versionFile =
                    PlannedCopy{copy.from, installed.empty() ? attempt.target : installed};
            } else {
                record.plan.copies.push_back({copy.from, attempt.target});
            }
        }
        record.copies.push_back(std::move(copy));
    }
    record.end = EndOf(record.copies);

    for (const PackageEntry& entry : m_package.entries) {
        if (!entry.link && entry.names < 2) continue;
        const std::wstring full = m_moduleDir + entry.path;
        const bool notFollowed =
            std::any_of(recorder.attempts.begin(), recorder.attempts.end(),
                        [&](const CopyAttempt& attempt) {
                            return attempt.outcome == CopyOutcome::SourceLeadsElsewhere &&
                                   sim->SamePath(attempt.source, full);
                        }) ||
            std::any_of(recorder.foldersNotRead.begin(), recorder.foldersNotRead.end(),
                        [&](const UnreadFolder& folder) { return sim->SamePath(folder.path, full); });
        if (notFollowed) record.notFollowed.insert(entry.path);
    }

    // A link or a file of two names is never read, so it names no edition.
    const bool versionLeadsElsewhere =
        std::any_of(m_package.entries.begin(), m_package.entries.end(), [&](const PackageEntry& entry) {
            return (entry.link || entry.names > 1) && entry.path == record.routeVersion;
        });
    if (!kind.edition.empty() && record.routeHasVersion && !versionLeadsElsewhere) {
        // When this run did not install it, the payload's file is read as it
        // would lie installed: its own path may be past the length limit.
        if (!record.plan.versionFile) sim->AddFile(versionFile, sim->Content(routeVersion));
        record.editionReadBack = DetectManualLanguage(*sim, versionFile);
    }
    return record;
}

}  // namespace pagewell::check
