// The update run: module folder, payload kind and the choice of the route.
#include "Machine.h"

namespace pagewell::test {
namespace {

TEST(GetModuleDir, FolderOfTheExecutable) {
    struct Case {
        std::wstring modulePath;
        std::wstring moduleDir;
    };
    const std::wstring deep = L"D:\\" + std::wstring(300, L'p') + L"\\";
    // clang-format off
    const Case cases[] = {
        {kPkg + L"Pagewell.exe", kPkg},
        {L"E:\\Pagewell.exe", L"E:\\"},
        {L"\\\\server\\share\\pkg\\Pagewell.exe", L"\\\\server\\share\\pkg\\"},
        {L"Pagewell.exe", L""},  // no backslash: payload paths become relative
        {L"", L""},
        {deep + L"Pagewell.exe", deep},  // read whole, however long
        {kPkg + std::wstring(L"P.exe\0C:\\x\\", 11), kPkg},  // up to the first null
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.modulePath));
        Machine m;
        m.sim.modulePath = c.modulePath;
        GetModuleDir(m.app);
        EXPECT_EQ(m.app.m_strModuleDir, c.moduleDir);
    }
}

TEST(DetectPayloadKind, FolderOrFileBesideTheExecutable) {
    struct Case {
        const char* name;
        std::function<void(SimPlatform&)> setUp;
        const wchar_t* kind;
    };
    // clang-format off
    const Case cases[] = {
        {"folder ZA", [](SimPlatform& s) { s.AddFolder(kPkg + L"ZA"); }, L"ZA"},
        {"plain file ZA", [](SimPlatform& s) { s.AddFile(kPkg + L"ZA"); }, L"ZA"},
        {"folder za, any case", [](SimPlatform& s) { s.AddFolder(kPkg + L"za"); }, L"ZA"},
        {"folder ZBC", [](SimPlatform& s) { s.AddFolder(kPkg + L"ZBC"); }, L"ZBC"},
        {"plain file ZBC", [](SimPlatform& s) { s.AddFile(kPkg + L"ZBC"); }, L"ZBC"},
        {"both: ZA wins",
         [](SimPlatform& s) {
             s.AddFolder(kPkg + L"ZBC");
             s.AddFolder(kPkg + L"ZA");
         },
         L"ZA"},
        {"neither", [](SimPlatform& s) { s.AddFolder(kPkg + L"ZAX"); }, L""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        c.setUp(m.sim);
        m.app.m_strModuleDir = kPkg;
        EXPECT_EQ(DetectPayloadKind(m.app), c.kind);
    }
}

// Which route a run takes, told by what it looks at and what it copies: the
// per-language route reads the status of its language folder, the subfolder route
// enumerates its region folder, and every copied PDF comes from there.
enum class Route { None, Language, Subfolders };

TEST(InitInstance, RouteTable) {
    enum Payload { kNone, kZa, kZbc, kBoth, kZaFile };
    struct Case {
        const char* name;
        Payload payload;
        std::uint32_t location;   // 0: no registry key
        const char* versionLine;  // nullptr: no installed version file
        Route route;
        const wchar_t* folder;  // below the package: the language or region folder
        std::function<void(Machine&)> extra;
    };
    // clang-format off
    const Case cases[] = {
        {"ZA, JP, EN", kZa, kJapan, "Version 2.0 EN\n", Route::Language, L"ZA\\JP\\EN", nullptr},
        {"ZA, JP, J", kZa, kJapan, "J\n", Route::Language, L"ZA\\JP\\J", nullptr},
        {"ZA, US, EN", kZa, kUnitedStates, "EN", Route::Language, L"ZA\\US\\EN", nullptr},
        {"ZA, AP, KR", kZa, kAsiaPacific, "KR", Route::Language, L"ZA\\AP\\KR", nullptr},
        {"ZA, CN, CS", kZa, kAsiaPacific, "CS", Route::Language, L"ZA\\CN\\CS",
         [](Machine& m) { m.SetSubLocation(kChinaSub); }},
        {"ZA, JP, no version file", kZa, kJapan, nullptr, Route::None, nullptr, nullptr},
        {"ZA, JP, language empty", kZa, kJapan, "Version 2.0\n", Route::None, nullptr, nullptr},
        {"ZA, JP, language in lower case", kZa, kJapan, "en\n", Route::None, nullptr, nullptr},
        {"ZA, JP, version file held open", kZa, kJapan, "EN\n", Route::None, nullptr,
         [](Machine& m) { m.sim.Lock(kJpVersion); }},
        {"ZA, no key: empty region, no version file path", kZa, 0, nullptr, Route::None, nullptr, nullptr},
        {"ZA, unknown region", kZa, 1234, nullptr, Route::None, nullptr, nullptr},
        {"ZA, EU", kZa, kEurope, "anything", Route::Subfolders, L"ZA\\EU", nullptr},
        {"ZA, EU, language not read", kZa, kEurope, "", Route::Subfolders, L"ZA\\EU", nullptr},
        {"ZA, EU, no version file", kZa, kEurope, nullptr, Route::None, nullptr, nullptr},
        {"ZBC, JP, no version file needed", kZbc, kJapan, nullptr, Route::Subfolders, L"ZBC\\JP", nullptr},
        {"ZBC, EU", kZbc, kEurope, "x", Route::Subfolders, L"ZBC\\EU", nullptr},
        {"ZBC, no key: empty region", kZbc, 0, nullptr, Route::Subfolders, L"ZBC\\", nullptr},
        {"ZBC without a system drive: no manual folder, no route", kZbc, kJapan, nullptr,
         Route::None, nullptr,
         [](Machine& m) { m.sim.failExpansion = true; }},
        {"both, JP: ZA", kBoth, kJapan, "EN", Route::Language, L"ZA\\JP\\EN", nullptr},
        {"both, EU without version file: ZBC not considered", kBoth, kEurope, nullptr, Route::None, nullptr,
         nullptr},
        {"plain file ZA, JP", kZaFile, kJapan, "EN", Route::Language, L"ZA\\JP\\EN", nullptr},
        {"plain file ZA, EU", kZaFile, kEurope, "x", Route::Subfolders, L"ZA\\EU", nullptr},
        {"no payload", kNone, kJapan, "EN", Route::None, nullptr, nullptr},
        {"no payload, no key", kNone, 0, nullptr, Route::None, nullptr, nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        if (c.location != 0) m.SetLocation(c.location);
        if (c.payload == kZa || c.payload == kBoth) {
            for (const wchar_t* folder : {L"JP\\EN", L"JP\\J", L"US\\EN", L"AP\\KR", L"CN\\CS"}) {
                m.AddPayload(std::wstring(L"ZA\\") + folder + L"\\guide.pdf");
                m.AddPayload(std::wstring(L"ZA\\") + folder + L"\\Version.txt");
            }
            m.AddPayload(L"ZA\\EU\\DE\\guide.pdf");
            m.AddPayload(L"ZA\\EU\\Version.txt");
        }
        if (c.payload == kZbc || c.payload == kBoth) {
            for (const wchar_t* region : {L"JP", L"EU"}) {
                m.AddPayload(std::wstring(L"ZBC\\") + region + L"\\Guide\\guide.pdf");
                m.AddPayload(std::wstring(L"ZBC\\") + region + L"\\Version.txt");
            }
            m.AddPayload(L"ZBC\\Loose\\guide.pdf");
        }
        if (c.payload == kZaFile) m.AddPayload(L"ZA");

        // The installed version file where this region's location puts it.
        const std::wstring manualDir = c.payload == kZbc             ? kZbcManual
                                       : c.location == kEurope       ? kEuManual
                                       : c.location == kUnitedStates ? kUsManual
                                       : c.location == kAsiaPacific  ? kApManual
                                                                     : kJpManual;
        const std::wstring versionFile =
            c.location == kEurope && c.payload != kZbc ? kEuVersion : manualDir + L"version.txt";
        m.sim.AddFolder(manualDir);
        if (c.versionLine) m.sim.AddFile(versionFile, c.versionLine);
        if (c.extra) c.extra(m);

        EXPECT_EQ(m.Run(), 0);
        EXPECT_EQ(m.sim.KeysOpened(), c.location != 0 ? 1 : 0);  // the location is read in every run
        EXPECT_TRUE(m.Called(L"OpenMachineKey", kLocationKey));
        EXPECT_EQ(m.sim.OpenKeys(), 0);
        EXPECT_EQ(m.sim.OpenFinds(), 0);

        const std::wstring folder = c.folder ? kPkg + c.folder : L"";
        // The route's folder is opened relative to the one above it, and
        // the subfolder walk lists it through that handle.
        const bool payloadThere = c.payload != kNone && c.payload != kZaFile;
        if (c.route == Route::Language && payloadThere) {
            EXPECT_TRUE(m.Called(L"OpenIn", folder));
        }
        std::vector<std::wstring> walks;
        for (const std::wstring& listing : m.Calls(L"ListIn")) {
            // The payload's listings; a destination is listed too.
            if (listing.ends_with(L"\\*") && listing.starts_with(kPkg)) walks.push_back(listing);
        }
        std::wstring walked = folder;
        if (walked.ends_with(L"\\")) walked.pop_back();  // an empty region: the payload folder itself
        EXPECT_EQ(walks, c.route == Route::Subfolders && payloadThere
                             ? std::vector<std::wstring>{walked + L"\\*"}
                             : std::vector<std::wstring>{});
        if (c.route == Route::None) {
            EXPECT_TRUE(m.Calls(L"FindFiles").empty());
            EXPECT_TRUE(m.Calls(L"ListIn").empty());
        }
        for (const sim::CopyRecord& copy : m.sim.Copies()) {
            EXPECT_TRUE(c.route != Route::None && m.sim.IsWithin(copy.source, folder)) << Narrow(copy.source);
        }
        EXPECT_EQ(m.Copied().empty(), c.route == Route::None || !payloadThere) << m.sim.LogText();
        if (c.route == Route::None) {
            EXPECT_TRUE(m.sim.Writes().empty()) << m.sim.LogText();
        }
        ExpectWritesInside(m.sim, manualDir, versionFile);
    }
}

TEST(InitInstance, EndsWithZeroAfterACancel) {
    Machine m;
    m.SetLocation(kJapan);
    m.AddPayload(L"ZA\\JP\\EN\\guide.pdf", "new");
    m.AddPayload(L"ZA\\JP\\EN\\Version.txt", "EN 2");
    m.sim.AddFile(kJpVersion, "EN 1");
    m.sim.AddFile(kJpManual + L"guide.pdf", "old");
    m.sim.Lock(kJpManual + L"guide.pdf");
    EXPECT_EQ(m.Run(), 0);
    EXPECT_EQ(m.app.m_bCancel, 1);
    EXPECT_EQ(m.sim.Content(kJpManual + L"guide.pdf"), "old");
    EXPECT_EQ(m.sim.Content(kJpVersion), "EN 1");
}

}  // namespace
}  // namespace pagewell::test
