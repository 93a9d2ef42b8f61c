// ReadLocation on registry values of any length and type, with any answer
// of the environment and the processor, checked against the region table.
#include "discovery/Location.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "StubPlatform.h"
#include "app/PagewellApp.h"
#include "platform/Text.h"

namespace pagewell::fuzz {
namespace {

struct Value {
    bool present = false;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
};

// One environment variable: the count the expansion returns and its text.
struct Expansion {
    std::uint32_t count = 0;
    std::wstring text;
    // What a folder built on it may be: the text, or nothing.
    bool usable() const { return count >= 1 && count <= kMaxPath; }
};

// The machine that one input draws: its registry values, architecture and folders.
struct DrawnMachine {
    bool keyOpens = false;
    Value location;
    Value subLocation;
    bool hasNativeInfo = false;
    std::uint16_t nativeArchitecture = 0;
    std::uint16_t systemArchitecture = 0;
    Expansion systemDrive;
    Expansion programFiles;
    std::wstring payloadKind;
};

int g_openKeys = 0;

// RegQueryValueExW as PlatformOps promises it: 234 and nothing written when
// the room is too small.
class FuzzKey : public RegistryKey {
public:
    explicit FuzzKey(const DrawnMachine& machine) : m_machine(machine) { ++g_openKeys; }
    ~FuzzKey() override { --g_openKeys; }

    std::uint32_t QueryValue(const std::wstring& name, std::uint32_t* type, std::uint8_t* data,
                             std::uint32_t* size) override {
        FUZZ_CHECK(type && data && size);
        const Value* value = name == L"dwLocation"      ? &m_machine.location
                             : name == L"subdwLocation" ? &m_machine.subLocation
                                                        : nullptr;
        FUZZ_CHECK(value != nullptr);
        if (!value->present) return kErrorFileNotFound;
        const auto length = static_cast<std::uint32_t>(value->bytes.size());
        if (length > *size) {
            *size = length;
            return kErrorMoreData;
        }
        std::copy(value->bytes.begin(), value->bytes.end(), data);
        *type = value->type;
        *size = length;
        return 0;
    }

private:
    const DrawnMachine& m_machine;
};

class MachinePlatform : public StubPlatform {
public:
    explicit MachinePlatform(const DrawnMachine& machine) : m_machine(machine) {}

    std::unique_ptr<RegistryKey> OpenMachineKey(const std::wstring& subKey) override {
        FUZZ_CHECK(subKey == kLocationKey);
        if (!m_machine.keyOpens) return nullptr;
        return std::make_unique<FuzzKey>(m_machine);
    }
    std::uint32_t ExpandVariables(const std::wstring& text, std::wstring& out) override {
        FUZZ_CHECK(text == L"%SystemDrive%" || text == L"%ProgramFiles%");
        const Expansion& e = text == L"%SystemDrive%" ? m_machine.systemDrive : m_machine.programFiles;
        if (e.usable()) out = e.text;
        return e.count;
    }
    bool NativeArchitecture(std::uint16_t& architecture) override {
        if (m_machine.hasNativeInfo) architecture = m_machine.nativeArchitecture;
        return m_machine.hasNativeInfo;
    }
    std::uint16_t SystemArchitecture() override { return m_machine.systemArchitecture; }

private:
    const DrawnMachine& m_machine;
};

Value ConsumeValue(FuzzedDataProvider& in) {
    Value v;
    v.present = in.ConsumeBool();
    v.type = in.ConsumeIntegral<std::uint32_t>();
    // Mostly the four bytes of a number in the table, sometimes any length.
    if (in.ConsumeBool()) {
        static constexpr std::uint32_t kNumbers[] = {4316, 5388, 4309, 2031, 2032, 0};
        const std::uint32_t n = kNumbers[in.ConsumeIntegralInRange<std::size_t>(0, 5)];
        v.bytes = {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), std::uint8_t(n >> 24)};
        v.bytes.resize(in.ConsumeIntegralInRange<std::size_t>(0, 6));
    } else {
        v.bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 12));
    }
    return v;
}

Expansion ConsumeExpansion(FuzzedDataProvider& in) {
    Expansion e;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:  // failure
            break;
        case 1:  // more than the buffer holds
            e.count = in.ConsumeIntegralInRange<std::uint32_t>(kMaxPath + 1, 100000);
            break;
        case 2:
            e.text = L"C:";
            e.count = 3;
            break;
        default: {
            const std::string raw = in.ConsumeRandomLengthString(kMaxPath - 1);
            e.text.assign(raw.begin(), raw.end());
            e.count = static_cast<std::uint32_t>(e.text.size() + 1);
        }
    }
    return e;
}

