// What the fault sweep and the kill sweep share: the table of whole-run
// scenarios, a platform that forwards every call to the simulated machine
// and notes which call touched what, one run of the program, and the
// checks on what a run left in the manual.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/PagewellApp.h"
#include "platform/sim/SimPlatform.h"

namespace pagewell::sweeps {

// --- Scenarios ---------------------------------------------------------------

struct File {
    std::wstring path;
    std::string content;
    std::uint32_t attributes = kAttrArchive;
};

// An installed file the route updates, and the payload file it takes.
struct Update {
    std::wstring installed;
    std::wstring payload;
};

struct Scenario {
    const char* name;
    std::uint32_t location;
    std::vector<File> payload;    // below the package folder D:\pkg
    std::vector<File> installed;  // the manual and its version file before the run
    std::vector<Update> pdfs;     // every PDF the route copies
    std::wstring manualDir;
    std::wstring versionFile;
    std::wstring payloadVersion;  // the payload's Version.txt that may replace it
    std::wstring lockedForGood;   // an installed PDF another program holds open
    bool cleanRunReplacesVersion;
    std::vector<File> outside = {};  // files elsewhere that links below lead to
    // Links laid after the files: junctions, symbolic links, hard links.
    void (*links)(sim::SimPlatform&) = nullptr;
    // Installed PDFs that a clean run leaves as they were (locked, or too
    // big for the disk, or never reached after a cancel).
    std::vector<std::wstring> notUpdatedByCleanRun = {};
    std::uint64_t freeSpaceOnC = 0;  // 0: plenty
    // The new version file that an earlier run, cut short, left beside the
    // installed one; empty content: none.
    std::string leftBehind = {};
    // The program carries a seal of the payload as laid.
    bool sealed = false;
};

const std::vector<Scenario>& Scenarios();

// Test names and messages show the scenario by its name.
inline void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

// The machine as the scenario describes it, the lock and the full disk included.
void SetUpMachine(const Scenario& scenario, sim::SimPlatform& sim);
// What kept a clean run from completing the update goes: the lock is let
// go and the disk has room again.
void RemoveObstacles(const Scenario& scenario, sim::SimPlatform& sim);

std::string PayloadContent(const Scenario& scenario, const std::wstring& payloadPath);
std::string PayloadVersionContent(const Scenario& scenario);
// Where the scenario's cut run left its new version file (leftBehind).
std::wstring LeftoverPath(const Scenario& scenario);
// A file at a scratch name beside the version file: a new version file
// before its rename, this run's or a cut one's.
bool IsScratchBeside(const sim::SimPlatform& sim, const Scenario& scenario, const std::wstring& path);
// What of the program's own is left now: new files beside the version
// file, and new files and staging folders anywhere in the manual.
std::vector<std::wstring> ScratchFilesLeft(const sim::SimPlatform& sim, const Scenario& scenario);
// The program's own new files and staging folders, by name: what a run
// makes before its files take their names.
bool IsOwnScratch(const std::wstring& path);
const File* InstalledBefore(const Scenario& scenario, const std::wstring& path);

// --- Which call did what ---------------------------------------------------------

// One platform call, from the machine's own record of the run: its number,
// the operation, the path it was about, the open mode it asked for and the
// attribute word it gave (SetBasic).
struct CallSeen {
    std::uint64_t number = 0;
    std::string operation;
    std::wstring path;
    std::string mode;
    std::optional<std::uint32_t> attributes;
};

// --- One run -------------------------------------------------------------------------

struct Outcome {
    bool threw = false;
    bool initResult = true;
    int exitCode = -1;
    std::int32_t cancel = 0;
    std::vector<CallSeen> calls;
    RunRecorder log;  // what the run reported
};

// One start of the program on the machine, as Windows would make it.
Outcome RunProgram(sim::SimPlatform& sim);

// --- What a run left ---------------------------------------------------------------

// What an installed file (a PDF or the version file) holds after a run.
enum class Held { Missing, Old, New, PartWritten, Other };
const char* HeldName(Held held);

// old is null for a file that did not exist before the run. PartWritten: the
// start of fresh written in place over old, as a write cut short leaves it.
Held HeldBy(const sim::SimPlatform& sim, const std::wstring& path, const std::string* old,
            const std::string& fresh);

// Every file below folder, links not entered (what they lead to is checked
// on its own).
std::vector<std::wstring> FilesBelow(const sim::SimPlatform& sim, const std::wstring& folder);

// The files of the manual that are neither installed, a PDF of the route,
// nor the version file, the program's leftover excepted.
std::vector<std::wstring> StrangeFiles(const sim::SimPlatform& sim, const Scenario& scenario);

// One line for each write that landed outside the manual folder and the
// version file, by name or through a link, and for each file elsewhere that
// a link leads to and that changed.
std::vector<std::string> WritesOutside(const sim::SimPlatform& sim, const Scenario& scenario);

// Content, attribute word and last-write time of every file of the manual
// and of the version file's folder: the state a run leaves.
struct FileState {
    std::string content;
    std::uint32_t attributes = 0;
    std::uint64_t writeTime = 0;
    bool operator==(const FileState&) const = default;
};
std::map<std::wstring, FileState> StateOf(const sim::SimPlatform& sim, const Scenario& scenario);

std::string Hex(std::uint32_t value);

// Failures that repeat across the runs of a sweep are told once, with the
// first run that showed them and its log, and a count.
class Findings {
public:
    void Add(const std::string& what, const std::string& run, const std::string& log);
    // Reports each distinct finding as a test failure.
    void Report(const char* scenario) const;
    bool Empty() const { return m_first.empty(); }

private:
    struct First {
        std::string run;
        std::string log;
        std::vector<std::string> runs;
    };
    std::map<std::string, First> m_first;
    std::vector<std::string> m_order;
};

}  // namespace pagewell::sweeps
