// Makes every platform call of a whole run fail in turn, the way Windows
// fails it, and checks after each run that the program ended normally and
// damaged no installed file:
//   - InitInstance returns false and no exception escapes; no key,
//     enumeration or handle is left open;
//   - the installed version file is the old one or the new one, whole;
//   - every installed PDF holds its old content or the payload's; only when
//     the failed call was the content write of that very file may it be
//     part-written, and the version file is then the old one (a PDF the run
//     made and could not fill may stay only when the failed call was its
//     deletion; counted and printed);
//   - no other file appears in the manual, and the program's new version
//     file is not left behind unless the fault took the very call that
//     removes it (counted and printed; the next run then removes it); one
//     that a cut run left stays, untouched, when the run does not get as far
//     as writing its own;
//   - every installed file that existed has its attribute byte back, unless
//     the fault took from the program the very calls by which it learns or
//     restores that byte (counted and printed, see AttributeExemption);
//   - the installed version file is replaced only when the last PDF attempt
//     succeeded, no PDF of the run failed and every payload folder was read;
//   - nothing is written outside the manual folder and the version file,
//     neither by name nor through a link, and the files outside that links
//     lead to keep their content and attributes.
// Besides failing as Windows fails it, a content write is cut short with
// 33 and 112 too, the line read raises, and the write open of an installed
// PDF meets another program's handle once or for good. The figures printed
// are the size of the sweep, not thresholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "SweepScenarios.h"

namespace pagewell::faults {
namespace {

using namespace sweeps;
using sim::Narrow;
using sim::SimPlatform;

// --- Which faults a call can suffer -------------------------------------------------

// How call number `at` is made to fail.
struct Fault {
    std::uint64_t at = 0;  // 0: a clean run
    std::string kind;
    std::uint32_t copyError = kErrorAccessDenied;
    bool readThrows = false;
    // Another program's handle on an installed PDF, let go after this many
    // failed opens (kForever: never); no call is failed by number then.
    std::wstring lockTarget;
    std::uint64_t lockRelease = 0;

    std::string Describe(const std::vector<CallSeen>& calls) const {
        if (at == 0) return "clean run";
        for (const CallSeen& call : calls) {
            if (call.number == at) {
                return "call #" + std::to_string(at) + " " + call.operation + " " + Narrow(call.path) +
                       (call.mode.empty() ? "" : " " + call.mode) +
                       (call.attributes ? " " + Hex(*call.attributes) : "") + " (" + kind + ")";
            }
        }
        return "call #" + std::to_string(at) + " QueryValue (" + kind + ")";
    }
};

// Faults beyond the one every call suffers (failing as Windows fails it).
struct ExtraFault {
    const char* operation;
    const char* mode;  // the open mode, or "" for any
    const char* kind;
    std::uint32_t copyError;
    bool readThrows;
    std::uint64_t lockRelease;  // 0: not a lock
};

const ExtraFault kExtraFaults[] = {
    // A content write cut short: a byte range another program locked, a full disk.
    {"CopyContent", "", "error 33, cut short", kErrorLockViolation, false, 0},
    {"CopyContent", "", "error 112, cut short", kErrorDiskFull, false, 0},
    {"ReadFileHead", "", "read raises", kErrorAccessDenied, true, 0},
    // Another program holds an installed PDF when the program opens it to write.
    {"OpenIn", "Write", "32 once", kErrorAccessDenied, false, 1},
    {"OpenIn", "Write", "32 for good", kErrorAccessDenied, false, sim::kForever},
};

Fault Natural(std::uint64_t at) {
    Fault fault;
    fault.at = at;
    fault.kind = "fails as on Windows";
    return fault;
}

// Why an installed file may end with another attribute byte than it had:
// the fault took the call by which the program learns the byte (it then
// keeps what the write gave), or one of the calls that restore it.
enum class AttributeExemption { None, RememberingCall, RestoringCall };

const CallSeen* CallNumbered(const std::vector<CallSeen>& calls, std::uint64_t at) {
    for (const CallSeen& call : calls) {
        if (call.number == at) return &call;
    }
    return nullptr;
}

AttributeExemption ExemptionFor(const SimPlatform& sim, const CallSeen* faulted, const std::wstring& file) {
    if (!faulted || !sim.SamePath(faulted->path, file)) return AttributeExemption::None;
    if (faulted->operation == "Query") return AttributeExemption::RememberingCall;
    // A failed clear changes nothing; any other attribute write restores.
    if (faulted->operation == "SetBasic" && faulted->attributes != kAttrNormal)
        return AttributeExemption::RestoringCall;
    return AttributeExemption::None;
}

// The calls by which the program removes its new files and staging
// folders: when the fault takes one of them, the file or folder stays until
// the next run.
bool RemovesLeftover(const SimPlatform& sim, const CallSeen* faulted, const Scenario& scenario) {
    if (!faulted || !(IsScratchBeside(sim, scenario, faulted->path) || IsOwnScratch(faulted->path)))
        return false;
    const std::string& op = faulted->operation;
    return (op == "OpenIn" && faulted->mode == "Remove") || op == "Query" || op == "SetBasic" ||
           op == "Delete";
}

struct Figures {
    std::uint64_t cleanCalls = 0;
    std::uint64_t faults = 0;
    std::uint64_t remembering = 0;            // exempted: the byte could not be learned
    std::uint64_t restoring = 0;              // exempted: the restoring call itself failed
    std::uint64_t leftoverKept = 0;           // exempted: the call removing the new version file failed
    std::uint64_t partWritten = 0;            // a PDF whose own content write failed, left part-written
    std::uint64_t newPdfKept = 0;             // exempted: a new PDF not filled, its deletion failed
    std::uint64_t earlierLeftoverKept = 0;    // a cut run's new version file, the removal not reached
    std::uint64_t versionWithPdfMissing = 0;  // replaced although a PDF never reached the manual
    std::uint64_t cancelled = 0;
    std::uint64_t versionReplaced = 0;
};

class Sweep {
public:
    explicit Sweep(const Scenario& scenario) : m_scenario(scenario) {}