std::uint32_t Word(const std::uint8_t (&bytes)[4]) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The region table applied by hand: one data word and one byte count serve
// both queries, and a base folder that cannot be expanded means no region.
struct Expected {
    std::wstring region, manualDir, versionFile;
};

Expected ExpectedLocation(const DrawnMachine& m) {
    const auto folder = [](const Expansion& e, const wchar_t* suffix) {
        return e.usable() ? e.text + suffix : std::wstring();
    };
    const std::uint16_t architecture = m.hasNativeInfo ? m.nativeArchitecture : m.systemArchitecture;
    const std::wstring programFiles = architecture == kArchitectureAmd64
                                          ? folder(m.systemDrive, L"\\Program Files\\")
                                          : folder(m.programFiles, L"\\");
    const std::wstring systemDrive = folder(m.systemDrive, L"\\");

    Expected out;
    std::uint8_t data[4] = {};
    std::uint32_t room = 4;
    if (m.keyOpens && m.location.present && m.location.bytes.size() <= room) {
        std::copy(m.location.bytes.begin(), m.location.bytes.end(), data);
        room = static_cast<std::uint32_t>(m.location.bytes.size());
        std::wstring region;
        const wchar_t* dir = nullptr;
        bool onProgramFiles = true;
        switch (Word(data)) {
            case 4316:
                region = L"JP", dir = L"Quenda\\Manual\\";
                break;
            case 5388:
                region = L"US", dir = L"Windows\\quendasys\\docs\\", onProgramFiles = false;
                break;
            case 4309:
                region = L"EU", dir = L"Documentation\\Documentation\\", onProgramFiles = false;
                break;
            case 2031: {
                bool china = false;
                if (m.subLocation.present && m.subLocation.bytes.size() <= room) {
                    std::copy(m.subLocation.bytes.begin(), m.subLocation.bytes.end(), data);
                    china = Word(data) == 2032;
                }
                region = china ? L"CN" : L"AP";
                dir = L"Quenda\\Manual\\Orvik Manual\\Contents\\";
                break;
            }
            default:
                break;
        }
        const std::wstring& base = onProgramFiles ? programFiles : systemDrive;
        if (dir && !base.empty()) {
            out.region = region;
            out.manualDir = base + dir;
            out.versionFile = region == L"EU"
                                  ? (systemDrive.empty() ? L"" : systemDrive + L"Documentation\\version.txt")
                                  : out.manualDir + L"version.txt";
        }
    }
    if (EqualsNoCase(m.payloadKind, L"ZBC")) {
        out.manualDir = systemDrive.empty() ? L"" : systemDrive + L"Documentation\\Orvik User Guide\\";
        out.versionFile = out.manualDir.empty() ? L"" : out.manualDir + L"version.txt";
    }
    return out;
}

bool EndsWith(const std::wstring& text, std::wstring_view tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace
}  // namespace pagewell::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pagewell;
    using namespace pagewell::fuzz;
    FuzzedDataProvider in(data, size);
    DrawnMachine m;
    m.keyOpens = in.ConsumeBool();
    m.location = ConsumeValue(in);
    m.subLocation = ConsumeValue(in);
    m.hasNativeInfo = in.ConsumeBool();
    m.nativeArchitecture = in.ConsumeBool() ? kArchitectureAmd64 : in.ConsumeIntegral<std::uint16_t>();
    m.systemArchitecture = in.ConsumeBool() ? kArchitectureAmd64 : in.ConsumeIntegral<std::uint16_t>();
    m.systemDrive = ConsumeExpansion(in);
    m.programFiles = ConsumeExpansion(in);
    static const wchar_t* const kKinds[] = {L"ZA", L"ZBC", L"zbc", L"", L"zBc", L"ZBC "};
    m.payloadKind = kKinds[in.ConsumeIntegralInRange<std::size_t>(0, 5)];

    MachinePlatform platform(m);
    CPagewellApp app(platform);
    std::wstring versionFile;
    const std::wstring region = app.ReadLocation(m.payloadKind, versionFile);

    FUZZ_CHECK(g_openKeys == 0);
    const Expected expected = ExpectedLocation(m);
    FUZZ_CHECK(region == expected.region);
    FUZZ_CHECK(app.m_strManualDir == expected.manualDir);
    FUZZ_CHECK(versionFile == expected.versionFile);
    // Whatever the machine said, a location is absolute-looking and whole.
    FUZZ_CHECK(app.m_strManualDir.empty() || EndsWith(app.m_strManualDir, L"\\"));
    FUZZ_CHECK(versionFile.empty() || EndsWith(versionFile, L"\\version.txt"));
    FUZZ_CHECK(!app.m_strManualDir.empty() || versionFile.empty());
    FUZZ_CHECK(app.m_bCancel == 0);
    return 0;
}
