#include "SweepScenarios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "TestDigest.h"
#include "TestMachines.h"
#include "app/Seal.h"
#include "copy/UpdateRoutes.h"
#include "discovery/Location.h"

namespace pagewell::sweeps {

using sim::Narrow;
using sim::SimPlatform;

namespace {

using machines::kEuManual;
using machines::kEuVersion;
using machines::kJpManual;
using machines::kJpVersion;
using machines::kPkg;
using machines::kZbcManual;
using machines::kZbcVersion;
const std::wstring kSystemIni = L"C:\\Windows\\system.ini";
const std::wstring kSecret = L"C:\\Secret\\";
constexpr std::uint32_t kReadOnlyArchive = kAttrReadOnly | kAttrArchive;

// The installed files carry bytes that the payload's do not, so a lost
// restore shows; one payload PDF is itself read-only, so a copy that kept
// the source's byte shows too.
Scenario PerLanguage(const char* name, std::wstring locked = {}) {
    const bool replaces = locked.empty();
    return {
        name,
        4316,
        {{L"ZA\\JP\\EN\\a.pdf", "new a"},
         {L"ZA\\JP\\EN\\b.pdf", "new b", kReadOnlyArchive},
         {L"ZA\\JP\\EN\\c.pdf", "new c"},
         {L"ZA\\JP\\EN\\Version.txt", "EN 2.0\r\n"},
         {L"ZA\\JP\\J\\a.pdf", "japanese a"},
         {L"ZA\\JP\\J\\Version.txt", "J 2.0\r\n"}},
        {{kJpManual + L"a.pdf", "old a", kReadOnlyArchive},
         {kJpManual + L"b.pdf", "old b", kAttrArchive},
         {kJpVersion, "EN 1.0\r\n", kReadOnlyArchive | kAttrHidden}},
        {{kJpManual + L"a.pdf", L"ZA\\JP\\EN\\a.pdf"},
         {kJpManual + L"b.pdf", L"ZA\\JP\\EN\\b.pdf"},
         {kJpManual + L"c.pdf", L"ZA\\JP\\EN\\c.pdf"}},
        kJpManual,
        kJpVersion,
        L"ZA\\JP\\EN\\Version.txt",
        std::move(locked),
        replaces,
    };
}

// b.pdf stays locked: the run cancels there and c.pdf is never reached.
Scenario LockedPdf() {
    Scenario scenario = PerLanguage("LockedPdf", kJpManual + L"b.pdf");
    scenario.notUpdatedByCleanRun = {kJpManual + L"b.pdf", kJpManual + L"c.pdf"};
    return scenario;
}

// Five bytes free: each new PDF is written beside the old one before it
// takes its name, so a.pdf, longer than that, keeps its old content whole;
// b.pdf fits, and its rename gives the old one's room back; the new c.pdf,
// longer than that room, does not fit and is removed.
Scenario FullDiskForPdfs() {
    Scenario scenario = PerLanguage("FullDiskForPdfs");
    scenario.payload[0].content = "new a, with a chapter more";
    scenario.payload[2].content = "new c, with a chapter more";
    scenario.cleanRunReplacesVersion = false;
    scenario.notUpdatedByCleanRun = {kJpManual + L"a.pdf", kJpManual + L"c.pdf"};
    scenario.freeSpaceOnC = 5;
    return scenario;
}

// Every new PDF fits beside the old one, but the longer new version file
// does not: its write stops when the disk is full and the program drops it.
Scenario FullDiskForVersionFile() {
    Scenario scenario = PerLanguage("FullDiskForVersionFile");
    scenario.payload.erase(scenario.payload.begin() + 2);  // no new c.pdf
    scenario.payload[2].content = "EN 2.0, with a longer line\r\n";
    scenario.pdfs.pop_back();
    scenario.cleanRunReplacesVersion = false;
    scenario.freeSpaceOnC = 10;
    return scenario;
}

// A Windows without the rename with POSIX semantics (as Wine 8 answers):
// a.pdf grows; the read-only version file is replaced by the classic
// rename, its bit off around it.
Scenario WithoutPosixRename() {
    Scenario scenario = PerLanguage("WithoutPosixRename");
    scenario.payload[0].content = "new a, with a chapter more";
    scenario.links = [](SimPlatform& sim) { sim.posixRenames = false; };
    return scenario;
}

// The subfolder route of "ZA" in "EU": each region subfolder into a
// folder of its name in the manual; the version file lies above the manual.
Scenario EuSubfolderRoute(const char* name) {
    return {
        name,
        4309,
        {{L"ZA\\EU\\Version.txt", "EU 2.0\r\n"},
         {L"ZA\\EU\\loose.pdf", "never copied"},
         {L"ZA\\EU\\DE\\a.pdf", "new de a"},
         {L"ZA\\EU\\DE\\b.pdf", "new de b", kReadOnlyArchive},
         {L"ZA\\EU\\FR\\a.pdf", "new fr a"}},
        {{kEuManual + L"DE\\a.pdf", "old de a", kReadOnlyArchive | kAttrSystem},
         {kEuManual + L"DE\\b.pdf", "old de b", kAttrArchive},
         {kEuVersion, "EU 1.0\r\n", kReadOnlyArchive}},
        {{kEuManual + L"DE\\a.pdf", L"ZA\\EU\\DE\\a.pdf"},
         {kEuManual + L"DE\\b.pdf", L"ZA\\EU\\DE\\b.pdf"},
         {kEuManual + L"FR\\a.pdf", L"ZA\\EU\\FR\\a.pdf"}},
        kEuManual,
        kEuVersion,
        L"ZA\\EU\\Version.txt",
        {},
        true,
    };
}

// Another program reads the version file sharing read only, for good: the
// rename is refused through every try, and the old file stays whole. On a
// subfolder route, which never reads the file: any reader refuses the
// per-language route's own read of the edition, which shares nothing, and
// that route then copies nothing.
Scenario VersionFileHeld() {
    Scenario scenario = EuSubfolderRoute("VersionFileHeld");
    scenario.cleanRunReplacesVersion = false;
    scenario.links = [](SimPlatform& sim) { sim.Hold(kEuVersion, {true, false, true, false, false}); };
    return scenario;
}

// A run cut short left its new version file, read-only already, beside the
// installed one: this run removes it before it writes its own.
Scenario LeftoverOfACutRun() {
    Scenario scenario = PerLanguage("LeftoverOfACutRun");
    scenario.leftBehind = "EN 2.";
    return scenario;
}

Scenario Sealed(Scenario scenario) {
    scenario.sealed = true;
    return scenario;
}

const std::vector<Scenario>& Table() {
    static const std::vector<Scenario> scenarios = {
        PerLanguage("PerLanguageRoute"),
        LockedPdf(),
        EuSubfolderRoute("EuSubfolderRoute"),
        Sealed(PerLanguage("SealedPerLanguageRoute")),
        Sealed(EuSubfolderRoute("SealedEuSubfolderRoute")),
        {
            "ZbcRouteWithVersionFile",
            5388,
            {{L"ZBC\\US\\Version.txt", "2.0\r\n"},
             {L"ZBC\\US\\Guide\\a.pdf", "new guide a"},
             {L"ZBC\\US\\Guide\\b.pdf", "new guide b", kReadOnlyArchive},
             {L"ZBC\\US\\Quick\\a.pdf", "new quick a"}},
            {{kZbcManual + L"Guide\\a.pdf", "old guide a", kReadOnlyArchive | kAttrHidden},
             {kZbcManual + L"Guide\\b.pdf", "old guide b", kAttrArchive},
             {kZbcManual + L"Quick\\a.pdf", "old quick a", kAttrReadOnly},
             {kZbcVersion, "1.0\r\n", kReadOnlyArchive}},
            {{kZbcManual + L"Guide\\a.pdf", L"ZBC\\US\\Guide\\a.pdf"},
             {kZbcManual + L"Guide\\b.pdf", L"ZBC\\US\\Guide\\b.pdf"},
             {kZbcManual + L"Quick\\a.pdf", L"ZBC\\US\\Quick\\a.pdf"}},
            kZbcManual,
            kZbcVersion,
            L"ZBC\\US\\Version.txt",
            {},
            true,
        },
        {
            "ZbcRouteWithoutVersionFile",
            0,  // no registry key at all: the ZBC manual does not depend on it
            {{L"ZBC\\Version.txt", "2.0\r\n"},
             {L"ZBC\\Guide\\a.pdf", "new guide a"},
             {L"ZBC\\Quick\\a.pdf", "new quick a", kReadOnlyArchive}},
            {},
            {{kZbcManual + L"Guide\\a.pdf", L"ZBC\\Guide\\a.pdf"},
             {kZbcManual + L"Quick\\a.pdf", L"ZBC\\Quick\\a.pdf"}},
            kZbcManual,
            kZbcVersion,
            L"ZBC\\Version.txt",
            {},
            true,
        },
        {
            // b.pdf is a second name of a file elsewhere: replaced as a name,
            // the file elsewhere untouched. The payload's key.pdf is a symbolic
            // link to a file the user cannot read: not copied, so the version
            // file stays.
            "PerLanguageWithLinks",
            4316,
            {{L"ZA\\JP\\EN\\a.pdf", "new a"},
             {L"ZA\\JP\\EN\\b.pdf", "new b", kReadOnlyArchive},
             {L"ZA\\JP\\EN\\Version.txt", "EN 2.0\r\n"}},
            {{kJpManual + L"a.pdf", "old a", kReadOnlyArchive},
             {kJpManual + L"b.pdf", "system", kReadOnlyArchive},
             {kJpVersion, "EN 1.0\r\n", kReadOnlyArchive | kAttrHidden}},
            {{kJpManual + L"a.pdf", L"ZA\\JP\\EN\\a.pdf"}, {kJpManual + L"b.pdf", L"ZA\\JP\\EN\\b.pdf"}},
            kJpManual,
            kJpVersion,
            L"ZA\\JP\\EN\\Version.txt",
            {},
            false,
            {{kSystemIni, "system", kReadOnlyArchive}, {kSecret + L"key.pdf", "secret"}},
            [](SimPlatform& sim) {
                sim.Remove(kJpManual + L"b.pdf");
                sim.AddHardLink(kJpManual + L"b.pdf", kSystemIni);
                sim.AddLink(kPkg + L"ZA\\JP\\EN\\key.pdf", kSecret + L"key.pdf",
                            pagewell::kReparseTagSymlink);
            },
        },
        {
            // The payload's FR is a junction to a folder of PDFs the user cannot
            // read, and the installed IT a junction into the system folder.
            "EuSubfoldersWithJunctions",
            4309,
            {{L"ZA\\EU\\Version.txt", "EU 2.0\r\n"},
             {L"ZA\\EU\\DE\\a.pdf", "new de a"},
             {L"ZA\\EU\\IT\\a.pdf", "new it a"}},
            {{kEuManual + L"DE\\a.pdf", "old de a", kReadOnlyArchive | kAttrSystem},
             {kEuVersion, "EU 1.0\r\n", kReadOnlyArchive}},
            {{kEuManual + L"DE\\a.pdf", L"ZA\\EU\\DE\\a.pdf"}},
            kEuManual,
            kEuVersion,
            L"ZA\\EU\\Version.txt",
            {},
            false,
            {{kSecret + L"a.pdf", "secret"}, {L"C:\\Windows\\a.pdf", "system a", kReadOnlyArchive}},
            [](SimPlatform& sim) {
                sim.AddLink(kPkg + L"ZA\\EU\\FR", kSecret);
                sim.AddLink(kEuManual + L"IT", L"C:\\Windows");
            },
        },
        FullDiskForPdfs(),
        FullDiskForVersionFile(),
        LeftoverOfACutRun(),
        WithoutPosixRename(),
        VersionFileHeld(),
    };
    return scenarios;
}

std::wstring FolderOf(const std::wstring& path) {
    return path.substr(0, path.rfind(L'\\') + 1);
}

}  // namespace

const std::vector<Scenario>& Scenarios() {
    return Table();
}

void SetUpMachine(const Scenario& scenario, SimPlatform& sim) {
    if (scenario.location != 0) sim.SetDword(kLocationKey, L"dwLocation", scenario.location);
    for (const File& file : scenario.payload) sim.AddFile(kPkg + file.path, file.content, file.attributes);
    for (const File& file : scenario.installed) sim.AddFile(file.path, file.content, file.attributes);
    for (const File& file : scenario.outside) sim.AddFile(file.path, file.content, file.attributes);
    if (!scenario.leftBehind.empty())
        sim.AddFile(LeftoverPath(scenario), scenario.leftBehind, kReadOnlyArchive);
    if (scenario.links) scenario.links(sim);
    if (!scenario.lockedForGood.empty()) sim.Lock(scenario.lockedForGood);
    if (scenario.freeSpaceOnC != 0) sim.SetFreeSpace(L"C:", scenario.freeSpaceOnC);
    if (scenario.sealed) {
        std::vector<SealEntry> entries;
        for (const File& file : scenario.payload)
            entries.push_back({file.path, file.content.size(), machines::DigestOf(file.content)});
        sim.seal = Seal::Format(entries);
    }
}

void RemoveObstacles(const Scenario& scenario, SimPlatform& sim) {
    if (!scenario.lockedForGood.empty()) sim.Unlock(scenario.lockedForGood);
    if (scenario.freeSpaceOnC != 0) sim.SetFreeSpace(L"C:", sim::kPlentyOfSpace);
}

std::string PayloadContent(const Scenario& scenario, const std::wstring& payloadPath) {
    for (const File& file : scenario.payload) {
        if (file.path == payloadPath) return file.content;
    }
    ADD_FAILURE() << "scenario " << scenario.name << " names a payload file it lacks";
    return {};
}

std::string PayloadVersionContent(const Scenario& scenario) {
    return PayloadContent(scenario, scenario.payloadVersion);
}

std::wstring LeftoverPath(const Scenario& scenario) {
    return FolderOf(scenario.versionFile) + ScratchName(0x00000F00DCAFE123);
}

bool IsScratchBeside(const SimPlatform& sim, const Scenario& scenario, const std::wstring& path) {
    const std::size_t slash = path.rfind(L'\\');
    return slash != std::wstring::npos &&
           sim.SamePath(path.substr(0, slash + 1), FolderOf(scenario.versionFile)) &&
           IsScratchName(path.substr(slash + 1));
}

bool IsOwnScratch(const std::wstring& path) {
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find(L'\\', start)) != std::wstring::npos; start = slash + 1) {
        if (IsScratchName(path.substr(start, slash - start), kStagingFolderPrefix)) return true;
    }
    const std::wstring name = path.substr(start);
    return IsScratchName(name, kScratchPrefix) || IsScratchName(name, kStagedPrefix) ||
           IsScratchName(name, kStagingFolderPrefix);
}