    // The clean run: its call list is the map of every fault to inject.
    std::vector<CallSeen> CleanCalls() {
        SimPlatform sim;
        SetUpMachine(m_scenario, sim);
        const Outcome outcome = RunProgram(sim);
        m_figures.cleanCalls = sim.CallCount();
        EXPECT_EQ(VersionReplaced(sim), m_scenario.cleanRunReplacesVersion)
            << m_scenario.name << ": the clean run does not take the route as the scenario says\n"
            << sim.LogText();
        for (const Update& pdf : m_scenario.pdfs) {
            const File* old = InstalledBefore(m_scenario, pdf.installed);
            const Held held = HeldBy(sim, pdf.installed, old ? &old->content : nullptr,
                                     PayloadContent(m_scenario, pdf.payload));
            const bool kept = std::count(m_scenario.notUpdatedByCleanRun.begin(),
                                         m_scenario.notUpdatedByCleanRun.end(), pdf.installed) != 0;
            const Held expected = !kept ? Held::New : old ? Held::Old : Held::Missing;
            EXPECT_EQ(held, expected) << m_scenario.name << ": the clean run left " << Narrow(pdf.installed)
                                      << " " << HeldName(held) << "\n"
                                      << sim.LogText();
        }
        if (!m_scenario.lockedForGood.empty()) {
            EXPECT_EQ(sim.Messages().size(), 1u) << m_scenario.name << ": one warning box";
        }
        Check(sim, Fault{}, outcome);
        return outcome.calls;
    }

    // Every fault that call `call` can suffer.
    std::vector<Fault> FaultsFor(const CallSeen& call, const std::vector<CallSeen>& clean) const {
        std::vector<Fault> faults = {Natural(call.number)};
        for (const ExtraFault& extra : kExtraFaults) {
            if (call.operation != extra.operation || (*extra.mode && call.mode != extra.mode)) continue;
            Fault fault = Natural(call.number);
            fault.kind = extra.kind;
            fault.copyError = extra.copyError;
            fault.readThrows = extra.readThrows;
            if (extra.lockRelease != 0) {
                // Only an installed PDF that exists can be held open, once per
                // file: the lock meets its first write open that gets past
                // the read-only bit.
                if (!LockableAt(call, clean)) continue;
                fault.at = call.number;
                fault.lockTarget = call.path;
                fault.lockRelease = extra.lockRelease;
            }
            faults.push_back(fault);
        }
        return faults;
    }

