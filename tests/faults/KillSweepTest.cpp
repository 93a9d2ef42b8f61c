// Cuts a whole run dead at each platform call in turn (the process killed,
// the power gone) and starts the program again on what is left.
//
// Right after the cut:
//   - the installed version file is the old one or the new one, whole;
//   - every installed PDF is old or new, whole (or missing, when it was new):
//     none is ever written in place;
//   - no other file appears in the manual than the program's own new files
//     and staging folders, and nothing was written outside the manual and
//     the version file.
// After a second run on the same machine (the lock let go and the disk given
// room, so that a clean run completes the update):
//   - the run ended normally, with no key, enumeration or handle open;
//   - every PDF is the payload's and the version file the new one when a
//     clean run replaces it, and nothing of the program's own is left;
//   - every file of the manual and of the version file's folder has the
//     content, attribute word and time a clean run gives it. Where the rename
//     with POSIX semantics exists, no cut costs any bit. Only on the classic
//     rename, where Windows refuses it for a read-only file, may the rename's
//     own window (the bit cleared, the rename not yet made) cost a file its
//     read-only bit and no other, and the second run gives it what it then
//     finds (a file with no bit left takes the payload's, as a new one does);
//     counted and printed.
// The figures printed are the size of the sweep, not thresholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "SweepScenarios.h"
#include "copy/PdfFolderCopy.h"

namespace pagewell::kills {
namespace {

using namespace sweeps;
using sim::Narrow;
using sim::SimPlatform;

struct Figures {
    std::uint64_t cuts = 0;
    std::uint64_t versionNewAtCut = 0;
    std::uint64_t partWrittenAtCut = 0;  // cuts that left a PDF part-written
    std::uint64_t leftoverAtCut = 0;     // cuts that left the new version file beside the old
    std::uint64_t readOnlyLost = 0;      // classic rename only: cut in the rename's own window
};

// The files whose attribute bits the cut caught cleared, with the word each
// had then: the last attribute write on each before the killed call was the
// clear.
std::map<std::wstring, std::uint32_t> ClearedAtCut(const SimPlatform& sim, const std::vector<CallSeen>& calls,
                                                   std::uint64_t killed) {
    std::map<std::wstring, std::uint32_t> lastWord;
    for (const CallSeen& call : calls) {
        if (call.number < killed && call.operation == "SetBasic") lastWord[call.path] = *call.attributes;
    }
    std::map<std::wstring, std::uint32_t> cleared;
    for (const auto& [path, word] : lastWord) {
        // The clear takes the read-only bit off and leaves the rest.
        if (sim.Exists(path) && !(sim.Attributes(path) & kAttrReadOnly) && word == sim.Attributes(path))
            cleared[sim.Canonical(path)] = sim.Attributes(path);
    }
    return cleared;
}

// The attribute word of the payload file that the installed file path takes.
std::uint32_t PayloadWord(const Scenario& scenario, const std::wstring& path) {
    std::wstring payload = path == scenario.versionFile ? scenario.payloadVersion : std::wstring();
    for (const Update& pdf : scenario.pdfs) {
        if (pdf.installed == path) payload = pdf.payload;
    }
    for (const File& file : scenario.payload) {
        if (file.path == payload) return file.attributes;
    }
    return kInvalidFileAttributes;
}

std::string Printable(const std::string& content) {
    std::string text;
    for (const char c : content) {
        if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else {
            text += c;
        }
    }
    return text;
}

std::string Describe(const FileState& state) {
    return "\"" + Printable(state.content) + "\" " + Hex(state.attributes) + " time " +
           std::to_string(state.writeTime);
}

class KillSweep : public testing::TestWithParam<Scenario> {
protected:
    const Scenario& S() const { return GetParam(); }

    void Fail(const std::string& what, std::uint64_t cut, const std::string& when, const SimPlatform& sim) {
        m_findings.Add(what, "killed at call #" + std::to_string(cut) + ", " + when, sim.LogText());
    }

    // What the cut left.
    void CheckAtCut(const SimPlatform& sim, std::uint64_t cut) {
        const File* oldVersion = InstalledBefore(S(), S().versionFile);
        const Held version = HeldBy(sim, S().versionFile, oldVersion ? &oldVersion->content : nullptr,
                                    PayloadVersionContent(S()));
        if (version == Held::New) ++m_figures.versionNewAtCut;
        if (!(version == Held::Old || version == Held::New || (version == Held::Missing && !oldVersion)))
            Fail(std::string("the version file is ") + HeldName(version), cut, "at the cut", sim);

        bool partWritten = false;
        for (const Update& pdf : S().pdfs) {
            const File* old = InstalledBefore(S(), pdf.installed);
            const Held held =
                HeldBy(sim, pdf.installed, old ? &old->content : nullptr, PayloadContent(S(), pdf.payload));
            if (held == Held::PartWritten) partWritten = true;
            if (!(held == Held::Old || held == Held::New || (held == Held::Missing && !old))) {
                Fail(Narrow(pdf.installed) + " is " + HeldName(held), cut, "at the cut", sim);
            }
        }
        if (partWritten) ++m_figures.partWrittenAtCut;
        if (!ScratchFilesLeft(sim, S()).empty()) ++m_figures.leftoverAtCut;
        for (const std::wstring& file : StrangeFiles(sim, S()))
            Fail("an unexpected file " + Narrow(file) + " appeared in the manual", cut, "at the cut", sim);
        for (const std::string& write : WritesOutside(sim, S())) Fail(write, cut, "at the cut", sim);
    }

