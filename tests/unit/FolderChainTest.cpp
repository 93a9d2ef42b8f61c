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
             sim.AddLink(en, L"C:\\Users\\Other\\Documents", sim::kReparseTagSymlink);
         },
         en, ChainOutcome::Link, 3, en},
        {"a deduplicated edition folder is no link",
         [&](SimPlatform& sim) { sim.SetReparseTag(en, sim::kReparseTagDedup); },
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

}  // namespace
}  // namespace pagewell::test
