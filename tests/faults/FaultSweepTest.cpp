// Makes every platform call of a whole run fail in turn, the way Windows
// fails it, and checks after each run that the program ended normally and
// damaged no installed file:
//   - InitInstance returns false and no exception escapes; no key or
//     enumeration is left open;
//   - every installed file holds its old content or the payload's, and no
//     other file appears in the manual;
//   - every installed file that existed has its attribute byte back, unless
//     the fault took from the program the very calls by which it learns or
//     restores that byte (counted and printed, see AttributeExemption);
//   - the installed version file is replaced only when the last PDF copy
//     attempt succeeded and no PDF copy of the run ended in failure;
//   - nothing is written outside the manual folder and the version file,
//     neither by name nor through a link, and the files outside that links
//     lead to keep their content and attributes.
// A copy is failed with every error the program must survive: 5, 32 once,
// 32 for good, 33 and 112. The figures printed are the size of the sweep,
// not thresholds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/PagewellApp.h"
#include "discovery/Location.h"
#include "platform/sim/SimPlatform.h"

namespace pagewell::faults {
namespace {

using sim::Narrow;
using sim::SimPlatform;
using sim::When;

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
    void (*links)(SimPlatform&) = nullptr;
};

const std::wstring kPkg = L"D:\\pkg\\";
const std::wstring kJp = L"C:\\Program Files\\Quenda\\Manual\\";
const std::wstring kEu = L"C:\\Documentation\\Documentation\\";
const std::wstring kZbc = L"C:\\Documentation\\Orvik User Guide\\";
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
        {{kJp + L"a.pdf", "old a", kReadOnlyArchive},
         {kJp + L"b.pdf", "old b", kAttrArchive},
         {kJp + L"version.txt", "EN 1.0\r\n", kReadOnlyArchive | kAttrHidden}},
        {{kJp + L"a.pdf", L"ZA\\JP\\EN\\a.pdf"},
         {kJp + L"b.pdf", L"ZA\\JP\\EN\\b.pdf"},
         {kJp + L"c.pdf", L"ZA\\JP\\EN\\c.pdf"}},
        kJp,
        kJp + L"version.txt",
        L"ZA\\JP\\EN\\Version.txt",
        std::move(locked),
        replaces,
    };
}

