// The whole run (CPagewellApp::InitInstance) on the simulated machine, with a
// package of arbitrary shape: module paths around the 259-character limit,
// folder and file names with dots, wildcards and names that look like
// payload kinds, regions and languages, locked files, links (junctions and
// symbolic links in the payload and on the manual's way, installed files
// that are second names of files elsewhere) and, sometimes, one platform
// call that fails. After each run:
//   - no exception escaped, InitInstance returned false, the exit code is 0,
//     no key or enumeration is left open;
//   - nothing was written outside the manual folder and its version file,
//     by name or through a link; nothing was read outside the package; the
//     files that links lead to are as they were;
//   - every file in the manual holds its old content or that of a payload
//     file of the same name;
//   - without an injected fault, every installed file has its attribute
//     byte back (one without any of the seven bits keeps the copy's);
//   - the version file changed only when the last PDF copy attempt succeeded,
//     none failed, and no locked file made the run give up;
//   - one warning box at most per copy refused with 32, each followed by at
//     most five one-second waits.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "StubPlatform.h"
#include "TestMachines.h"
#include "app/PagewellApp.h"
#include "copy/UpdateRoutes.h"
#include "discovery/Location.h"
#include "discovery/ManualLanguage.h"
#include "platform/sim/SimPlatform.h"

namespace pagewell::fuzz {
namespace {

using sim::SimPlatform;

// Names the program treats specially, and a few the file system does.
const wchar_t* const kTokens[] = {L"ZA",          L"ZBC",         L"EU", L"JP",    L"US",   L"AP",  L"CN",
                                  L"EN",          L"J",           L"KR", L"za",    L"zbc",  L"eu",  L".",
                                  L"..",          L"*",           L"?",  L"*.pdf", L".pdf", L"pdf", L"a",
                                  L"Version.txt", L"version.txt", L" ",  L"x.y.z"};

const std::uint32_t kLocations[] = {4316, 5388, 4309, 2031, 2032, 0};

// The places a manual may be installed on the simulated machine (64-bit,
// system drive C:).
const std::wstring kManualDirs[] = {machines::kJpManual, machines::kUsManual,  machines::kEuManual,
                                    machines::kApManual, machines::kZbcManual, machines::kDocumentation};

std::wstring Name(FuzzedDataProvider& in) {
    std::wstring name;
    const int parts = in.ConsumeIntegralInRange(1, 3);
    for (int i = 0; i < parts; ++i) {
        if (in.ConsumeBool()) {
            name += kTokens[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kTokens) - 1)];
        } else {
            const std::string raw = in.ConsumeRandomLengthString(12);
            for (unsigned char c : raw) {
                // Printable ASCII without the separators: any byte else is a
                // name Windows refuses before the program sees it.
                if (c >= 0x20 && c < 0x7F && c != '\\' && c != '/' && c != ':') name.push_back(c);
            }
        }
    }
    return name.empty() ? L"n" : name;
}

// A folder on D: (sometimes C:) whose executable path has about `length`
// characters, the limit of 259 being the interesting place.
std::wstring ModuleDir(FuzzedDataProvider& in) {
    std::wstring dir = in.ConsumeBool() ? L"D:\\" : L"C:\\";
    const int depth = in.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < depth; ++i) dir += Name(in) + L"\\";
    if (in.ConsumeBool()) {
        const std::size_t target = in.ConsumeIntegralInRange<std::size_t>(230, 280);
        const std::size_t used = dir.size() + std::wstring(L"Pagewell.exe").size() + 1;
        if (target > used) dir += std::wstring(target - used, L'p') + L"\\";
    }
    return dir;
}

// Files elsewhere that links may lead to; none may change.
struct Outside {
    const wchar_t* path;
    const char* content;
};
const Outside kOutside[] = {{L"C:\\Secret\\s.pdf", "secret"},
                            {L"C:\\Windows\\system.ini", "system"},
                            {L"C:\\Windows\\Target\\t.pdf", "system t"}};
const wchar_t* const kOutsideFolders[] = {L"C:\\Secret", L"C:\\Windows\\Target"};
constexpr std::uint32_t kOutsideWord = kAttrReadOnly | kAttrArchive;

struct Package {
    std::wstring moduleDir;
    std::map<std::wstring, std::string> payloadFiles;  // path -> content
    std::map<std::wstring, std::string> installedFiles;
    std::map<std::wstring, std::uint32_t> installedAttributes;
    bool faultInjected = false;
};

