// A simulated computer for the tests of whole runs and routes: the maker's
// registry key, a package beside the program at D:\pkg\ and an installed
// manual, on 64-bit Windows with system drive C: (paths in TestMachines.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "TestDigest.h"
#include "TestMachines.h"
#include "app/PagewellApp.h"
#include "copy/UpdateRoutes.h"
#include "discovery/Location.h"
#include "platform/sim/SimPlatform.h"

namespace pagewell::test {

using sim::Narrow;
using sim::SimPlatform;
using sim::When;

inline constexpr std::uint32_t kJapan = 4316;
inline constexpr std::uint32_t kUnitedStates = 5388;
inline constexpr std::uint32_t kEurope = 4309;
inline constexpr std::uint32_t kAsiaPacific = 2031;  // "CN" with subdwLocation 2032
inline constexpr std::uint32_t kChinaSub = 2032;

using namespace machines;

inline const std::wstring kWarningTitleText = L"Orvik User Guide Update";

struct Machine {
    SimPlatform sim;
    CPagewellApp app{sim};

    void SetLocation(std::uint32_t dwLocation) { sim.SetDword(kLocationKey, L"dwLocation", dwLocation); }
    void SetSubLocation(std::uint32_t subdwLocation) {
        sim.SetDword(kLocationKey, L"subdwLocation", subdwLocation);
    }
    // A file below the package folder.
    void AddPayload(const std::wstring& path, std::string content = "payload",
                    std::uint32_t attributes = kAttrArchive) {
        sim.AddFile(kPkg + path, std::move(content), attributes);
    }
    int Run() { return app.Run(); }

    // What every call of one operation was about (Call::path), in call
    // order: Calls(L"FileExists") gives the paths it was asked about.
    std::vector<std::wstring> Calls(const std::wstring& operation) const {
        std::vector<std::wstring> paths;
        for (const sim::Call& call : sim.Calls()) {
            if (call.operation == operation) paths.push_back(call.path);
        }
        return paths;
    }
    // What else each was given (Call::detail): the room of a value read,
    // the id of a text loaded.
    std::vector<std::wstring> Details(const std::wstring& operation) const {
        std::vector<std::wstring> details;
        for (const sim::Call& call : sim.Calls()) {
            if (call.operation == operation) details.push_back(call.detail);
        }
        return details;
    }
    bool Called(const std::wstring& operation, const std::wstring& path) const {
        const std::vector<std::wstring> paths = Calls(operation);
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    }
    // The names the run's new files took, in order: the installed files it
    // replaced or made, each renamed in whole.
    std::vector<std::wstring> Installed() const {
        std::vector<std::wstring> installed;
        for (const sim::Call& call : sim.Calls()) {
            if ((call.operation == L"RenameReplacing" || call.operation == L"RenameOver") && call.result == 0)
                installed.push_back(call.path);
        }
        return installed;
    }
    // The copies that succeeded, as "source -> target".
    std::vector<std::wstring> Copied() const {
        std::vector<std::wstring> copied;
        for (const sim::CopyRecord& copy : sim.Copies()) {
            if (copy.result == 0) copied.push_back(copy.source + L" -> " + copy.target);
        }
        return copied;
    }
};

// "ZA" in Japan, English edition: two PDFs, one of them installed already.
inline void LayJapanEn(Machine& m) {
    m.SetLocation(kJapan);
    m.AddPayload(L"ZA\\JP\\EN\\a.pdf", "new a");
    m.AddPayload(L"ZA\\JP\\EN\\b.pdf", "new b");
    m.AddPayload(L"ZA\\JP\\EN\\Version.txt", "EN 2");
    m.sim.AddFile(kJpVersion, "EN 1");
    m.sim.AddFile(kJpManual + L"a.pdf", "old a");
}

// "ZA" in Europe: subfolders A and B; the version file lies above the manual.
inline void LayEuropeAB(Machine& m) {
    m.SetLocation(kEurope);
    m.AddPayload(L"ZA\\EU\\A\\a.pdf", "new a");
    m.AddPayload(L"ZA\\EU\\B\\b.pdf", "new b");
    m.AddPayload(L"ZA\\EU\\Version.txt", "EU 2");
    m.sim.AddFile(kEuVersion, "EU 1");
    m.sim.AddFile(kEuManual + L"A\\a.pdf", "old a");
}

// Every path the run asked to change is the manual folder, lies below it, or
// is the installed version file or the new one written beside it, and so is
// the place where the change went once links were followed. With no manual
// folder nothing may change.
inline void ExpectWritesInside(const SimPlatform& sim, const std::wstring& manualDir,
                               const std::wstring& versionFile) {
    const std::wstring folder = versionFile.substr(0, versionFile.rfind(L'\\') + 1);
    // The new version file at a scratch name beside the installed one.
    const auto beside = [&](const std::wstring& path) {
        const std::size_t slash = path.rfind(L'\\');
        return !versionFile.empty() && slash != std::wstring::npos &&
               sim.SamePath(path.substr(0, slash + 1), folder) && IsScratchName(path.substr(slash + 1));
    };
    for (const sim::WriteRecord& write : sim.Writes()) {
        for (const std::wstring& path : {write.path, write.lands}) {
            // Folders on the way to the manual folder are made one by one.
            const bool parentMade =
                write.operation == L"NewFolder" && !manualDir.empty() && sim.IsWithin(manualDir, path);
            EXPECT_TRUE(sim.IsWithin(path, manualDir) || sim.SamePath(path, versionFile) || beside(path) ||
                        parentMade)
                << Narrow(write.operation) << " " << Narrow(write.path) << " lands at " << Narrow(path)
                << ", outside the manual folder " << Narrow(manualDir);
        }
    }
}

}  // namespace pagewell::test