namespace {

void OwnScratchBelow(const SimPlatform& sim, const std::wstring& folder, bool deep,
                     std::vector<std::wstring>& left) {
    if (!sim.IsFolder(folder)) return;
    const std::wstring base = folder.back() == L'\\' ? folder : folder + L"\\";
    for (const std::wstring& name : sim.List(base)) {
        if (IsOwnScratch(base + name)) left.push_back(base + name);
        if (sim.IsFolder(base + name)) {
            if (IsOwnScratch(base + name)) {
                for (const std::wstring& inside : sim.List(base + name))
                    left.push_back(base + name + L"\\" + inside);
            } else if (deep && !(sim.Attributes(base + name) & kAttrReparsePoint)) {
                OwnScratchBelow(sim, base + name, deep, left);
            }
        }
    }
}

}  // namespace

std::vector<std::wstring> ScratchFilesLeft(const SimPlatform& sim, const Scenario& scenario) {
    // Beside the version file, and anywhere in the manual: its new files,
    // staging folders and what they hold.
    std::vector<std::wstring> left;
    OwnScratchBelow(sim, FolderOf(scenario.versionFile), false, left);
    OwnScratchBelow(sim, scenario.manualDir, true, left);
    std::sort(left.begin(), left.end());
    left.erase(std::unique(left.begin(), left.end()), left.end());
    return left;
}

