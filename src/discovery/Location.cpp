// CPagewellApp::ReadLocation: region code, manual folder and installed
// version file from the maker's registry key.
#include "discovery/Location.h"

#include <cstdint>

#include "app/PagewellApp.h"
#include "app/PayloadLayout.h"
#include "discovery/SystemFolders.h"
#include "platform/Text.h"
#include "platform/Trace.h"

namespace pagewell {
namespace {

enum class Base { ProgramFiles, SystemDrive };

struct Region {
    std::uint32_t location;
    const wchar_t* code;
    Base base;
    const wchar_t* manualDir;  // below the base folder
};

// 2031 is "AP", unless subdwLocation splits off "CN" (kChina).
constexpr Region kRegions[] = {
    {4316, L"JP", Base::ProgramFiles, L"Quenda\\Manual\\"},
    {5388, L"US", Base::SystemDrive, L"Windows\\quendasys\\docs\\"},
    {4309, L"EU", Base::SystemDrive, L"Documentation\\Documentation\\"},
    {2031, L"AP", Base::ProgramFiles, L"Quenda\\Manual\\Orvik Manual\\Contents\\"},
};
constexpr Region kChina = {2031, L"CN", Base::ProgramFiles, L"Quenda\\Manual\\Orvik Manual\\Contents\\"};
constexpr std::uint32_t kSplitLocation = 2031;
constexpr std::uint32_t kChinaSubLocation = 2032;

const wchar_t* const kZbcManualDir = L"Documentation\\Orvik User Guide\\";
const wchar_t* const kVersionFileName = L"version.txt";

// The installed version file in folder; none without a folder, which would
// make it relative to the current directory.
std::wstring VersionFileIn(const std::wstring& folder) {
    return folder.empty() ? std::wstring() : folder + kVersionFileName;
}

std::uint32_t Word(const std::uint8_t (&bytes)[4]) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// "registry: dwLocation = 4316", or why the value gave nothing.
void TraceValue(PlatformOps& platform, const wchar_t* name, std::uint32_t status,
                const std::uint8_t (&data)[4]) {
    if (status == 0) return TraceLine(platform, {L"registry: ", name, L" = ", Decimal(Word(data))});
    TraceLine(platform, {L"registry: ", name, L" not readable (status ", Decimal(status), L")"});
}

const Region* FindRegion(PlatformOps& platform, RegistryKey& key) {
    // One data word, type word and byte count serve both queries, none reset
    // in between: a short first value shortens the room for the second.
    std::uint8_t data[4] = {};
    std::uint32_t type = 0;
    std::uint32_t size = sizeof data;
    const std::uint32_t status = key.QueryValue(L"dwLocation", &type, data, &size);
    TraceValue(platform, L"dwLocation", status, data);
    if (status != 0) return nullptr;
    const std::uint32_t location = Word(data);
    if (location == kSplitLocation) {
        const std::uint32_t subStatus = key.QueryValue(L"subdwLocation", &type, data, &size);
        TraceValue(platform, L"subdwLocation", subStatus, data);
        if (subStatus == 0 && Word(data) == kChinaSubLocation) return &kChina;
    }
    for (const Region& region : kRegions) {
        if (region.location == location) return &region;
    }
    platform.Trace(L"registry: dwLocation names no region");
    return nullptr;
}

}  // namespace

std::vector<RegionValues> RegionRegistryValues() {
    std::vector<RegionValues> values;
    for (const Region& region : kRegions) values.push_back({region.code, region.location, 0});
    values.push_back({kChina.code, kChina.location, kChinaSubLocation});
    return values;
}

std::wstring CPagewellApp::ReadLocation(const std::wstring& payloadKind, std::wstring& versionFile) {
    std::wstring regionCode;
    std::unique_ptr<RegistryKey> key = m_platform.OpenMachineKey(kLocationKey);
    if (!key) {
        TraceLine(m_platform, {L"registry: key HKLM\\", kLocationKey, L" not found"});
    } else {
        if (const Region* region = FindRegion(m_platform, *key)) {
            const std::wstring base = region->base == Base::ProgramFiles ? GetProgramFilesDir(m_platform)
                                                                         : GetSystemDriveDir(m_platform);
            // An empty base would make the manual folder relative to the
            // current directory: no location then, as with a missing key.
            if (!base.empty()) {
                regionCode = region->code;
                m_strManualDir = base + region->manualDir;
                if (EqualsNoCase(region->code, kRegionEurope)) {
                    // The EU version file lies one level above the manual.
                    const std::wstring drive = GetSystemDriveDir(m_platform);
                    versionFile = VersionFileIn(drive.empty() ? std::wstring() : drive + L"Documentation\\");
                } else {
                    versionFile = VersionFileIn(m_strManualDir);
                }
                TraceLine(m_platform, {L"region ", regionCode, L", manual folder ", m_strManualDir,
                                       L", version file ", versionFile});
            } else {
                TraceLine(m_platform, {L"region ", region->code, L": its base folder is unknown"});
            }
        }
        key.reset();  // closed here, on every path that opened it
    }

    if (EqualsNoCase(payloadKind, kPayloadZbc)) {
        // One fixed folder whatever the region; without a system drive there
        // is no such folder, and the region's own would be the wrong manual.
        const std::wstring drive = GetSystemDriveDir(m_platform);
        m_strManualDir = drive.empty() ? std::wstring() : drive + kZbcManualDir;
        versionFile = VersionFileIn(m_strManualDir);
        TraceLine(m_platform,
                  {L"payload ZBC: manual folder ", m_strManualDir, L", version file ", versionFile});
    }
    return regionCode;
}

}  // namespace pagewell
