// Folders reached through their parents' handles: the package's folders
// below the package folder, as the routes read them.
#include "Machine.h"
#include "platform/FolderChain.h"

namespace pagewell::test {
namespace {

// The payload path is opened from the package folder down, each folder
// relative to the one above and none followed; the package folder and the
// folders above it are reached by path, links among them followed.
TEST(OpenPackageFolders, FromThePackageFolderDown) {
    struct Case {
        const char* name;
        std::function<void(SimPlatform&)> setUp;
        std::wstring folder;
        ChainOutcome outcome;
        std::size_t held;    // folders held
        std::wstring where;  // where it stopped
    };
    const std::wstring en = kPkg + L"ZA\\JP\\EN";
    const auto linkAt = [](const std::wstring& path) {
        return [path](SimPlatform& sim) {
            sim.Move(path, L"C:\\Users\\Other\\Documents");
            sim.AddLink(path, L"C:\\Users\\Other\\Documents");
        };
    };
    // clang-format off
    const Case cases[] = {
        {"every folder plain", nullptr, en, ChainOutcome::Opened, 3, en},
        {"a doubled backslash is no step", nullptr, kPkg + L"ZA\\\\JP", ChainOutcome::Opened, 2, kPkg + L"ZA\\JP"},
        {"a trailing backslash is no step", nullptr, kPkg + L"ZA\\", ChainOutcome::Opened, 1, kPkg + L"ZA"},
        {"a missing folder", nullptr, kPkg + L"ZA\\JP\\KR", ChainOutcome::Failed, 2, kPkg + L"ZA\\JP\\KR"},
        {"a file where a folder should be", nullptr, en + L"\\a.pdf", ChainOutcome::Failed, 3, en + L"\\a.pdf"},
        {"\"..\" would climb out", nullptr, kPkg + L"ZA\\..\\ZBC", ChainOutcome::Failed, 1, kPkg + L"ZA\\.."},
        {"the package folder itself is no payload folder", nullptr, kPkg, ChainOutcome::Failed, 0, L""},
        {"the payload folder a junction", linkAt(kPkg + L"ZA"), en, ChainOutcome::Link, 1, kPkg + L"ZA"},
        {"the region folder a junction", linkAt(kPkg + L"ZA\\JP"), en, ChainOutcome::Link, 2, kPkg + L"ZA\\JP"},
        {"the edition folder a junction", linkAt(en), en, ChainOutcome::Link, 3, en},
        {"the edition folder a symbolic link",
         [&](SimPlatform& sim) {
             sim.Move(en, L"C:\\Users\\Other\\Documents");
             sim.AddLink(en, L"C:\\Users\\Other\\Documents", pagewell::kReparseTagSymlink);
         },
         en, ChainOutcome::Link, 3, en},
        {"a deduplicated edition folder is no link",
         [&](SimPlatform& sim) { sim.SetReparseTag(en, pagewell::kReparseTagDedup); },
         en, ChainOutcome::Opened, 3, en},
        {"the package folder a junction: the user's, followed",
         [](SimPlatform& sim) {
             sim.Move(Unslashed(kPkg), L"E:\\unpacked\\pkg");
             sim.AddLink(Unslashed(kPkg), L"E:\\unpacked\\pkg");
         },
         en, ChainOutcome::Opened, 3, en},
        {"a folder outside the package: its own name checked", nullptr, L"C:\\Other\\Folder",
         ChainOutcome::Opened, 1, L"C:\\Other\\Folder"},
        {"a folder outside the package that is a junction", linkAt(L"C:\\Other\\Folder"), L"C:\\Other\\Folder",
         ChainOutcome::Link, 1, L"C:\\Other\\Folder"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimPlatform sim;
        sim.AddFile(en + L"\\a.pdf", "new a");
        sim.AddFolder(L"C:\\Other\\Folder");
        if (c.setUp) c.setUp(sim);
        {
            const HeldFolders held = OpenPackageFolders(sim, kPkg, c.folder);
            EXPECT_EQ(held.outcome, c.outcome) << sim.LogText();
            EXPECT_EQ(held.folders.size(), c.held);
            EXPECT_EQ(held.where, c.where);
            EXPECT_EQ(held.Last() != nullptr, c.outcome == ChainOutcome::Opened);
            // Nothing of what a link leads to is opened.
            for (const sim::Call& call : sim.Calls())
                EXPECT_FALSE(sim.IsWithin(call.path, L"C:\\Users\\Other")) << Narrow(call.path);
        }
        EXPECT_EQ(sim.OpenHandles(), 0);
    }
}

// A walk from a held folder: each name opened relative to the one above,
// never followed; with OpenOrCreate a missing folder is made, and every one
// below it too without a look, as long as the whole path stays below the
// limit of CreateDirectoryW.
TEST(WalkDown, FromAHeldFolder) {
    struct Case {
        const char* name;
        std::wstring relative;
        FolderStep step;
        std::size_t pathStart;  // characters of the whole path before relative
        ChainOutcome outcome;
        std::uint32_t error;
        std::size_t passed;  // folders left for the one below
        std::wstring where;
        std::vector<std::wstring> made;  // below C:\Manual
    };
    const std::size_t under = kMaxFolderPath - 5;  // "A\New" then ends one short of the limit
    // clang-format off
    const Case cases[] = {
        {"every folder there", L"A\\B", FolderStep::Open, 10, ChainOutcome::Opened, 0, 1, L"\\A\\B", {}},
        {"no name: no step, nothing held", L"", FolderStep::Open, 10, ChainOutcome::Opened, 0, 0, L"", {}},
        {"\".\" and a doubled backslash are no step", L".\\A\\\\B\\", FolderStep::Open, 10, ChainOutcome::Opened, 0, 1,
         L"\\A\\B", {}},
        {"a missing folder, only opened", L"A\\New", FolderStep::Open, 10, ChainOutcome::Failed, kErrorFileNotFound,
         0, L"\\A\\New", {}},
        {"missing folders made, each below the first without a look", L"A\\New\\Deeper", FolderStep::OpenOrCreate,
         10, ChainOutcome::Created, 0, 2, L"\\A\\New\\Deeper", {L"A\\New", L"A\\New\\Deeper"}},
        {"a junction is not entered", L"Link\\New", FolderStep::OpenOrCreate, 10, ChainOutcome::Link, 0, 0,
         L"\\Link", {}},
        {"\"..\" would climb out", L"A\\..\\B", FolderStep::Open, 10, ChainOutcome::Failed, 0, 0, L"\\A\\..", {}},
        {"made one short of the limit", L"A\\New", FolderStep::OpenOrCreate, under - 1, ChainOutcome::Created, 0,
         1, L"\\A\\New", {L"A\\New"}},
        {"not made at the limit", L"A\\New", FolderStep::OpenOrCreate, under, ChainOutcome::Failed,
         kErrorPathNotFound, 0, L"\\A\\New", {}},
        {"a folder there is opened past the limit", L"A\\B", FolderStep::OpenOrCreate, kMaxPath, ChainOutcome::Opened,
         0, 1, L"\\A\\B", {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimPlatform sim;
        sim.AddFolder(L"C:\\Manual\\A\\B");
        sim.AddFolder(L"C:\\Other");
        sim.AddLink(L"C:\\Manual\\Link", L"C:\\Other");
        {
            Handle manual;
            ASSERT_EQ(sim.OpenPath(L"C:\\Manual", OpenMode::Folder, manual), 0u);
            std::vector<Handle> passed;
            std::wstring where;
            const FolderChain chain =
                WalkDown(sim, *manual, c.relative, {c.step, c.pathStart, &passed, &where});
            EXPECT_EQ(chain.outcome, c.outcome) << sim.LogText();
            EXPECT_EQ(chain.error, c.error);
            EXPECT_EQ(passed.size(), c.passed);
            EXPECT_EQ(where, c.where);
            // The folder it stopped in, or went into, is held; none when it
            // never left the one it started from.
            EXPECT_EQ(chain.folder != nullptr, !c.relative.empty());
            for (const std::wstring& made : c.made) EXPECT_TRUE(sim.IsFolder(L"C:\\Manual\\" + made));
            EXPECT_FALSE(sim.IsFolder(L"C:\\Manual\\Link\\New"));
            EXPECT_FALSE(sim.Exists(L"C:\\Other\\New"));
            if (c.made.empty()) {
                EXPECT_FALSE(sim.IsFolder(L"C:\\Manual\\A\\New"));
            }
            // Below a folder it made, nothing is opened before it is made.
            for (const sim::Call& call : sim.Calls()) {
                if (c.made.size() > 1 && call.path.ends_with(L"Deeper")) {
                    EXPECT_EQ(call.mode, L"NewFolder");
                }
            }
        }
        EXPECT_EQ(sim.OpenHandles(), 0);
    }
}

}  // namespace
}  // namespace pagewell::test