const File* InstalledBefore(const Scenario& scenario, const std::wstring& path) {
    for (const File& file : scenario.installed) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

// --- Text ------------------------------------------------------------------------------

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// --- One run ------------------------------------------------------------------------------

Outcome RunProgram(SimPlatform& sim) {
    const std::size_t before = sim.Calls().size();
    Outcome outcome;
    {
        CPagewellApp app(sim);
        app.Observe(&outcome.log);
        try {
            outcome.initResult = app.InitInstance();
            outcome.exitCode = app.ExitInstance();
        } catch (...) {
            outcome.threw = true;
        }
        outcome.cancel = app.m_bCancel;
    }
    // The machine's own record of every call of this run.
    for (std::size_t i = before; i < sim.Calls().size(); ++i) {
        const sim::Call& call = sim.Calls()[i];
        outcome.calls.push_back(
            {call.number, Narrow(call.operation), call.path, Narrow(call.mode), call.attributes});
    }
    return outcome;
}

// --- What a run left ------------------------------------------------------------------------

const char* HeldName(Held held) {
    switch (held) {
        case Held::Missing:
            return "missing";
        case Held::Old:
            return "old";
        case Held::New:
            return "new";
        case Held::PartWritten:
            return "part-written";
        case Held::Other:
            return "something else";
    }
    return "?";
}

Held HeldBy(const SimPlatform& sim, const std::wstring& path, const std::string* old,
            const std::string& fresh) {
    if (!sim.Exists(path) || sim.IsFolder(path)) return Held::Missing;
    const std::string content = sim.Content(path);
    if (old && content == *old) return Held::Old;
    if (content == fresh) return Held::New;
    const std::string before = old ? *old : std::string();
    // The first k bytes of the new content, the old ones beyond them.
    for (std::size_t k = 0; k <= fresh.size(); ++k) {
        const std::string rest = k < before.size() ? before.substr(k) : std::string();
        if (content == fresh.substr(0, k) + rest) return Held::PartWritten;
    }
    return Held::Other;
}

std::vector<std::wstring> FilesBelow(const SimPlatform& sim, const std::wstring& folder) {
    std::vector<std::wstring> files;
    if (!sim.IsFolder(folder)) return files;
    const std::wstring base = folder.back() == L'\\' ? folder : folder + L"\\";
    for (const std::wstring& name : sim.List(base)) {
        if (sim.Attributes(base + name) & kAttrReparsePoint) continue;
        if (sim.IsFolder(base + name)) {
            for (std::wstring& below : FilesBelow(sim, base + name)) files.push_back(std::move(below));
        } else {
            files.push_back(base + name);
        }
    }
    return files;
}

std::vector<std::wstring> StrangeFiles(const SimPlatform& sim, const Scenario& scenario) {
    std::vector<std::wstring> known = {scenario.versionFile};
    for (const std::wstring& scratch : ScratchFilesLeft(sim, scenario)) known.push_back(scratch);
    for (const File& file : scenario.installed) known.push_back(file.path);
    for (const Update& pdf : scenario.pdfs) known.push_back(pdf.installed);
    std::vector<std::wstring> strange;
    for (const std::wstring& file : FilesBelow(sim, scenario.manualDir)) {
        const bool isKnown = std::any_of(known.begin(), known.end(),
                                         [&](const std::wstring& path) { return sim.SamePath(path, file); });
        if (!isKnown) strange.push_back(file);
    }
    return strange;
}

std::vector<std::string> WritesOutside(const SimPlatform& sim, const Scenario& scenario) {
    std::vector<std::string> found;
    for (const sim::WriteRecord& write : sim.Writes()) {
        for (const std::wstring& path : {write.path, write.lands}) {
            // The folders on the way to the manual folder are made one by one.
            const bool wayMade = write.operation == L"NewFolder" && sim.IsWithin(scenario.manualDir, path);
            if (sim.IsWithin(path, scenario.manualDir) || sim.SamePath(path, scenario.versionFile) ||
                IsScratchBeside(sim, scenario, path) || wayMade) {
                continue;
            }
            found.push_back(Narrow(write.operation) + " " + Narrow(write.path) +
                            " lands outside the manual at " + Narrow(path));
        }
    }
    for (const File& file : scenario.outside) {
        if (sim.Content(file.path) != file.content || sim.Attributes(file.path) != file.attributes)
            found.push_back("the file elsewhere " + Narrow(file.path) + " changed");
    }
    return found;
}

std::map<std::wstring, FileState> StateOf(const SimPlatform& sim, const Scenario& scenario) {
    std::map<std::wstring, FileState> state;
    const auto note = [&](const std::wstring& path) {
        state[sim.Canonical(path)] = {sim.Content(path), sim.Attributes(path), sim.WriteTime(path)};
    };
    for (const std::wstring& file : FilesBelow(sim, scenario.manualDir)) note(file);
    const std::wstring folder = FolderOf(scenario.versionFile);
    if (sim.IsFolder(folder)) {
        for (const std::wstring& name : sim.List(folder)) {
            if (!sim.IsFolder(folder + name)) note(folder + name);
        }
    }
    return state;
}

// --- Findings --------------------------------------------------------------------------------

void Findings::Add(const std::string& what, const std::string& run, const std::string& log) {
    auto [entry, added] = m_first.try_emplace(what, First{run, log, {}});
    if (added) m_order.push_back(what);
    entry->second.runs.push_back(run);
}

void Findings::Report(const char* scenario) const {
    for (const std::string& what : m_order) {
        const First& first = m_first.at(what);
        std::string others;
        for (std::size_t i = 1; i < first.runs.size() && i <= 12; ++i) others += "\n    " + first.runs[i];
        if (first.runs.size() > 13) others += "\n    ...";
        ADD_FAILURE() << scenario << ": " << what << "\n  in " << first.runs.size()
                      << " run(s); first: " << first.run << others << "\nlog of the first:\n"
                      << first.log;
    }
}

}  // namespace pagewell::sweeps