template <typename T, std::size_t N>
const T& Pick(FuzzedDataProvider& in, const T (&items)[N]) {
    return items[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

const wchar_t* const kKinds[] = {L"ZA", L"ZBC", L"za", L"Zbc"};
const wchar_t* const kRegionCodes[] = {L"JP", L"US", L"EU", L"AP", L"CN", L"eu", L""};
const wchar_t* const kLanguageCodes[] = {L"J", L"EN", L"LA", L"BP", L"FC", L"IE", L"KR", L"TW", L"CS", L"en"};
// First lines of an installed version file; one starts with a UTF-8 mark.
const char* const kVersionLines[] = {"EN 1.0\r\n", "J\n", "KR TW", "\xEF\xBB\xBF\x43S 3\n", "en\n", ""};

// The manual folder of a dwLocation value.
std::wstring ManualDirOf(std::uint32_t location) {
    switch (location) {
        case 4316:
            return kManualDirs[0];
        case 5388:
            return kManualDirs[1];
        case 4309:
            return kManualDirs[2];
        case 2031:
            return kManualDirs[3];
        default:
            return kManualDirs[4];
    }
}

void Build(FuzzedDataProvider& in, SimPlatform& sim, Package& pkg) {
    pkg.moduleDir = ModuleDir(in);
    sim.modulePath = pkg.moduleDir + L"Pagewell.exe";
    sim.AddFile(sim.modulePath, "MZ");

    const std::uint32_t location = Pick(in, kLocations);
    if (location != 0) sim.SetDword(kLocationKey, L"dwLocation", location);
    if (in.ConsumeBool()) sim.SetDword(kLocationKey, L"subdwLocation", in.ConsumeBool() ? 2032 : 7);
    sim.uiLanguage = in.ConsumeIntegral<std::uint16_t>();

    // The payload: files and folders below the module folder, mostly laid out
    // as the routes read it (kind\region\folder\file), with names from the
    // vocabulary.
    const int payloadEntries = in.ConsumeIntegralInRange(0, 12);
    int counter = 0;
    for (int i = 0; i < payloadEntries; ++i) {
        std::wstring path = pkg.moduleDir;
        if (in.ConsumeIntegralInRange(0, 3) != 0) {
            path += std::wstring(Pick(in, kKinds)) + L"\\";
            const std::wstring region = in.ConsumeIntegralInRange(0, 4) ? Pick(in, kRegionCodes) : Name(in);
            if (!region.empty()) path += region + L"\\";
            if (in.ConsumeIntegralInRange(0, 3)) {
                path += (in.ConsumeBool() ? std::wstring(Pick(in, kLanguageCodes)) : Name(in)) + L"\\";
            }
        } else {
            const int depth = in.ConsumeIntegralInRange(1, 4);
            for (int d = 0; d < depth; ++d) path += Name(in) + L"\\";
        }
        if (in.ConsumeIntegralInRange(0, 5) == 0) {
            sim.AddFolder(path, kAttrDirectory | (in.ConsumeBool() ? kAttrHidden : 0));
            continue;
        }
        const int file = in.ConsumeIntegralInRange(0, 5);
        path += file < 3 ? Name(in) + L".pdf" : file < 5 ? L"Version.txt" : Name(in);
        const std::string content = "payload " + std::to_string(++counter);
        sim.AddFile(path, content, in.ConsumeIntegralInRange<std::uint32_t>(0, 0x27));
        if (sim.Exists(path) && !sim.IsFolder(path)) pkg.payloadFiles[path] = content;
    }

    // An installed manual, mostly where the registry says: a version file
    // naming a language, and files with the payload's names and others.
    const std::wstring likely = ManualDirOf(location);
    if (in.ConsumeIntegralInRange(0, 3) != 0) {
        const std::wstring versionFile =
            location == 4309 && in.ConsumeBool() ? machines::kEuVersion : likely + L"version.txt";
        sim.AddFile(versionFile, Pick(in, kVersionLines), in.ConsumeIntegralInRange<std::uint32_t>(0, 0x27));
        pkg.installedFiles[versionFile] = sim.Content(versionFile);
        pkg.installedAttributes[versionFile] = sim.Attributes(versionFile);
    }
    std::vector<std::wstring> payloadNames;
    for (const auto& [path, content] : pkg.payloadFiles)
        payloadNames.push_back(path.substr(path.rfind(L'\\') + 1));
    const int installedEntries = in.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < installedEntries; ++i) {
        std::wstring path = in.ConsumeBool() ? likely : std::wstring(Pick(in, kManualDirs));
        if (in.ConsumeBool())
            path += (in.ConsumeBool() ? std::wstring(Pick(in, kLanguageCodes)) : Name(in)) + L"\\";
        if (!payloadNames.empty() && in.ConsumeIntegralInRange(0, 3)) {
            path += payloadNames[in.ConsumeIntegralInRange<std::size_t>(0, payloadNames.size() - 1)];
        } else {
            path += in.ConsumeBool() ? L"version.txt" : Name(in) + L".pdf";
        }
        if (sim.Exists(path)) continue;
        const std::string content = "installed " + std::to_string(++counter);
        sim.AddFile(path, content, in.ConsumeIntegralInRange<std::uint32_t>(0, 0x27));
        if (!sim.Exists(path) || sim.IsFolder(path)) continue;
        pkg.installedFiles[path] = content;
        pkg.installedAttributes[path] = sim.Attributes(path);
        if (in.ConsumeIntegralInRange(0, 5) == 0)
            sim.Lock(path, in.ConsumeIntegralInRange<std::uint64_t>(1, 8));
    }

    // Links, laid where nothing is yet: in the payload, a symbolic link to
    // a file or a junction to a folder the user cannot read; in the
    // installation, a second name of a system file, or a junction on the
    // manual's way; and reparse points that are no links.
    for (const Outside& file : kOutside) sim.AddFile(file.path, file.content, kOutsideWord);
    std::vector<std::wstring> laid;
    const int links = in.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < links; ++i) {
        const int kind = in.ConsumeIntegralInRange(0, 3);
        std::wstring path;
        if (kind == 0) {
            path = pkg.moduleDir + Pick(in, kKinds) + L"\\" + Pick(in, kRegionCodes) + L"\\";
            if (in.ConsumeBool()) path += std::wstring(Pick(in, kLanguageCodes)) + L"\\";
            path += in.ConsumeBool() ? Name(in) + L".pdf" : Name(in);
        } else {
            path = in.ConsumeBool() ? likely : std::wstring(Pick(in, kManualDirs));
            if (kind == 2) {
                // The manual folder, a folder above it, or one below it.
                const int up = in.ConsumeIntegralInRange(-1, 2);
                if (up < 0) path += Name(in);
                for (int u = 0; u < up && path.size() > 3; ++u)
                    path = path.substr(0, path.rfind(L'\\', path.size() - 2) + 1);
            } else {
                if (in.ConsumeBool()) path += std::wstring(Pick(in, kLanguageCodes)) + L"\\";
                path += !payloadNames.empty() && in.ConsumeBool()
                            ? payloadNames[in.ConsumeIntegralInRange<std::size_t>(0, payloadNames.size() - 1)]
                            : std::wstring(L"version.txt");
            }
        }
        while (path.size() > 3 && path.back() == L'\\') path.pop_back();
        // Not through a link just laid: that would lay it elsewhere.
        const bool below = std::any_of(laid.begin(), laid.end(),
                                       [&](const std::wstring& link) { return sim.IsWithin(path, link); });
        if (path.size() <= 3 || below || sim.Exists(path)) continue;
        laid.push_back(path);
        if (kind == 0) {
            if (in.ConsumeBool()) {
                sim.AddLink(path, kOutside[0].path, pagewell::kReparseTagSymlink);
            } else {
                sim.AddLink(
                    path, kOutsideFolders[0],
                    in.ConsumeBool() ? pagewell::kReparseTagMountPoint : pagewell::kReparseTagSymlink);
            }
        } else if (kind == 1) {
            sim.AddHardLink(path, kOutside[1].path);
            pkg.installedFiles[path] = kOutside[1].content;
            pkg.installedAttributes[path] = kOutsideWord;
        } else if (kind == 2) {
            sim.AddLink(path, kOutsideFolders[1]);
        } else {
            sim.AddFile(path, "installed reparse point", kAttrArchive);
            sim.SetReparseTag(path,
                              in.ConsumeBool() ? pagewell::kReparseTagDedup : pagewell::kReparseTagCloud);
            pkg.installedFiles[path] = sim.Content(path);
            pkg.installedAttributes[path] = sim.Attributes(path);
        }
    }

    // One run in four loses a platform call (not when the input ran out:
    // the provider then answers with the smallest value).
    if (in.ConsumeIntegralInRange(0, 3) == 3) {
        sim.FailCall(in.ConsumeIntegralInRange<std::uint64_t>(1, 200));
        static constexpr std::uint32_t kErrors[] = {5, 32, 33, 112};
        sim.faultCopyError = Pick(in, kErrors);
        sim.faultReadThrows = in.ConsumeBool();
        pkg.faultInjected = true;
    }
}

