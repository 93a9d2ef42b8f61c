#include "check/SealList.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "app/PayloadLayout.h"
#include "check/CheckReport.h"
#include "platform/Text.h"
#include "platform/Sha256.h"
#include "platform/sim/SimPlatform.h"

namespace pagewell::check {
namespace {

namespace fs = std::filesystem;

// A package path (backslashes) as a path of this machine below folder.
fs::path OnDisk(const fs::path& folder, const std::wstring& relative) {
    fs::path path = folder;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = relative.find(L'\\', start);
        const std::wstring name = relative.substr(start, end == std::wstring::npos ? end : end - start);
#ifdef _WIN32
        path /= name;
#else
        path /= Utf8(name);
#endif
        if (end == std::wstring::npos) return path;
        start = end + 1;
    }
}

bool HashFile(const fs::path& path, SealEntry& entry, std::string& error) {
    std::unique_ptr<Sha256> hash;
    if (const std::uint32_t code = NewSha256(hash)) {
        error = "no SHA-256 (error " + std::to_string(code) + ")";
        return false;
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + PathText(path) + ": " +
                (errno ? std::generic_category().message(errno) : "cannot open it");
        return false;
    }
    char buffer[64 * 1024];
    entry.size = 0;
    while (in) {
        in.read(buffer, sizeof buffer);
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        if (hash->Add(buffer, got) != 0) {
            error = "cannot hash " + PathText(path);
            return false;
        }
        entry.size += got;
    }
    if (in.bad() || hash->Finish(entry.sha256) != 0) {
        error = "cannot read " + PathText(path) + ": a read error";
        return false;
    }
    return true;
}

// Copies that the modeled computer refused for a reason of its own (its
// paths' lengths, a failing write): a real computer may well copy the file.
bool IsCopyOfTheComputer(const std::string& code) {
    return code == "copy-fails" || code == "source-too-long" || code == "target-too-long" ||
           code == "version-copy-fails";
}

}  // namespace

bool SealPackage(const fs::path& folder, SealOfPackage& seal, std::string& error) {
    seal = {};
    Package package;
    if (!LoadPackage(folder, package, error)) return false;
    // What a run installs, whatever the program beside the payload now is:
    // the seal is made for the program that will replace it.
    const CheckResult result =
        CheckPackage(package, [](sim::SimPlatform& computer) { computer.seal.reset(); });
    if (result.payload.empty()) {
        error = "no payload in " + PathText(folder) + ": it holds neither ZA nor ZBC";
        return false;
    }
    seal.payload = result.payload;
    for (const Finding& finding : result.findings)
        seal.checkErrors += finding.severity == Severity::Error && !IsFindingOfTheProgram(finding.code);

    // Every file a run installs, by the package's own spelling of its path.
    std::map<std::wstring, const PackageEntry*> byFolded;
    for (const PackageEntry& entry : package.entries) {
        if (!entry.folder && !entry.link) byFolded.emplace(FoldName(entry.path), &entry);
    }
    std::set<std::wstring> installed;  // folded
    auto add = [&](const std::wstring& from) {
        if (byFolded.count(FoldName(from))) installed.insert(FoldName(from));
    };
    for (const MachinePlan& machine : result.machines) {
        for (const PlannedCopy& copy : machine.copies) add(copy.from);
        if (machine.versionFile) add(machine.versionFile->from);
    }
    std::map<std::wstring, std::string> codeOf;  // folded path -> the first finding's code
    for (const Finding& finding : result.findings) {
        if (IsCopyOfTheComputer(finding.code)) add(finding.path);
        codeOf.emplace(FoldName(finding.path), finding.code);
    }
    if (installed.empty()) {
        error =
            "no run installs a file of " + PathText(folder) + ": nothing to seal (pagewell-check tells why)";
        return false;
    }

    for (const auto& [folded, entry] : byFolded) {
        if (installed.count(folded)) {
            SealEntry sealed;
            sealed.path = entry->path;
            if (!HashFile(OnDisk(folder, entry->path), sealed, error)) return false;
            seal.entries.push_back(std::move(sealed));
            continue;
        }
        // The program itself, beside its payload, is the one file expected there.
        if (EqualsNoCase(entry->path, L"Pagewell.exe")) continue;
        const auto code = codeOf.find(folded);
        seal.unsealed.push_back(entry->path + L": no run installs it" +
                                (code == codeOf.end() ? L"" : L" (" + FromUtf8(code->second) + L")"));
    }
    // In the seal's order.
    const std::string text = Seal::Format(seal.entries);
    Seal parsed;
    if (!Seal::Parse(text, parsed, error)) {
        error = "the package's names make no seal: " + error;
        return false;
    }
    seal.entries = parsed.Entries();
    return true;
}

}  // namespace pagewell::check