    void Inject(const Fault& fault) {
        SimPlatform sim;
        SetUpMachine(m_scenario, sim);
        if (!fault.lockTarget.empty()) {
            sim.Lock(fault.lockTarget, fault.lockRelease);
        } else {
            sim.FailCall(fault.at);
            sim.faultCopyError = fault.copyError;
            sim.faultReadThrows = fault.readThrows;
        }
        const Outcome outcome = RunProgram(sim);
        ++m_figures.faults;
        Check(sim, fault, outcome);
    }

    // The QueryValue calls are numbered by the machine but made on a key, not
    // through the platform: they fail by number alone.
    void InjectUnlisted(std::uint64_t at) { Inject(Natural(at)); }

    const Figures& Result() const { return m_figures; }
    void Report() const { m_findings.Report(m_scenario.name); }

private:
    bool LockableAt(const CallSeen& call, const std::vector<CallSeen>& clean) const {
        const bool pdf = std::any_of(m_scenario.pdfs.begin(), m_scenario.pdfs.end(),
                                     [&](const Update& u) { return u.installed == call.path; });
        if (!pdf || !InstalledBefore(m_scenario, call.path) || call.path == m_scenario.lockedForGood)
            return false;
        for (const CallSeen& earlier : clean) {
            if (earlier.number >= call.number) break;
            if (earlier.operation == "OpenIn" && earlier.mode == "Write" && earlier.path == call.path)
                return false;
        }
        return true;
    }

    bool VersionReplaced(const SimPlatform& sim) const {
        return sim.Exists(m_scenario.versionFile) &&
               sim.Content(m_scenario.versionFile) == PayloadVersionContent(m_scenario);
    }

    void Fail(const std::string& what, const Fault& fault, const Outcome& outcome, const SimPlatform& sim) {
        m_findings.Add(what, fault.Describe(outcome.calls), sim.LogText());
    }

    void Check(SimPlatform& sim, const Fault& fault, const Outcome& outcome) {
        if (outcome.threw) return Fail("an exception escaped InitInstance", fault, outcome, sim);
        if (outcome.initResult) Fail("InitInstance returned true", fault, outcome, sim);
        if (outcome.exitCode != 0) Fail("exit code " + std::to_string(outcome.exitCode), fault, outcome, sim);
        if (sim.OpenKeys() != 0 || sim.OpenFinds() != 0 || sim.OpenHandles() != 0) {
            Fail("keys, enumerations, handles left open: " + std::to_string(sim.OpenKeys()) + ", " +
                     std::to_string(sim.OpenFinds()) + ", " + std::to_string(sim.OpenHandles()),
                 fault, outcome, sim);
        }
        if (outcome.cancel) ++m_figures.cancelled;
        // A lock fails no call by number: nothing is exempted then.
        const CallSeen* faulted = fault.lockTarget.empty() ? CallNumbered(outcome.calls, fault.at) : nullptr;

        const Held version = CheckVersionFile(sim, fault, outcome);
        CheckPdfs(sim, fault, outcome, faulted, version);
        CheckOwnFiles(sim, fault, outcome, faulted);
        CheckAttributes(sim, fault, outcome, faulted);
        for (const std::string& write : WritesOutside(sim, m_scenario)) Fail(write, fault, outcome, sim);
    }