const Scenario kScenarios[] = {
    PerLanguage("PerLanguageRoute"),
    PerLanguage("LockedPdf", kJp + L"b.pdf"),
    {
        "EuSubfolderRoute",
        4309,
        {{L"ZA\\EU\\Version.txt", "EU 2.0\r\n"},
         {L"ZA\\EU\\loose.pdf", "never copied"},
         {L"ZA\\EU\\DE\\a.pdf", "new de a"},
         {L"ZA\\EU\\DE\\b.pdf", "new de b", kReadOnlyArchive},
         {L"ZA\\EU\\FR\\a.pdf", "new fr a"}},
        {{kEu + L"DE\\a.pdf", "old de a", kReadOnlyArchive | kAttrSystem},
         {kEu + L"DE\\b.pdf", "old de b", kAttrArchive},
         {L"C:\\Documentation\\version.txt", "EU 1.0\r\n", kReadOnlyArchive}},
        {{kEu + L"DE\\a.pdf", L"ZA\\EU\\DE\\a.pdf"},
         {kEu + L"DE\\b.pdf", L"ZA\\EU\\DE\\b.pdf"},
         {kEu + L"FR\\a.pdf", L"ZA\\EU\\FR\\a.pdf"}},
        kEu,
        L"C:\\Documentation\\version.txt",
        L"ZA\\EU\\Version.txt",
        {},
        true,
    },
    {
        "ZbcRouteWithVersionFile",
        5388,
        {{L"ZBC\\US\\Version.txt", "2.0\r\n"},
         {L"ZBC\\US\\Guide\\a.pdf", "new guide a"},
         {L"ZBC\\US\\Guide\\b.pdf", "new guide b", kReadOnlyArchive},
         {L"ZBC\\US\\Quick\\a.pdf", "new quick a"}},
        {{kZbc + L"Guide\\a.pdf", "old guide a", kReadOnlyArchive | kAttrHidden},
         {kZbc + L"Guide\\b.pdf", "old guide b", kAttrArchive},
         {kZbc + L"Quick\\a.pdf", "old quick a", kAttrReadOnly},
         {kZbc + L"version.txt", "1.0\r\n", kReadOnlyArchive}},
        {{kZbc + L"Guide\\a.pdf", L"ZBC\\US\\Guide\\a.pdf"},
         {kZbc + L"Guide\\b.pdf", L"ZBC\\US\\Guide\\b.pdf"},
         {kZbc + L"Quick\\a.pdf", L"ZBC\\US\\Quick\\a.pdf"}},
        kZbc,
        kZbc + L"version.txt",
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
        {{kZbc + L"Guide\\a.pdf", L"ZBC\\Guide\\a.pdf"}, {kZbc + L"Quick\\a.pdf", L"ZBC\\Quick\\a.pdf"}},
        kZbc,
        kZbc + L"version.txt",
        L"ZBC\\Version.txt",
        {},
        true,
    },
    {
        // b.pdf is a second name of a file elsewhere, and the payload's
        // key.pdf a symbolic link to a file the user cannot read: neither is
        // written or copied, so the version file stays.
        "PerLanguageWithLinks",
        4316,
        {{L"ZA\\JP\\EN\\a.pdf", "new a"},
         {L"ZA\\JP\\EN\\b.pdf", "new b", kReadOnlyArchive},
         {L"ZA\\JP\\EN\\Version.txt", "EN 2.0\r\n"}},
        {{kJp + L"a.pdf", "old a", kReadOnlyArchive},
         {kJp + L"b.pdf", "system", kReadOnlyArchive},
         {kJp + L"version.txt", "EN 1.0\r\n", kReadOnlyArchive | kAttrHidden}},
        {{kJp + L"a.pdf", L"ZA\\JP\\EN\\a.pdf"}},
        kJp,
        kJp + L"version.txt",
        L"ZA\\JP\\EN\\Version.txt",
        {},
        false,
        {{kSystemIni, "system", kReadOnlyArchive}, {kSecret + L"key.pdf", "secret"}},
        [](SimPlatform& sim) {
            sim.Remove(kJp + L"b.pdf");
            sim.AddHardLink(kJp + L"b.pdf", kSystemIni);
            sim.AddLink(kPkg + L"ZA\\JP\\EN\\key.pdf", kSecret + L"key.pdf", sim::kReparseTagSymlink);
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
        {{kEu + L"DE\\a.pdf", "old de a", kReadOnlyArchive | kAttrSystem},
         {L"C:\\Documentation\\version.txt", "EU 1.0\r\n", kReadOnlyArchive}},
        {{kEu + L"DE\\a.pdf", L"ZA\\EU\\DE\\a.pdf"}},
        kEu,
        L"C:\\Documentation\\version.txt",
        L"ZA\\EU\\Version.txt",
        {},
        false,
        {{kSecret + L"a.pdf", "secret"}, {L"C:\\Windows\\a.pdf", "system a", kReadOnlyArchive}},
        [](SimPlatform& sim) {
            sim.AddLink(kPkg + L"ZA\\EU\\FR", kSecret);
            sim.AddLink(kEu + L"IT", L"C:\\Windows");
        },
    },
};

void SetUp(const Scenario& scenario, SimPlatform& sim) {
    if (scenario.location != 0) sim.SetDword(kLocationKey, L"dwLocation", scenario.location);
    for (const File& file : scenario.payload) sim.AddFile(kPkg + file.path, file.content, file.attributes);
    for (const File& file : scenario.installed) sim.AddFile(file.path, file.content, file.attributes);
    for (const File& file : scenario.outside) sim.AddFile(file.path, file.content, file.attributes);
    if (scenario.links) scenario.links(sim);
    if (!scenario.lockedForGood.empty()) sim.Lock(scenario.lockedForGood);
}

// --- Which call did what ---------------------------------------------------------

// One platform call: its number as the simulated machine counts them, the
// operation and the path it was about.
struct Call {
    std::uint64_t number = 0;
    std::string operation;
    std::wstring path;
};

// Passes every operation on to the machine and notes which call touched which
// path, so that a failed call can be told apart from the run's other calls.
class TracedPlatform : public PlatformOps {
public:
    explicit TracedPlatform(SimPlatform& sim) : m_sim(sim) {}
    const std::vector<Call>& Calls() const { return m_calls; }

    // Registry values are read between platform calls, never during one, so
    // the machine's next number is this call's.
    template <typename Forward>
    auto Note(const char* operation, const std::wstring& path, Forward forward) {
        m_calls.push_back({m_sim.CallCount() + 1, operation, path});
        return forward();
    }

    std::wstring ModulePath() override {
        return Note("ModulePath", {}, [&] { return m_sim.ModulePath(); });
    }
    bool FileExists(const std::wstring& p) override {
        return Note("FileExists", p, [&] { return m_sim.FileExists(p); });
    }
    void CreateFolderTree(const std::wstring& p) override {
        Note("CreateFolderTree", p, [&] { m_sim.CreateFolderTree(p); });
    }
    std::uint32_t GetAttributes(const std::wstring& p) override {
        return Note("GetAttributes", p, [&] { return m_sim.GetAttributes(p); });
    }
    void SetAttributes(const std::wstring& p, std::uint32_t a) override {
        Note("SetAttributes", p, [&] { m_sim.SetAttributes(p, a); });
    }
    std::uint32_t CopyOver(const std::wstring& s, const std::wstring& t) override {
        return Note("CopyOver", t, [&] { return m_sim.CopyOver(s, t); });
    }
    bool GetStatus(const std::wstring& p, FileStatus& s) override {
        return Note("GetStatus", p, [&] { return m_sim.GetStatus(p, s); });
    }
    bool GetLinkStatus(const std::wstring& p, FileStatus& s) override {
        return Note("GetLinkStatus", p, [&] { return m_sim.GetLinkStatus(p, s); });
    }
    void SetStatus(const std::wstring& p, const FileStatus& s) override {
        Note("SetStatus", p, [&] { m_sim.SetStatus(p, s); });
    }
    std::unique_ptr<FileFind> FindFiles(const std::wstring& p) override {
        return Note("FindFiles", p, [&] { return m_sim.FindFiles(p); });
    }
    bool ReadFileHead(const std::wstring& p, std::string& b) override {
        return Note("ReadFileHead", p, [&] { return m_sim.ReadFileHead(p, b); });
    }
    std::uint32_t OpenPath(const std::wstring& p, OpenMode m, Handle& h) override {
        return Note("OpenPath", p, [&] { return m_sim.OpenPath(p, m, h); });
    }
    std::uint32_t OpenIn(FileHandle& f, const std::wstring& n, OpenMode m, Handle& h) override {
        return Note("OpenIn", m_sim.PathOf(f) + L"\\" + n, [&] { return m_sim.OpenIn(f, n, m, h); });
    }
    std::uint32_t Query(FileHandle& h, FileInfo& i) override {
        return Note("Query", m_sim.PathOf(h), [&] { return m_sim.Query(h, i); });
    }
    std::uint32_t SetBasic(FileHandle& h, std::uint32_t a, std::uint64_t t) override {
        return Note("SetBasic", m_sim.PathOf(h), [&] { return m_sim.SetBasic(h, a, t); });
    }
    std::uint32_t FreeSpace(FileHandle& h, std::uint64_t& b) override {
        return Note("FreeSpace", m_sim.PathOf(h), [&] { return m_sim.FreeSpace(h, b); });
    }
    std::uint32_t CopyContent(FileHandle& f, FileHandle& t) override {
        return Note("CopyContent", m_sim.PathOf(t), [&] { return m_sim.CopyContent(f, t); });
    }
    std::uint32_t Flush(FileHandle& h) override {
        return Note("Flush", m_sim.PathOf(h), [&] { return m_sim.Flush(h); });
    }
    std::uint32_t RenameOver(FileHandle& f, FileHandle& d, const std::wstring& n) override {
        return Note("RenameOver", m_sim.PathOf(d) + L"\\" + n, [&] { return m_sim.RenameOver(f, d, n); });
    }
    std::uint32_t Delete(FileHandle& h) override {
        return Note("Delete", m_sim.PathOf(h), [&] { return m_sim.Delete(h); });
    }
    std::uint32_t ExpandVariables(const std::wstring& t, std::wstring& o) override {
        return Note("ExpandVariables", t, [&] { return m_sim.ExpandVariables(t, o); });
    }
    bool NativeArchitecture(std::uint16_t& a) override {
        return Note("NativeArchitecture", {}, [&] { return m_sim.NativeArchitecture(a); });
    }
    std::uint16_t SystemArchitecture() override {
        return Note("SystemArchitecture", {}, [&] { return m_sim.SystemArchitecture(); });
    }
    std::unique_ptr<RegistryKey> OpenMachineKey(const std::wstring& k) override {
        return Note("OpenMachineKey", k, [&] { return m_sim.OpenMachineKey(k); });
    }
    std::uint16_t UserUILanguage() override {
        return Note("UserUILanguage", {}, [&] { return m_sim.UserUILanguage(); });
    }
    std::wstring LoadText(std::uint32_t id) override {
        return Note("LoadText", {}, [&] { return m_sim.LoadText(id); });
    }
    void ShowMessage(const std::wstring& text, const std::wstring& title, std::uint32_t style) override {
        Note("ShowMessage", {}, [&] { m_sim.ShowMessage(text, title, style); });
    }
    void Wait(std::uint32_t ms) override {
        Note("Wait", {}, [&] { m_sim.Wait(ms); });
    }
    // Not a numbered call: a trace line cannot fail.
    void Trace(const std::wstring& line) override { m_sim.Trace(line); }

private:
    SimPlatform& m_sim;
    std::vector<Call> m_calls;
};

// --- One run -----------------------------------------------------------------------

// How call number `at` is made to fail.
struct Fault {
    std::uint64_t at = 0;  // 0: a clean run
    std::string kind;      // "natural", "error 5", "32 once", "32 for good", ...
    std::uint32_t copyError = kErrorAccessDenied;
    bool readThrows = false;
    std::wstring lockedTarget;   // for "32 for good": every later copy onto it fails with 32
    std::uint64_t lockFrom = 0;  // the attempt on that target at which it starts

    std::string Describe(const std::vector<Call>& calls) const {
        if (at == 0) return "clean run";
        for (const Call& call : calls) {
            if (call.number == at) {
                return "call #" + std::to_string(at) + " " + call.operation + " " + Narrow(call.path) + " (" +
                       kind + ")";
            }
        }
        return "call #" + std::to_string(at) + " QueryValue (" + kind + ")";
    }
};

Fault Natural(std::uint64_t at, const char* kind = "natural") {
    Fault fault;
    fault.at = at;
    fault.kind = kind;
    return fault;
}

Fault CopyFault(std::uint64_t at, const char* kind, std::uint32_t error) {
    Fault fault = Natural(at, kind);
    fault.copyError = error;
    return fault;
}

Fault LockedForGood(std::uint64_t at, const std::wstring& target, std::uint64_t attempt) {
    Fault fault = Natural(at, "32 for good");
    fault.lockedTarget = target;
    fault.lockFrom = attempt;
    return fault;
}

struct Outcome {
    bool threw = false;
    bool initResult = true;
    int exitCode = -1;
    std::int32_t cancel = 0;
};

// Why an installed file may end with another attribute byte than it had:
// the fault took the call by which the program learns the byte before the
// copy (it then keeps what the copy gave, as it does for a file that does
// not exist), or one of the calls that restore it after the copy.
enum class AttributeExemption { None, RememberingCall, RestoringCall };

AttributeExemption ExemptionFor(const SimPlatform& sim, const std::vector<Call>& calls, std::uint64_t at,
                                const std::wstring& file) {
    const Call* faulted = nullptr;
    std::uint64_t firstCopy = 0;
    for (const Call& call : calls) {
        if (call.number == at) faulted = &call;
        if (call.operation == "CopyOver" && sim.SamePath(call.path, file) && firstCopy == 0)
            firstCopy = call.number;
    }
    if (!faulted || !sim.SamePath(faulted->path, file) || firstCopy == 0) return AttributeExemption::None;
    const std::string& op = faulted->operation;
    if (at < firstCopy && (op == "FileExists" || op == "GetStatus" || op == "GetLinkStatus"))
        return AttributeExemption::RememberingCall;
    if (at > firstCopy && (op == "GetStatus" || op == "SetStatus")) return AttributeExemption::RestoringCall;
    return AttributeExemption::None;
}

struct Figures {
    std::uint64_t cleanCalls = 0;
    std::uint64_t faults = 0;
    std::uint64_t remembering = 0;            // exempted: the byte could not be learned before the copy
    std::uint64_t restoring = 0;              // exempted: the restoring call itself failed
    std::uint64_t versionWithPdfMissing = 0;  // replaced although a PDF never reached the manual
    std::uint64_t cancelled = 0;
    std::uint64_t versionReplaced = 0;
};

class Sweep {
public:
    explicit Sweep(const Scenario& scenario) : m_scenario(scenario) {}

    // The clean run: its call list is the map of every fault to inject.
    std::vector<Call> CleanCalls() {
        SimPlatform sim;
        std::vector<Call> calls;
        Run(sim, Natural(0), calls);
        m_figures.cleanCalls = sim.CallCount();
        EXPECT_EQ(VersionReplaced(sim), m_scenario.cleanRunReplacesVersion)
            << m_scenario.name << ": the clean run does not take the route as the scenario says\n"
            << sim.LogText();
        // Without a lock every PDF arrives; with one, the locked file keeps its
        // old content and the copying stops there.
        for (const Update& pdf : m_scenario.pdfs) {
            if (!m_scenario.lockedForGood.empty()) break;
            EXPECT_EQ(sim.Content(pdf.installed), PayloadContent(pdf))
                << m_scenario.name << ": the clean run left " << Narrow(pdf.installed);
        }
        if (!m_scenario.lockedForGood.empty()) {
            EXPECT_EQ(sim.Messages().size(), 1u) << m_scenario.name << ": one warning box";
            for (const File& file : m_scenario.installed) {
                if (file.path != m_scenario.lockedForGood) continue;
                EXPECT_EQ(sim.Content(file.path), file.content)
                    << m_scenario.name << ": the locked file changed";
            }
        }
        return calls;
    }

    // Every fault that call `call` can suffer.
    std::vector<Fault> FaultsFor(const Call& call, const std::vector<Call>& clean) const {
        const std::uint64_t at = call.number;
        if (call.operation == "CopyOver") {
            std::uint64_t attempt = 0;
            for (const Call& earlier : clean) {
                if (earlier.operation == "CopyOver" && earlier.number <= at && earlier.path == call.path)
                    ++attempt;
            }
            return {
                CopyFault(at, "error 5", kErrorAccessDenied),
                CopyFault(at, "32 once", kErrorSharingViolation),
                LockedForGood(at, call.path, attempt),
                CopyFault(at, "error 33", kErrorLockViolation),
                CopyFault(at, "error 112", kErrorDiskFull),
            };
        }
        if (call.operation == "ReadFileHead") {
            Fault raises = Natural(at, "read raises");
            raises.readThrows = true;
            return {Natural(at, "cannot open"), raises};
        }
        return {Natural(at)};
    }

    void Inject(const Fault& fault) {
        SimPlatform sim;
        std::vector<Call> calls;
        const Outcome outcome = Run(sim, fault, calls);
        ++m_figures.faults;
        Check(sim, calls, fault, outcome);
    }

    // The QueryValue calls are numbered by the machine but made on a key, not
    // through the platform: they fail by number alone.
    void InjectUnlisted(std::uint64_t at) { Inject(Natural(at)); }

    const Figures& Result() const { return m_figures; }
    bool TooManyFailures() const { return m_failures >= 10; }

private:
    Outcome Run(SimPlatform& sim, const Fault& fault, std::vector<Call>& calls) {
        SetUp(m_scenario, sim);
        if (!fault.lockedTarget.empty()) {
            sim.FailCopiesTo(fault.lockedTarget, kErrorSharingViolation, When::From(fault.lockFrom));
        } else if (fault.at != 0) {
            sim.FailCall(fault.at);
            sim.faultCopyError = fault.copyError;
            sim.faultReadThrows = fault.readThrows;
        }
        TracedPlatform traced(sim);
        CPagewellApp app(traced);
        Outcome outcome;
        try {
            outcome.initResult = app.InitInstance();
            outcome.exitCode = app.ExitInstance();
        } catch (...) {
            outcome.threw = true;
        }
        outcome.cancel = app.m_bCancel;
        calls = traced.Calls();
        return outcome;
    }

    std::string PayloadContent(const Update& pdf) const {
        for (const File& file : m_scenario.payload) {
            if (file.path == pdf.payload) return file.content;
        }
        ADD_FAILURE() << "scenario " << m_scenario.name << " names a payload file it lacks";
        return {};
    }

    std::string PayloadVersionContent() const {
        for (const File& file : m_scenario.payload) {
            if (file.path == m_scenario.payloadVersion) return file.content;
        }
        return {};
    }

    bool VersionReplaced(const SimPlatform& sim) const {
        return sim.Exists(m_scenario.versionFile) &&
               sim.Content(m_scenario.versionFile) == PayloadVersionContent();
    }

    void Fail(const std::string& what, const Fault& fault, const std::vector<Call>& calls,
              const SimPlatform& sim) {
        ++m_failures;
        ADD_FAILURE() << m_scenario.name << ", " << fault.Describe(calls) << ": " << what << "\nlog:\n"
                      << sim.LogText();
    }

    void Check(const SimPlatform& sim, const std::vector<Call>& calls, const Fault& fault,
               const Outcome& outcome) {
        if (outcome.threw) return Fail("an exception escaped InitInstance", fault, calls, sim);
        if (outcome.initResult) Fail("InitInstance returned true", fault, calls, sim);
        if (outcome.exitCode != 0) Fail("exit code " + std::to_string(outcome.exitCode), fault, calls, sim);
        if (sim.OpenKeys() != 0 || sim.OpenFinds() != 0)
            Fail("a key or enumeration stayed open", fault, calls, sim);
        if (outcome.cancel) ++m_figures.cancelled;

        CheckInstalledFiles(sim, calls, fault);
        CheckVersionFile(sim, calls, fault, outcome);
        for (const sim::WriteRecord& write : sim.Writes()) {
            for (const std::wstring& path : {write.path, write.lands}) {
                if (!sim.IsWithin(path, m_scenario.manualDir) &&
                    !sim.SamePath(path, m_scenario.versionFile)) {
                    Fail(Narrow(write.operation) + " " + Narrow(write.path) +
                             " lands outside the manual at " + Narrow(path),
                         fault, calls, sim);
                }
            }
        }
        for (const File& file : m_scenario.outside) {
            if (sim.Content(file.path) != file.content || sim.Attributes(file.path) != file.attributes)
                Fail("the file elsewhere " + Narrow(file.path) + " changed", fault, calls, sim);
        }
    }

    void CheckInstalledFiles(const SimPlatform& sim, const std::vector<Call>& calls, const Fault& fault) {
        // Every file of the manual afterwards, with what it may hold.
        std::map<std::wstring, std::vector<std::string>> allowed;
        std::map<std::wstring, const File*> before;
        for (const File& file : m_scenario.installed) {
            allowed[file.path].push_back(file.content);
            before[file.path] = &file;
        }
        for (const Update& pdf : m_scenario.pdfs) allowed[pdf.installed].push_back(PayloadContent(pdf));
        allowed[m_scenario.versionFile].push_back(PayloadVersionContent());

        for (const std::wstring& file : FilesBelow(sim, m_scenario.manualDir)) {
            const auto known = std::find_if(allowed.begin(), allowed.end(), [&](const auto& entry) {
                return sim.SamePath(entry.first, file);
            });
            if (known == allowed.end()) {
                Fail("an unexpected file " + Narrow(file) + " appeared in the manual", fault, calls, sim);
            }
        }
        for (const auto& [path, contents] : allowed) {
            if (!sim.Exists(path)) {
                if (before.count(path))
                    Fail("installed file " + Narrow(path) + " vanished", fault, calls, sim);
                continue;
            }
            const std::string content = sim.Content(path);
            const bool old = before.count(path) && content == before[path]->content;
            const bool payload = std::find(contents.begin(), contents.end(), content) != contents.end();
            if (!old && !payload) Fail(Narrow(path) + " holds \"" + content + "\"", fault, calls, sim);
        }

        for (const File& file : m_scenario.installed) {
            const std::uint32_t now = sim.Attributes(file.path) & 0x7F;
            if (now == (file.attributes & 0x7F)) continue;
            switch (ExemptionFor(sim, calls, fault.at, file.path)) {
                case AttributeExemption::RememberingCall:
                    ++m_figures.remembering;
                    break;
                case AttributeExemption::RestoringCall:
                    ++m_figures.restoring;
                    break;
                case AttributeExemption::None:
                    char bytes[64];
                    std::snprintf(bytes, sizeof bytes, " has attribute byte 0x%02X instead of 0x%02X", now,
                                  file.attributes & 0x7F);
                    Fail(Narrow(file.path) + bytes, fault, calls, sim);
            }
        }
    }

    void CheckVersionFile(const SimPlatform& sim, const std::vector<Call>& calls, const Fault& fault,
                          const Outcome& outcome) {
        if (!VersionReplaced(sim)) return;
        ++m_figures.versionReplaced;
        if (outcome.cancel) Fail("the version file was replaced after a cancel", fault, calls, sim);

        // The rule: the last PDF copy attempt succeeded and none ended in failure.
        std::map<std::wstring, std::uint32_t> lastResult;
        std::optional<std::uint32_t> lastAttempt;
        for (const sim::CopyRecord& copy : sim.Copies()) {
            if (sim.SamePath(copy.target, m_scenario.versionFile)) continue;
            lastResult[copy.target] = copy.result;
            lastAttempt = copy.result;
        }
        if (!lastAttempt || *lastAttempt != 0)
            Fail("version file replaced after a failed last copy", fault, calls, sim);
        for (const auto& [target, result] : lastResult) {
            if (result != 0) {
                Fail("version file replaced although " + Narrow(target) + " failed", fault, calls, sim);
            }
        }
        // Not a rule of the program: a PDF that no enumeration reported was
        // never attempted. Counted, to show how often a fault hides one.
        for (const Update& pdf : m_scenario.pdfs) {
            if (sim.Content(pdf.installed) != PayloadContent(pdf)) {
                ++m_figures.versionWithPdfMissing;
                break;
            }
        }
    }

    static std::vector<std::wstring> FilesBelow(const SimPlatform& sim, const std::wstring& folder) {
        std::vector<std::wstring> files;
        if (!sim.IsFolder(folder)) return files;
        const std::wstring base = folder.back() == L'\\' ? folder : folder + L"\\";
        for (const std::wstring& name : sim.List(base)) {
            // What a junction leads to is elsewhere, checked on its own.
            if (sim.Attributes(base + name) & kAttrReparsePoint) continue;
            if (sim.IsFolder(base + name)) {
                for (std::wstring& below : FilesBelow(sim, base + name)) files.push_back(std::move(below));
            } else {
                files.push_back(base + name);
            }
        }
        return files;
    }

    const Scenario& m_scenario;
    Figures m_figures;
    int m_failures = 0;
};

// --- The sweep -------------------------------------------------------------------

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

class FaultSweep : public testing::TestWithParam<Scenario> {};

TEST_P(FaultSweep, EveryCallFailingLeavesTheManualWhole) {
    Sweep sweep(GetParam());
    const std::vector<Call> clean = sweep.CleanCalls();
    ASSERT_GT(clean.size(), 0u);

    std::map<std::uint64_t, const Call*> byNumber;
    for (const Call& call : clean) byNumber[call.number] = &call;
    for (std::uint64_t at = 1; at <= sweep.Result().cleanCalls && !sweep.TooManyFailures(); ++at) {
        const auto call = byNumber.find(at);
        if (call == byNumber.end()) {
            sweep.InjectUnlisted(at);
            continue;
        }
        for (const Fault& fault : sweep.FaultsFor(*call->second, clean)) sweep.Inject(fault);
    }

    const Figures& f = sweep.Result();
    std::printf(
        "[ sweep    ] %-26s %3llu calls, %4llu faults injected; version file replaced after %llu, "
        "cancelled after %llu; attribute byte not restorable: %llu (byte unreadable before the copy), "
        "%llu (restoring call failed); replaced with a PDF never enumerated: %llu\n",
        GetParam().name, static_cast<unsigned long long>(f.cleanCalls),
        static_cast<unsigned long long>(f.faults), static_cast<unsigned long long>(f.versionReplaced),
        static_cast<unsigned long long>(f.cancelled), static_cast<unsigned long long>(f.remembering),
        static_cast<unsigned long long>(f.restoring),
        static_cast<unsigned long long>(f.versionWithPdfMissing));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace pagewell::faults
