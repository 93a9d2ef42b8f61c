// Region, manual folder and installed version file from the maker's key,
// and the two base folders they are built on.
#include "Machine.h"
#include "discovery/SystemFolders.h"

namespace pagewell::test {
namespace {

using Given = std::function<void(SimPlatform&)>;

Given Location(std::uint32_t dwLocation) {
    return [=](SimPlatform& s) { s.SetDword(kLocationKey, L"dwLocation", dwLocation); };
}
Given SubLocation(std::uint32_t subdwLocation) {
    return [=](SimPlatform& s) { s.SetDword(kLocationKey, L"subdwLocation", subdwLocation); };
}
Given Raw(const wchar_t* name, std::uint32_t type, std::vector<std::uint8_t> bytes) {
    return [=](SimPlatform& s) { s.SetValue(kLocationKey, name, type, bytes); };
}
Given Env(const wchar_t* name, std::wstring value) {
    return [=](SimPlatform& s) { s.SetEnv(name, value); };
}
Given Unset(const wchar_t* name) {
    return [=](SimPlatform& s) { s.UnsetEnv(name); };
}
// The native architecture as GetNativeSystemInfo reports it.
Given Native(std::uint16_t architecture) {
    return [=](SimPlatform& s) { s.nativeArchitecture = architecture; };
}
// A system without GetNativeSystemInfo: GetSystemInfo answers.
Given NoNativeEntry(std::uint16_t systemArchitecture) {
    return [=](SimPlatform& s) {
        s.hasNativeSystemInfo = false;
        s.nativeArchitecture = 0xFFFF;
        s.systemArchitecture = systemArchitecture;
    };
}
const Given kKeyOnly = [](SimPlatform& s) { s.AddKey(kLocationKey); };
const Given kFailExpansion = [](SimPlatform& s) { s.failExpansion = true; };

const std::wstring kNone;

TEST(ReadLocation, RegionTable) {
    struct Case {
        const char* name;
        std::vector<Given> given;
        const wchar_t* payload;
        const wchar_t* region;
        std::wstring manualDir;
        std::wstring versionFile;
    };
    const std::wstring d259 = L"C:" + std::wstring(257, L'x');
    const std::wstring apVersion = kApVersion;
    const std::wstring zbcVersion = kZbcVersion;
    // clang-format off
    const Case cases[] = {
        {"JP on x64", {Location(4316)}, L"ZA", L"JP", kJpManual, kJpVersion},
        {"JP on x64 never reads %ProgramFiles%",
         {Location(4316), Env(L"ProgramFiles", L"E:\\Apps")},
         L"ZA",
         L"JP",
         kJpManual,
         kJpVersion},
        {"JP on 32-bit Windows",
         {Location(4316), Native(0), Env(L"ProgramFiles", L"C:\\Program Files")},
         L"ZA",
         L"JP",
         L"C:\\Program Files\\Quenda\\Manual\\",
         L"C:\\Program Files\\Quenda\\Manual\\version.txt"},
        {"JP on Itanium takes %ProgramFiles%",
         {Location(4316), Native(6), Env(L"ProgramFiles", L"C:\\PF")},
         L"ZA",
         L"JP",
         L"C:\\PF\\Quenda\\Manual\\",
         L"C:\\PF\\Quenda\\Manual\\version.txt"},
        {"JP without GetNativeSystemInfo, x86",
         {Location(4316), NoNativeEntry(0), Env(L"ProgramFiles", L"C:\\PF")},
         L"ZA",
         L"JP",
         L"C:\\PF\\Quenda\\Manual\\",
         L"C:\\PF\\Quenda\\Manual\\version.txt"},
        {"JP without GetNativeSystemInfo, GetSystemInfo says x64",
         {Location(4316), NoNativeEntry(9)},
         L"ZA",
         L"JP",
         kJpManual,
         kJpVersion},
        {"US", {Location(5388)}, L"ZA", L"US", kUsManual, kUsVersion},
        {"EU: version file one level up", {Location(4309)}, L"ZA", L"EU", kEuManual, kEuVersion},
        {"AP without subdwLocation", {Location(2031)}, L"ZA", L"AP", kApManual, apVersion},
        {"CN", {Location(2031), SubLocation(2032)}, L"ZA", L"CN", kApManual, apVersion},
        {"AP with subdwLocation 2031", {Location(2031), SubLocation(2031)},
         L"ZA", L"AP", kApManual, apVersion},
        {"AP with subdwLocation longer than four bytes",
         {Location(2031), Raw(L"subdwLocation", sim::kRegBinary, {0xF0, 0x07, 0, 0, 0, 0})},
         L"ZA",
         L"AP",
         kApManual,
         apVersion},
        {"CN from two bytes of subdwLocation over the word of dwLocation",
         {Location(2031), Raw(L"subdwLocation", sim::kRegBinary, {0xF0, 0x07})},
         L"ZA",
         L"CN",
         kApManual,
         apVersion},
        {"AP: a two-byte dwLocation leaves room for two bytes of subdwLocation",
         {Raw(L"dwLocation", sim::kRegBinary, {0xEF, 0x07}), SubLocation(2032)},
         L"ZA",
         L"AP",
         kApManual,
         apVersion},
        {"2032 counts only in subdwLocation", {Location(2032)}, L"ZA", L"", kNone, kNone},
        {"JP ignores subdwLocation", {Location(4316), SubLocation(2032)}, L"ZA", L"JP", kJpManual,
         kJpVersion},
        {"unknown region", {Location(1234)}, L"ZA", L"", kNone, kNone},
        {"key missing", {}, L"ZA", L"", kNone, kNone},
        {"key without dwLocation", {kKeyOnly}, L"ZA", L"", kNone, kNone},
        {"dwLocation of eight bytes",
         {Raw(L"dwLocation", sim::kRegBinary, {0xDC, 0x10, 0, 0, 0, 0, 0, 0})},
         L"ZA",
         L"",
         kNone,
         kNone},
        {"dwLocation of two bytes", {Raw(L"dwLocation", sim::kRegBinary, {0xDC, 0x10})},
         L"ZA", L"JP", kJpManual,
         kJpVersion},
        {"dwLocation of no bytes", {Raw(L"dwLocation", sim::kRegBinary, {})}, L"ZA", L"", kNone, kNone},
        {"REG_SZ holding four raw bytes of 4316",
         {Raw(L"dwLocation", sim::kRegSz, {0xDC, 0x10, 0, 0})},
         L"ZA",
         L"JP",
         kJpManual,
         kJpVersion},
        {"REG_SZ holding the number as text",
         {Raw(L"dwLocation", sim::kRegSz, {'4', 0, '3', 0, '1', 0, '6', 0, 0, 0})},
         L"ZA",
         L"",
         kNone,
         kNone},
        {"ZBC, key missing", {}, L"ZBC", L"", kZbcManual, zbcVersion},
        {"ZBC, JP: region kept, folder fixed", {Location(4316)}, L"ZBC", L"JP", kZbcManual, zbcVersion},
        {"ZBC, EU: version file in the manual folder", {Location(4309)},
         L"ZBC", L"EU", kZbcManual, zbcVersion},
        {"ZBC, unknown region", {Location(1)}, L"ZBC", L"", kZbcManual, zbcVersion},
        {"zbc in lower case", {Location(5388)}, L"zbc", L"US", kZbcManual, zbcVersion},
        {"no payload", {Location(5388)}, L"", L"US", kUsManual, kUsVersion},
        {"system drive D:, US",
         {Location(5388), Env(L"SystemDrive", L"D:")},
         L"ZA",
         L"US",
         L"D:\\Windows\\quendasys\\docs\\",
         L"D:\\Windows\\quendasys\\docs\\version.txt"},
        {"system drive D:, JP on x64",
         {Location(4316), Env(L"SystemDrive", L"D:")},
         L"ZA",
         L"JP",
         L"D:\\Program Files\\Quenda\\Manual\\",
         L"D:\\Program Files\\Quenda\\Manual\\version.txt"},
        {"system drive D:, EU",
         {Location(4309), Env(L"SystemDrive", L"D:")},
         L"ZA",
         L"EU",
         L"D:\\Documentation\\Documentation\\",
         L"D:\\Documentation\\version.txt"},
        {"system drive D:, ZBC",
         {Env(L"SystemDrive", L"D:")},
         L"ZBC",
         L"",
         L"D:\\Documentation\\Orvik User Guide\\",
         L"D:\\Documentation\\Orvik User Guide\\version.txt"},
        {"%ProgramFiles% ending in a backslash",
         {Location(4316), Native(0), Env(L"ProgramFiles", L"C:\\Apps\\")},
         L"ZA",
         L"JP",
         L"C:\\Apps\\\\Quenda\\Manual\\",
         L"C:\\Apps\\\\Quenda\\Manual\\version.txt"},
        {"%SystemDrive% ending in a backslash",
         {Location(5388), Env(L"SystemDrive", L"C:\\")},
         L"ZA",
         L"US",
         L"C:\\\\Windows\\quendasys\\docs\\",
         L"C:\\\\Windows\\quendasys\\docs\\version.txt"},
        {"%SystemDrive% undefined stays as written",
         {Location(5388), Unset(L"SystemDrive")},
         L"ZA",
         L"US",
         L"%SystemDrive%\\Windows\\quendasys\\docs\\",
         L"%SystemDrive%\\Windows\\quendasys\\docs\\version.txt"},
        {"%ProgramFiles% undefined on 32-bit Windows",
         {Location(2031), Native(0), Unset(L"ProgramFiles")},
         L"ZA",
         L"AP",
         L"%ProgramFiles%\\Quenda\\Manual\\Orvik Manual\\Contents\\",
         L"%ProgramFiles%\\Quenda\\Manual\\Orvik Manual\\Contents\\version.txt"},
        {"failed expansion: no location", {Location(5388), kFailExpansion}, L"ZA", L"", kNone, kNone},
        {"failed expansion, JP", {Location(4316), kFailExpansion}, L"ZA", L"", kNone, kNone},
        {"failed expansion, ZBC: no location", {Location(5388), kFailExpansion}, L"ZBC", L"", kNone, kNone},
        {"expansion of 259 characters fits",
         {Location(5388), Env(L"SystemDrive", d259)},
         L"ZA",
         L"US",
         d259 + L"\\Windows\\quendasys\\docs\\",
         d259 + L"\\Windows\\quendasys\\docs\\version.txt"},
        {"expansion of 260 characters: no location",
         {Location(5388), Env(L"SystemDrive", d259 + L"x")},
         L"ZA",
         L"",
         kNone,
         kNone},
        {"expansion of 260 characters, ZBC: no location",
         {Location(5388), Env(L"SystemDrive", d259 + L"x")},
         L"ZBC",
         L"",
         kNone,
         kNone},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        for (const Given& given : c.given) given(m.sim);
        std::wstring versionFile;
        EXPECT_EQ(m.app.ReadLocation(c.payload, versionFile), c.region);
        EXPECT_EQ(m.app.m_strManualDir, c.manualDir);
        EXPECT_EQ(versionFile, c.versionFile);

        // The key is opened once, read only, and closed on every path.
        EXPECT_EQ(m.Calls(L"OpenMachineKey").size(), 1u);
        EXPECT_EQ(m.sim.OpenKeys(), 0);
        EXPECT_TRUE(m.sim.Writes().empty());
    }
}

TEST(ReadLocation, SubLocationIsReadOnlyFor2031) {
    for (const std::uint32_t location : {4316u, 5388u, 4309u, 2032u, 2031u}) {
        SCOPED_TRACE(location);
        Machine m;
        m.SetLocation(location);
        m.SetSubLocation(2032);
        std::wstring versionFile;
        m.app.ReadLocation(L"ZA", versionFile);
        std::vector<std::wstring> queries = {L"dwLocation"};
        if (location == 2031) queries.push_back(L"subdwLocation");
        EXPECT_EQ(m.Calls(L"QueryValue"), queries);
        EXPECT_EQ(m.Details(L"QueryValue"), std::vector<std::wstring>(queries.size(), L"room 4"));
    }
}

TEST(IsNative64Bit, OnlyX64Counts) {
    struct Case {
        bool entryPoint;
        std::uint16_t native;
        std::uint16_t system;
        bool native64;
    };
    // clang-format off
    const Case cases[] = {
        {true, 9, 0, true},    // a 32-bit process on x64
        {true, 0, 0, false},   // x86
        {true, 6, 9, false},   // Itanium: the native answer wins
        {true, 12, 0, false},  // ARM64
        {false, 9, 9, true},   // no entry point: GetSystemInfo answers
        {false, 9, 0, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.entryPoint << " " << c.native << " " << c.system);
        SimPlatform sim;
        sim.hasNativeSystemInfo = c.entryPoint;
        sim.nativeArchitecture = c.native;
        sim.systemArchitecture = c.system;
        bool flag = true;  // cleared first
        IsNative64Bit(sim, flag);
        EXPECT_EQ(flag, c.native64);
    }
}

TEST(SystemFolders, AskTheEnvironmentEveryTime) {
    SimPlatform sim;
    EXPECT_EQ(GetSystemDriveDir(sim), L"C:\\");
    sim.SetEnv(L"SystemDrive", L"E:");
    EXPECT_EQ(GetSystemDriveDir(sim), L"E:\\");
    EXPECT_EQ(GetProgramFilesDir(sim), L"E:\\Program Files\\");
    sim.nativeArchitecture = 0;
    EXPECT_EQ(GetProgramFilesDir(sim), L"C:\\Program Files (x86)\\");
}

}  // namespace
}  // namespace pagewell::test