    Held CheckVersionFile(const SimPlatform& sim, const Fault& fault, const Outcome& outcome) {
        const File* old = InstalledBefore(m_scenario, m_scenario.versionFile);
        const Held held = HeldBy(sim, m_scenario.versionFile, old ? &old->content : nullptr,
                                 PayloadVersionContent(m_scenario));
        const bool whole = held == Held::Old || held == Held::New || (held == Held::Missing && !old);
        if (!whole) Fail(std::string("the version file is ") + HeldName(held), fault, outcome, sim);
        if (held != Held::New) return held;

        ++m_figures.versionReplaced;
        if (outcome.cancel) Fail("the version file was replaced after a cancel", fault, outcome, sim);
        if (!outcome.log.foldersNotRead.empty())
            Fail("the version file was replaced although a payload folder was not read", fault, outcome, sim);
        // The rule, from what the run reported: the last PDF attempt
        // succeeded and none failed.
        const CopyAttempt* last = nullptr;
        for (const CopyAttempt& attempt : outcome.log.attempts) {
            if (attempt.versionFile) continue;
            last = &attempt;
            if (attempt.outcome != CopyOutcome::Copied) {
                Fail("the version file was replaced although " + Narrow(attempt.target) + " was not copied",
                     fault, outcome, sim);
            }
        }
        if (!last) Fail("the version file was replaced without a PDF attempt", fault, outcome, sim);
        // The same from the machine's side: every content write into a PDF
        // ended well, the last one on each file included.
        std::map<std::wstring, std::uint32_t> lastWrite;
        for (const sim::CopyRecord& copy : sim.Copies()) {
            if (!IsScratchBeside(sim, m_scenario, copy.target)) lastWrite[copy.target] = copy.result;
        }
        for (const auto& [target, result] : lastWrite) {
            if (result != 0) {
                Fail("the version file was replaced although the write of " + Narrow(target) + " failed",
                     fault, outcome, sim);
            }
        }
        // Not a rule of the program: a PDF that no enumeration reported was
        // never attempted. Counted, to show how often a fault hides one.
        for (const Update& pdf : m_scenario.pdfs) {
            if (sim.Content(pdf.installed) != PayloadContent(m_scenario, pdf.payload)) {
                ++m_figures.versionWithPdfMissing;
                break;
            }
        }
        return held;
    }

    void CheckPdfs(const SimPlatform& sim, const Fault& fault, const Outcome& outcome,
                   const CallSeen* faulted, Held version) {
        for (const Update& pdf : m_scenario.pdfs) {
            const File* old = InstalledBefore(m_scenario, pdf.installed);
            const Held held = HeldBy(sim, pdf.installed, old ? &old->content : nullptr,
                                     PayloadContent(m_scenario, pdf.payload));
            if (held == Held::Old || held == Held::New || (held == Held::Missing && !old)) continue;
            const bool ownWriteFailed =
                faulted && faulted->operation == "CopyContent" && sim.SamePath(faulted->path, pdf.installed);
            // A PDF the run made and could not fill stays when the call
            // that deletes it fails; the next run takes it for installed.
            const bool ownDeleteFailed = !old && faulted && faulted->operation == "Delete" &&
                                         sim.SamePath(faulted->path, pdf.installed);
            if (held == Held::PartWritten && ownDeleteFailed && version != Held::New) {
                ++m_figures.newPdfKept;
                continue;
            }
            if (held == Held::PartWritten && ownWriteFailed) {
                ++m_figures.partWritten;
                if (version == Held::New) {
                    Fail("the version file was replaced although " + Narrow(pdf.installed) +
                             " is part-written",
                         fault, outcome, sim);
                }
                continue;
            }
            Fail(Narrow(pdf.installed) + " is " + HeldName(held) + ": \"" + sim.Content(pdf.installed) + "\"",
                 fault, outcome, sim);
        }
        // Installed files the route does not update (a second name of a
        // file elsewhere) keep what they hold.
        for (const File& file : m_scenario.installed) {
            const bool updated = file.path == m_scenario.versionFile ||
                                 std::any_of(m_scenario.pdfs.begin(), m_scenario.pdfs.end(),
                                             [&](const Update& u) { return u.installed == file.path; });
            if (!updated && sim.Content(file.path) != file.content)
                Fail(Narrow(file.path) + " changed although no route writes it", fault, outcome, sim);
        }
    }