std::wstring LastName(const std::wstring& path) {
    return path.substr(path.rfind(L'\\') + 1);
}

}  // namespace
}  // namespace pagewell::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pagewell;
    using namespace pagewell::fuzz;

    // The same bytes build the machine twice: once for the run, once for a
    // twin that only computes where the run may write.
    SimPlatform sim, twin;
    Package pkg, twinPkg;
    {
        FuzzedDataProvider in(data, size);
        Build(in, sim, pkg);
    }
    {
        FuzzedDataProvider in(data, size);
        Build(in, twin, twinPkg);
    }
    std::wstring versionFile;
    std::wstring manualDir;
    {
        CPagewellApp twinApp(twin);
        try {
            // The run takes its lock first: the twin makes the same calls
            // in the same order, so an injected fault hits both alike.
            std::unique_ptr<RunLock> lock;
            twin.LockRun(lock);
            GetModuleDir(twinApp);
            const std::wstring payloadKind = DetectPayloadKind(twinApp);
            // The run reads its seal between the two.
            std::string seal;
            twin.ReadSeal(seal);
            twinApp.ReadLocation(payloadKind, versionFile);
        } catch (...) {
            FUZZ_CHECK(!"an exception escaped the location");
        }
        manualDir = twinApp.m_strManualDir;
    }

    CPagewellApp app(sim);
    bool result = true;
    int exitCode = -1;
    try {
        result = app.InitInstance();
        exitCode = app.ExitInstance();
    } catch (...) {
        FUZZ_CHECK(!"an exception escaped InitInstance");
    }
    // PAGEWELL_FUZZ_LOG=1 ./fuzz_run <input> shows what the run did.
    if (std::getenv("PAGEWELL_FUZZ_LOG")) {
        std::fprintf(stderr, "manual %s, version file %s\n%s", sim::Narrow(manualDir).c_str(),
                     sim::Narrow(versionFile).c_str(), sim.LogText().c_str());
        for (const auto& [path, content] : pkg.payloadFiles) {
            std::fprintf(stderr, "payload %s: %s\n", sim::Narrow(path).c_str(), content.c_str());
        }
        for (const auto& [path, content] : pkg.installedFiles) {
            std::fprintf(stderr, "installed %s: %s\n", sim::Narrow(path).c_str(), content.c_str());
        }
    }
    FUZZ_CHECK(!result);
    FUZZ_CHECK(exitCode == 0);
    FUZZ_CHECK(sim.OpenKeys() == 0 && sim.OpenFinds() == 0);
    FUZZ_CHECK(app.m_strManualDir == manualDir);

    // Where the run may write: the manual folder, whole, and the version file.
    FUZZ_CHECK(manualDir.empty() || (manualDir.size() >= 3 && manualDir[1] == L':' && manualDir[2] == L'\\'));
    // Beside the version file: its new content before the rename. On the
    // way to the manual folder: folders made for it.
    const std::wstring versionFolder = versionFile.substr(0, versionFile.rfind(L'\\') + 1);
    // The new version file at a scratch name beside the installed one.
    const auto beside = [&](const std::wstring& path) {
        const std::size_t slash = path.rfind(L'\\');
        return !versionFile.empty() && slash != std::wstring::npos &&
               sim.SamePath(path.substr(0, slash + 1), versionFolder) &&
               IsScratchName(path.substr(slash + 1));
    };
    for (const sim::WriteRecord& write : sim.Writes()) {
        FUZZ_CHECK(!manualDir.empty());
        for (const std::wstring& path : {write.path, write.lands}) {
            FUZZ_CHECK(sim.IsWithin(path, manualDir) || sim.SamePath(path, versionFile) || beside(path) ||
                       (write.operation == L"NewFolder" && sim.IsWithin(manualDir, path)));
        }
    }
    for (const sim::CopyRecord& copy : sim.Copies())
        FUZZ_CHECK(copy.read.empty() || sim.IsWithin(copy.read, pkg.moduleDir));
    for (const Outside& file : kOutside) {
        FUZZ_CHECK(sim.Content(file.path) == file.content && sim.Attributes(file.path) == kOutsideWord);
    }
    FUZZ_CHECK(sim.List(kOutsideFolders[0]).size() == 1 && sim.List(kOutsideFolders[1]).size() == 1);

    // The version file changed only by the rename of a new one written whole.
    bool versionChanged = false;
    if (!versionFile.empty() && sim.Exists(versionFile) && !sim.IsFolder(versionFile)) {
        versionChanged = true;
        for (const auto& [path, old] : pkg.installedFiles) {
            if (sim.SamePath(path, versionFile)) versionChanged = sim.Content(versionFile) != old;
        }
    }

    // What an installed file may hold: its old content, or a payload file's
    // of the same name; part of one only where a write failed midway, and
    // then the version file says the update did not arrive.
    std::map<std::wstring, std::vector<std::string>> byName;
    for (const auto& [path, content] : pkg.payloadFiles) {
        std::wstring name = LastName(path);
        for (wchar_t& c : name) c = (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c;
        byName[name].push_back(content);
    }
    for (const auto& [path, old] : pkg.installedFiles) {
        FUZZ_CHECK(sim.Exists(path));
        const std::string now = sim.Content(path);
        if (now != old) {
            std::wstring name = LastName(path);
            for (wchar_t& c : name) c = (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c;
            const std::vector<std::string>& candidates = byName[name];
            const bool whole = std::find(candidates.begin(), candidates.end(), now) != candidates.end();
            FUZZ_CHECK(whole || (pkg.faultInjected && !versionChanged));
        }
        // A file that had none of the seven bits keeps what its copy gave it.
        const std::uint8_t byte = AttributeByte(pkg.installedAttributes[path]);
        if (!pkg.faultInjected && (byte != 0 || now == old)) {
            FUZZ_CHECK(AttributeByte(sim.Attributes(path)) == byte);
        }
    }

    // The version file follows the copies that went before it.
    const auto scratchLeft = [&] {
        if (versionFile.empty()) return false;
        const std::vector<std::wstring> names = sim.List(versionFolder);
        return std::any_of(names.begin(), names.end(),
                           [](const std::wstring& n) { return IsScratchName(n); });
    };
    FUZZ_CHECK(!scratchLeft() || pkg.faultInjected);
    if (versionChanged) {
        FUZZ_CHECK(!app.m_bCancel);
        std::map<std::wstring, std::uint32_t> lastResult;
        bool any = false;
        std::uint32_t lastAttempt = 1;
        for (const sim::CopyRecord& copy : sim.Copies()) {
            if (sim.SamePath(copy.target, versionFile) || beside(copy.target)) break;
            lastResult[copy.target] = copy.result;
            lastAttempt = copy.result;
            any = true;
        }
        FUZZ_CHECK(any && lastAttempt == 0);
        for (const auto& [target, last] : lastResult) FUZZ_CHECK(last == 0);
    }

    // A box only after an open refused because another program held the file.
    std::size_t refused = 0;
    for (const sim::Call& call : sim.Calls()) {
        const bool open = call.operation == L"OpenPath" || call.operation == L"OpenIn";
        refused += open && call.result == kErrorSharingViolation;
    }
    FUZZ_CHECK(sim.Messages().size() <= refused);
    // Waits: a second after each box, five boxes at most; the brief ones
    // between the installed version file's opens for reading, and between
    // its rename attempts, one run of each.
    std::size_t boxWaits = 0, readWaits = 0, renameWaits = 0;
    for (std::uint32_t wait : sim.Waits()) {
        FUZZ_CHECK(wait == 1000 || wait == kVersionReadRetryDelayMs || wait == kRenameRetryDelayMs);
        (wait == 1000 ? boxWaits : wait == kVersionReadRetryDelayMs ? readWaits : renameWaits) += 1;
    }
    FUZZ_CHECK(boxWaits <= 5 * sim.Messages().size() + (pkg.faultInjected ? 5 : 0));
    FUZZ_CHECK(readWaits < kVersionReadAttempts);
    FUZZ_CHECK(renameWaits < kRenameAttempts);
    return 0;
}