    // The state a kill may leave for good: the file lost its read-only bit
    // and no other in the window, and the second run kept what it found.
    bool ReadOnlyLostInWindow(const std::wstring& path, const FileState& got, const FileState& want,
                              const std::map<std::wstring, std::uint32_t>& cleared) const {
        const auto atCut = cleared.find(path);
        const File* before = InstalledBefore(S(), path);
        if (atCut == cleared.end() || !before || !(before->attributes & kAttrReadOnly)) return false;
        const std::uint8_t byteAtCut = AttributeByte(atCut->second);
        if (byteAtCut != (AttributeByte(before->attributes) & ~kAttrReadOnly)) return false;
        FileState kept = want;
        kept.attributes = WordOfByte(FinalAttributeByte(byteAtCut, PayloadWord(S(), path)));
        return got == kept;
    }

    // What the second run made of it, against a clean run's result.
    void CheckSecondRun(const SimPlatform& sim, const Outcome& second, std::uint64_t cut,
                        const std::map<std::wstring, std::uint32_t>& cleared,
                        const std::map<std::wstring, FileState>& clean, bool cleanReplaces) {
        const std::string when = "after the second run";
        if (second.threw) Fail("an exception escaped InitInstance", cut, when, sim);
        if (second.initResult || second.exitCode != 0) Fail("InitInstance returned true", cut, when, sim);
        if (sim.OpenKeys() != 0 || sim.OpenFinds() != 0 || sim.OpenHandles() != 0) {
            Fail("keys, enumerations, handles left open: " + std::to_string(sim.OpenKeys()) + ", " +
                     std::to_string(sim.OpenFinds()) + ", " + std::to_string(sim.OpenHandles()),
                 cut, when, sim);
        }
        for (const Update& pdf : S().pdfs) {
            if (sim.Content(pdf.installed) != PayloadContent(S(), pdf.payload))
                Fail(Narrow(pdf.installed) + " is not the payload's", cut, when, sim);
        }
        if (cleanReplaces && sim.Content(S().versionFile) != PayloadVersionContent(S()))
            Fail("the version file is not the new one", cut, when, sim);
        if (!ScratchFilesLeft(sim, S()).empty()) Fail("the new version file was left behind", cut, when, sim);
        for (const std::string& write : WritesOutside(sim, S())) Fail(write, cut, when, sim);

        const std::map<std::wstring, FileState> now = StateOf(sim, S());
        for (const auto& [path, want] : clean) {
            const auto got = now.find(path);
            if (got == now.end()) {
                Fail(Narrow(path) + " is missing; a clean run leaves " + Describe(want), cut, when, sim);
                continue;
            }
            if (got->second == want) continue;
            if (!sim.posixRenames && ReadOnlyLostInWindow(path, got->second, want, cleared)) {
                ++m_figures.readOnlyLost;
                continue;
            }
            const auto atCut = cleared.find(path);
            Fail(Narrow(path) + " is " + Describe(got->second) + "; a clean run leaves " + Describe(want) +
                     (atCut == cleared.end() ? ""
                                             : "; the cut left it " + Hex(atCut->second) + ", bits cleared"),
                 cut, when, sim);
        }
        for (const auto& [path, got] : now) {
            if (!clean.count(path))
                Fail(Narrow(path) + " " + Describe(got) + " is there; a clean run leaves none", cut, when,
                     sim);
        }
    }

    Figures m_figures;
    Findings m_findings;
};

TEST_P(KillSweep, EveryCutLeavesAWholeVersionFileAndTheNextRunCompletes) {
    // What a clean run makes of the machine once nothing stands in its way.
    SimPlatform reference;
    SetUpMachine(S(), reference);
    RemoveObstacles(S(), reference);
    RunProgram(reference);
    const std::map<std::wstring, FileState> clean = StateOf(reference, S());
    const bool cleanReplaces = reference.Content(S().versionFile) == PayloadVersionContent(S());

    // The run to be cut, with its obstacles: its calls are the places to cut.
    SimPlatform counted;
    SetUpMachine(S(), counted);
    RunProgram(counted);
    const std::uint64_t calls = counted.CallCount();
    ASSERT_GT(calls, 0u);

    for (std::uint64_t cut = 1; cut <= calls; ++cut) {
        SimPlatform sim;
        SetUpMachine(S(), sim);
        sim.KillAtCall(cut);
        const Outcome first = RunProgram(sim);
        ++m_figures.cuts;
        if (!sim.Dead()) {
            Fail("the run never reached the call", cut, "at the cut", sim);
            continue;
        }
        CheckAtCut(sim, cut);
        const std::map<std::wstring, std::uint32_t> cleared = ClearedAtCut(sim, first.calls, cut);

        sim.Revive();
        RemoveObstacles(S(), sim);
        const Outcome second = RunProgram(sim);
        CheckSecondRun(sim, second, cut, cleared, clean, cleanReplaces);
    }
    m_findings.Report(S().name);

    const Figures& f = m_figures;
    std::printf(
        "[ kill     ] %-26s %3llu cuts; at the cut: version file new after %llu, a PDF part-written "
        "after %llu, a new file of the run's own left after %llu; after the second run: read-only bit "
        "lost to a cut in the classic rename's window: %llu\n",
        S().name, static_cast<unsigned long long>(f.cuts), static_cast<unsigned long long>(f.versionNewAtCut),
        static_cast<unsigned long long>(f.partWrittenAtCut), static_cast<unsigned long long>(f.leftoverAtCut),
        static_cast<unsigned long long>(f.readOnlyLost));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, KillSweep, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace pagewell::kills