    void CheckOwnFiles(SimPlatform& sim, const Fault& fault, const Outcome& outcome,
                       const CallSeen* faulted) {
        for (const std::wstring& file : StrangeFiles(sim, m_scenario))
            Fail("an unexpected file " + Narrow(file) + " appeared in the manual", fault, outcome, sim);
        for (const std::wstring& leftover : ScratchFilesLeft(sim, m_scenario)) {
            // One that a cut run left is removed only by a run that goes on
            // to write its own new version file.
            const bool removalTried =
                std::any_of(outcome.calls.begin(), outcome.calls.end(), [&](const CallSeen& call) {
                    return call.operation == "OpenIn" && call.mode == "Remove" &&
                           sim.SamePath(call.path, leftover);
                });
            if (!m_scenario.leftBehind.empty() && !removalTried &&
                sim.SamePath(leftover, LeftoverPath(m_scenario)) &&
                sim.Content(leftover) == m_scenario.leftBehind) {
                ++m_figures.earlierLeftoverKept;
                continue;
            }
            if (!RemovesLeftover(sim, faulted, m_scenario))
                return Fail("the new version file " + Narrow(leftover) + " was left behind", fault, outcome,
                            sim);
            ++m_figures.leftoverKept;
            // The next run, its obstacles gone, removes it.
            RemoveObstacles(m_scenario, sim);
            const Outcome next = RunProgram(sim);
            if (sim.Exists(leftover))
                Fail("the next run did not remove the new version file left behind", fault, next, sim);
            return;
        }
    }

    void CheckAttributes(const SimPlatform& sim, const Fault& fault, const Outcome& outcome,
                         const CallSeen* faulted) {
        for (const File& file : m_scenario.installed) {
            if (!sim.Exists(file.path)) continue;  // told above
            const std::uint32_t now = AttributeByte(sim.Attributes(file.path));
            if (now == AttributeByte(file.attributes)) continue;
            switch (ExemptionFor(sim, faulted, file.path)) {
                case AttributeExemption::RememberingCall:
                    ++m_figures.remembering;
                    break;
                case AttributeExemption::RestoringCall:
                    ++m_figures.restoring;
                    break;
                case AttributeExemption::None:
                    Fail(Narrow(file.path) + " has attribute byte " + Hex(now) + " instead of " +
                             Hex(AttributeByte(file.attributes)),
                         fault, outcome, sim);
            }
        }
    }

    const Scenario& m_scenario;
    Figures m_figures;
    Findings m_findings;
};

// --- The sweep -------------------------------------------------------------------

class FaultSweep : public testing::TestWithParam<Scenario> {};

TEST_P(FaultSweep, EveryCallFailingLeavesTheManualWhole) {
    Sweep sweep(GetParam());
    const std::vector<CallSeen> clean = sweep.CleanCalls();
    ASSERT_GT(clean.size(), 0u);

    std::map<std::uint64_t, const CallSeen*> byNumber;
    for (const CallSeen& call : clean) byNumber[call.number] = &call;
    for (std::uint64_t at = 1; at <= sweep.Result().cleanCalls; ++at) {
        const auto call = byNumber.find(at);
        if (call == byNumber.end()) {
            sweep.InjectUnlisted(at);
            continue;
        }
        for (const Fault& fault : sweep.FaultsFor(*call->second, clean)) sweep.Inject(fault);
    }
    sweep.Report();

    const Figures& f = sweep.Result();
    std::printf(
        "[ sweep    ] %-26s %3llu calls, %4llu faults injected; version file replaced after %llu, "
        "cancelled after %llu; PDF part-written by its own failed write: %llu; new PDF kept unfilled by a "
        "failed deletion: %llu; attribute byte not restorable: %llu (byte unreadable), %llu (restoring call "
        "failed); new version file kept by a failed removal: %llu, a cut run's kept by a run that did not "
        "reach the version file: %llu; replaced with a PDF never enumerated: %llu\n",
        GetParam().name, static_cast<unsigned long long>(f.cleanCalls),
        static_cast<unsigned long long>(f.faults), static_cast<unsigned long long>(f.versionReplaced),
        static_cast<unsigned long long>(f.cancelled), static_cast<unsigned long long>(f.partWritten),
        static_cast<unsigned long long>(f.newPdfKept), static_cast<unsigned long long>(f.remembering),
        static_cast<unsigned long long>(f.restoring), static_cast<unsigned long long>(f.leftoverKept),
        static_cast<unsigned long long>(f.earlierLeftoverKept),
        static_cast<unsigned long long>(f.versionWithPdfMissing));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace pagewell::faults
