// The two routes through the payload, the subfolder walk and the version
// file replacement that ends each route, run whole from InitInstance.
#include <optional>

#include "Machine.h"
#include "copy/UpdateRoutes.h"

namespace pagewell::test {
namespace {

// No scratch file stays beside a version file in folder.
bool NoScratchLeft(const Machine& m, const std::wstring& folder) {
    // List is read after the run, so one name that IsScratchName accepts is enough to make this
    // false. An empty folder gives true, because none_of over nothing holds.
    const std::vector<std::wstring> names = m.sim.List(folder);
    return std::none_of(names.begin(), names.end(),
                        [](const std::wstring& name) { return IsScratchName(name); });
}

// A starting state for the table-driven tests: how to lay it out and where its results show. The
// tests cut manualDir off installed paths and append file names to it directly, so it must end in
// a backslash.
struct Installation {
    // Runs on a fresh Machine before the row's own change, so a row can remove or overwrite
    // anything laid out here.
    std::function<void(Machine&)> build;
    std::wstring manualDir;
    // The full path of the installed version file. It need not lie under manualDir: Japan keeps it
    // among the manuals, the European layout in the folder above.
    std::wstring versionFile;
};

const Installation kJapanEn{LayJapanEn, kJpManual, kJpVersion};
const Installation kEuropeAB{LayEuropeAB, kEuManual, kEuVersion};

// "ZBC" in Japan: one subfolder; the manual lies in the fixed ZBC folder.
const Installation kZbcJapan{[](Machine& m) {
                                 // The location has to be set before the run, since it is what
                                 // adds the JP level to the payload path, as in ZBC\JP\Guide.
                                 // kZbcNoKey leaves this call out and lays its payload one level
                                 // higher.
                                 m.SetLocation(kJapan);
                                 m.AddPayload(L"ZBC\\JP\\Guide\\g.pdf", "new g");
                                 m.AddPayload(L"ZBC\\JP\\Version.txt", "ZBC 2");
                                 // No attribute word is given, which leaves the file with 0x20.
                                 // The rows that keep or replace this file expect that same word
                                 // afterwards.
                                 m.sim.AddFile(kZbcVersion, "ZBC 1");
                             },
                             kZbcManual, kZbcVersion};

// "ZBC" without the maker's key: the region folder is the ZBC folder itself.
const Installation kZbcNoKey{[](Machine& m) {
                                 // No JP level here: with no location set, the region part of the
                                 // path is empty and Guide lies directly under ZBC.
                                 m.AddPayload(L"ZBC\\Guide\\g.pdf", "new g");
                                 m.AddPayload(L"ZBC\\Version.txt", "ZBC 2");
                                 m.sim.AddFile(kZbcVersion, "ZBC 1");
                             },
                             kZbcManual, kZbcVersion};

// Each row builds an installation, applies one change, runs the whole program and compares the
// version file, the copied PDFs and the message boxes. The rule behind the rows is that the new
// version file goes in only when the copying before it succeeded, so an old version file marks an
// update that is to be tried again.
TEST(UpdateRoutes, VersionFileAndSubfolders) {
    struct Case {
        const char* name;
        // A reference, so the installation must outlive the table. The constants at namespace
        // scope do.
        const Installation& installation;
        // May be nullptr for a row that runs the installation just as it was built; the loop tests
        // for that, since calling an empty std::function throws.
        std::function<void(Machine&)> change;
        // An empty string also stands for a version file that does not exist, in which case
        // versionWord is kInvalidFileAttributes.
        const char* versionAfter;        // the installed version file's content afterwards
        std::uint32_t versionWord;       // and its attribute word
        // Compared as a sequence, so a row also fixes the order in which the PDFs were installed,
        // as in the row that puts B before A.
        std::vector<std::wstring> pdfs;  // copied, below the manual folder, in order
        std::size_t boxes;
        // Extra expectations of one row, run after the common ones on the same finished machine.
        std::function<void(Machine&)> check;
    };
    // The rows that capture by reference use these two, so they must stay in scope until the loop
    // below has run the last row.
    const std::wstring jpA = kJpManual + L"a.pdf", euA = kEuManual + L"A\\a.pdf";
    // clang-format off
    const Case cases[] = {
        // Per-language route.
        {"per-language route", kJapanEn,
         nullptr,
         "EN 2", 0x20, {L"a.pdf", L"b.pdf"}, 0,
         [](Machine& m) {
             // Comparing the whole listing, and not just looking for the PDFs, also shows that no
             // scratch file or staging folder was left among the manuals.
             const std::vector<std::wstring> installed = {L"a.pdf", L"b.pdf", L"version.txt"};
             EXPECT_EQ(m.sim.List(kJpManual), installed);
         }},
        {"language folder without PDF files", kJapanEn,
         [](Machine& m) {
             // Both PDFs go but Version.txt stays, so the folder still exists and still offers a
             // new version. A copy that found nothing does not count as success, and "EN 1" is
             // kept.
             m.sim.Remove(kPkg + L"ZA\\JP\\EN\\a.pdf");
             m.sim.Remove(kPkg + L"ZA\\JP\\EN\\b.pdf");
         },
         "EN 1", 0x20, {}, 0, nullptr},
        {"payload without Version.txt", kJapanEn,
         [](Machine& m) { m.sim.Remove(kPkg + L"ZA\\JP\\EN\\Version.txt"); },
         "EN 1", 0x20, {L"a.pdf", L"b.pdf"}, 0, nullptr},
        {"read-only version file: replaced, read-only again", kJapanEn,
         [](Machine& m) { m.sim.AddFile(kJpVersion, "EN 1", 0x21); },
         "EN 2", 0x21, {L"a.pdf", L"b.pdf"}, 0, nullptr},
        {"hidden read-only version file", kJapanEn,
         [](Machine& m) { m.sim.AddFile(kJpVersion, "EN 1", 0x23); },
         "EN 2", 0x23, {L"a.pdf", L"b.pdf"}, 0, nullptr},
        {"an earlier PDF failing with 5: not replaced", kJapanEn,
         [&](Machine& m) { m.sim.FailCopiesTo(jpA, kErrorAccessDenied); },
         "EN 1", 0x20, {L"b.pdf"}, 0, nullptr},
        {"the last PDF failing: not replaced", kJapanEn,
         [](Machine& m) { m.sim.FailCopiesTo(kJpManual + L"b.pdf", kErrorDiskFull); },
         "EN 1", 0x20, {L"a.pdf"}, 0, nullptr},
        {"a locked PDF released during the retries: replaced", kJapanEn,
         [&](Machine& m) { m.sim.Lock(jpA, kRenameAttempts + 2); },
         "EN 2", 0x20, {L"a.pdf", L"b.pdf"}, 1, nullptr},
        {"a locked PDF that stays locked: not replaced", kJapanEn,
         [&](Machine& m) { m.sim.Lock(jpA); },
         "EN 1", 0x20, {}, 1,
         [](Machine& m) { EXPECT_FALSE(m.sim.Exists(kJpManual + L"b.pdf")); }},

        {"names the *.pdf search finds by their 8.3 short names: not copied, the version file replaced",
         kJapanEn,
         [](Machine& m) {
             // Windows matches a search pattern against the 8.3 short name too, and its extension
             // is cut to three characters. Guide.pdfx can be found as GUIDE~1.PDF, so a route that
             // trusted the search would install it. The real ending has to be tested again after
             // the search.
             for (const wchar_t* stray : {L"Guide.pdfx", L"Setup.pdf~", L"Notes.pdf_old", L"x.pdf.bak"})
                 m.AddPayload(std::wstring(L"ZA\\JP\\EN\\") + stray, "not a PDF");
             // The counterpart to the strays: the ending is compared without regard to case, so
             // this one is a PDF and must be copied.
             m.AddPayload(L"ZA\\JP\\EN\\UPPER.PDF", "new upper");
         },
         "EN 2", 0x20, {L"a.pdf", L"b.pdf", L"UPPER.PDF"}, 0,
         [](Machine& m) {
             // The listing is sorted without regard to case, which puts UPPER.PDF between b.pdf
             // and version.txt.
             const std::vector<std::wstring> installed = {L"a.pdf", L"b.pdf", L"UPPER.PDF", L"version.txt"};
             EXPECT_EQ(m.sim.List(kJpManual), installed);
             // The three found by their short names (x.pdf.bak's is XPDF~1.BAK), each named.
             std::vector<std::wstring> strays;
             // Keeps the last part of each path named in such a line: from "not a PDF, not copied:
             // ...\EN\Guide.pdfx" it takes "Guide.pdfx". x.pdf.bak must not turn up, because the
             // search does not find it in the first place.
             for (const std::wstring& line : m.sim.TraceLines()) {
                 if (line.starts_with(L"not a PDF, not copied: "))
                     strays.push_back(line.substr(line.rfind(L'\\') + 1));
             }
             // In the order of the listing, not the order in which the row added them, so Notes
             // comes before Setup.
             const std::vector<std::wstring> found = {L"Guide.pdfx", L"Notes.pdf_old", L"Setup.pdf~"};
             EXPECT_EQ(strays, found);
         }},

        {"PDFs with a device's name: not copied, the version file replaced", kJapanEn,
         [](Machine& m) {
             // Windows takes CON.pdf for the console device in spite of the extension, and ignores
             // the space before the dot in "lpt1 .pdf". Opening either by an ordinary path could
             // reach a device. Skipping them is not a failure, so the version file is still
             // replaced.
             m.AddPayload(L"ZA\\JP\\EN\\CON.pdf", "device");
             m.AddPayload(L"ZA\\JP\\EN\\lpt1 .pdf", "device");
         },
         "EN 2", 0x20, {L"a.pdf", L"b.pdf"}, 0,
         [](Machine& m) {
             const std::vector<std::wstring> installed = {L"a.pdf", L"b.pdf", L"version.txt"};
             EXPECT_EQ(m.sim.List(kJpManual), installed);
             const std::vector<std::wstring>& lines = m.sim.TraceLines();
             for (const wchar_t* name : {L"CON.pdf", L"lpt1 .pdf"}) {
                 // The whole line is compared, path included, so each skipped file must be named
                 // in full in the trace.
                 EXPECT_NE(std::find(lines.begin(), lines.end(),
                                     L"a device's name, not copied: " + kPkg + L"ZA\\JP\\EN\\" + name),
                           lines.end())
                     << Narrow(name);
             }
         }},

        // Links: never followed, and the version file stays.
        {"language folder a junction: nothing copied", kJapanEn,
         [](Machine& m) {
             // The real folder has to go first, because the junction takes over its name.
             m.sim.Remove(kPkg + L"ZA\\JP\\EN");
             m.sim.AddFile(L"C:\\Secret\\a.pdf", "secret");
             // A different version text from the payload's usual "EN 2": had the junction been
             // followed, "EN 9" would show up in the installed version file.
             m.sim.AddFile(L"C:\\Secret\\Version.txt", "EN 9");
             m.sim.AddLink(kPkg + L"ZA\\JP\\EN", L"C:\\Secret");
         },
         "EN 1", 0x20, {}, 0,
         [](Machine& m) { EXPECT_EQ(m.sim.Content(kJpManual + L"a.pdf"), "old a"); }},
        {"payload Version.txt a symbolic link: not copied", kJapanEn,
         [](Machine& m) {
             m.sim.Remove(kPkg + L"ZA\\JP\\EN\\Version.txt");
             // The text would appear in the installed version file if the link were followed. The
             // PDFs beside it are ordinary files and are still copied; just the version file
             // replacement is refused.
             m.sim.AddFile(L"C:\\Secret\\key.txt", "EN secret");
             m.AddPayload(L"ZA\\JP\\EN\\x");  // the folder stays
             m.sim.AddLink(kPkg + L"ZA\\JP\\EN\\Version.txt", L"C:\\Secret\\key.txt", pagewell::kReparseTagSymlink);
         },
         "EN 1", 0x20, {L"a.pdf", L"b.pdf"}, 0, nullptr},
        {"manual folder a junction: nothing written through it", kJapanEn,
         [](Machine& m) {
             // This also removes the installed version file, which lies in the manual folder.
             m.sim.Remove(kJpManual);
             m.sim.AddFile(L"C:\\Windows\\a.pdf", "system a");
             // From here on the installed version file's path leads through the junction to this
             // file. The common check therefore reads "EN 1" from it, and an update written
             // through the junction would show as "EN 2".
             m.sim.AddFile(L"C:\\Windows\\version.txt", "EN 1");
             m.sim.AddLink(kJpManual, L"C:\\Windows");
         },
         "EN 1", 0x20, {}, 0,
         [](Machine& m) {
             EXPECT_EQ(m.sim.Content(L"C:\\Windows\\a.pdf"), "system a");
             EXPECT_FALSE(m.sim.Exists(L"C:\\Windows\\b.pdf"));
             // Stricter than comparing contents: not even a scratch file or a staging folder may
             // be made through the junction.
             EXPECT_TRUE(m.sim.Writes().empty());
         }},
        {"installed version file a hard link: replaced as a name, the other name keeps its file", kJapanEn,
         [](Machine& m) {
             m.sim.Remove(kJpVersion);
             // Both names share one file and so one attribute word. The replacement has to carry
             // 0x21 over to the new version file while this one keeps its own.
             m.sim.AddFile(L"C:\\Windows\\win.ini", "EN 1", 0x21);
             m.sim.AddHardLink(kJpVersion, L"C:\\Windows\\win.ini");
         },
         "EN 2", 0x21, {L"a.pdf", L"b.pdf"}, 0,
         [](Machine& m) {
             // Writing into the installed file in place would change win.ini as well. Renaming a
             // new file over the name detaches it, so one name reads "EN 2" and the other still
             // "EN 1".
             EXPECT_EQ(m.sim.Content(L"C:\\Windows\\win.ini"), "EN 1");
             EXPECT_EQ(m.sim.Attributes(L"C:\\Windows\\win.ini"), 0x21u);
         }},
        {"an installed PDF a hard link: replaced as a name, the other name keeps its file", kJapanEn,
         [](Machine& m) {
             m.sim.Remove(kJpManual + L"a.pdf");
             m.sim.AddFile(L"C:\\Windows\\system.ini", "system", 0x21);
             m.sim.AddHardLink(kJpManual + L"a.pdf", L"C:\\Windows\\system.ini");
         },
         "EN 2", 0x20, {L"a.pdf", L"b.pdf"}, 0,
         [](Machine& m) {
             // A count of 1 shows that a.pdf is now a file of its own and no longer a second name
             // of system.ini.
             EXPECT_EQ(m.sim.LinkCount(kJpManual + L"a.pdf"), 1u);
             EXPECT_EQ(m.sim.Content(L"C:\\Windows\\system.ini"), "system");
             EXPECT_EQ(m.sim.Attributes(L"C:\\Windows\\system.ini"), 0x21u);
         }},

        // Subfolder route, "ZA" in Europe.
        {"subfolder route", kEuropeAB,
         nullptr,
         "EU 2", 0x20, {L"A\\a.pdf", L"B\\b.pdf"}, 0,
         [](Machine& m) { EXPECT_FALSE(m.sim.Exists(kEuManual + L"version.txt")); }},
        {"payload without Version.txt", kEuropeAB,
         [](Machine& m) { m.sim.Remove(kPkg + L"ZA\\EU\\Version.txt"); },
         "EU 1", 0x20, {L"A\\a.pdf", L"B\\b.pdf"}, 0, nullptr},
        {"an earlier subfolder failing with 5: not replaced", kEuropeAB,
         [&](Machine& m) { m.sim.FailCopiesTo(euA, kErrorAccessDenied); },
         "EU 1", 0x20, {L"B\\b.pdf"}, 0, nullptr},
        {"version file held open sharing nothing: no box, tried again briefly, old file kept", kEuropeAB,
         [](Machine& m) {
             // Read-only as well as locked, so the row also shows that the bit is still set when
             // the replacement has been given up.
             m.sim.AddFile(kEuVersion, "EU 1", 0x21);
             m.sim.Lock(kEuVersion);
         },
         "EU 1", 0x21, {L"A\\a.pdf", L"B\\b.pdf"}, 0,
         [](Machine& m) {
             // One wait lies between two tries and none follows the last, hence one fewer than the
             // attempts, each of the same length.
             EXPECT_EQ(m.sim.Waits(), std::vector<std::uint32_t>(kRenameAttempts - 1, kRenameRetryDelayMs));
             // A version file that cannot be replaced does not cancel the run and shows no box,
             // unlike a PDF that stays locked.
             EXPECT_EQ(m.app.m_bCancel, 0);
             EXPECT_TRUE(NoScratchLeft(m, kDocumentation));
         }},
        {"the new version file cannot be written: the old one stays, nothing left beside", kEuropeAB,
         [](Machine& m) {
             // The copy into the new version file beside the old one.
             m.sim.FailCopiesTo(kEuVersion, kErrorDiskFull);
         },
         "EU 1", 0x20, {L"A\\a.pdf", L"B\\b.pdf"}, 0,
         [](Machine& m) { EXPECT_TRUE(NoScratchLeft(m, kDocumentation)); }},
        {"the disk too full for the new version file: the old one whole, nothing left beside", kEuropeAB,
         [](Machine& m) {
             // Room for the new PDFs beside the old ones, not for the longer version file.
             m.AddPayload(L"ZA\\EU\\Version.txt", "EU 2, a longer line");
             // The new version file has 19 bytes, more than the 10 that are free. The replacement
             // must fail while its scratch file is being filled, before the rename touches the old
             // file.
             m.sim.SetFreeSpace(L"C:", 10);
         },
         "EU 1", 0x20, {L"A\\a.pdf", L"B\\b.pdf"}, 0,
         [](Machine& m) { EXPECT_TRUE(NoScratchLeft(m, kDocumentation)); }},
        {"last subfolder without PDF files: not replaced", kEuropeAB,
         [](Machine& m) { m.AddPayload(L"ZA\\EU\\C\\notes.txt"); },
         "EU 1", 0x20, {L"A\\a.pdf", L"B\\b.pdf"}, 0,
         [](Machine& m) { EXPECT_TRUE(m.sim.IsFolder(kEuManual + L"C")); }},
        {"a subfolder without PDF files earlier in the walk", kEuropeAB,
         [](Machine& m) {
             // C has no PDFs and is walked first. Read together with the row before last
             // subfolders of this kind: a subfolder without PDFs holds the version file back when
             // it comes last, but not when a later subfolder copies something. A failed copy holds
             // it back wherever it occurs.
             m.AddPayload(L"ZA\\EU\\C\\notes.txt");
             m.sim.SetEnumerationOrder(kPkg + L"ZA\\EU", {L"C", L"A", L"B"});
         },
         "EU 2", 0x20, {L"A\\a.pdf", L"B\\b.pdf"}, 0, nullptr},
        {"the file system's order, not sorted", kEuropeAB,
         [](Machine& m) { m.sim.SetEnumerationOrder(kPkg + L"ZA\\EU", {L"B", L"Version.txt", L"A"}); },
         "EU 2", 0x20, {L"B\\b.pdf", L"A\\a.pdf"}, 0, nullptr},
        {"PDF files beside the subfolders are not copied", kEuropeAB,
         [](Machine& m) { m.AddPayload(L"ZA\\EU\\loose.pdf"); },
         "EU 2", 0x20, {L"A\\a.pdf", L"B\\b.pdf"}, 0,
         [](Machine& m) { EXPECT_FALSE(m.sim.Exists(kEuManual + L"loose.pdf")); }},
        {"hidden and system subfolders are copied", kEuropeAB,
         [](Machine& m) {
             // AddFolder on a folder that is already there sets its attributes, leaving the files
             // inside in place.
             m.sim.AddFolder(kPkg + L"ZA\\EU\\A", kAttrDirectory | kAttrHidden);
             m.sim.AddFolder(kPkg + L"ZA\\EU\\B", kAttrDirectory | kAttrSystem);
         },
         "EU 2", 0x20, {L"A\\a.pdf", L"B\\b.pdf"}, 0,
         [](Machine& m) {
             EXPECT_EQ(m.sim.Attributes(kEuManual + L"A"), kAttrDirectory);  // existed already
             // B was missing from the manual and is created with the attributes of its source,
             // system bit included. A was there before, so its hidden source has no effect on it.
             EXPECT_EQ(m.sim.Attributes(kEuManual + L"B"), kAttrDirectory | kAttrSystem);
         }},
        {"a folder named like a PDF is passed over", kEuropeAB,
         [](Machine& m) { m.sim.AddFolder(kPkg + L"ZA\\EU\\B\\old.pdf"); },
         "EU 2", 0x20, {L"A\\a.pdf", L"B\\b.pdf"}, 0,
         [](Machine& m) { EXPECT_FALSE(m.sim.Exists(kEuManual + L"B\\old.pdf")); }},
        {"locked in the first subfolder: no later file takes its name", kEuropeAB,
         [&](Machine& m) { m.sim.Lock(euA); },
         "EU 1", 0x20, {}, 1,
         [](Machine& m) {
             // Staged before the first rename, and discarded with the cancel.
             EXPECT_TRUE(m.sim.List(kEuManual + L"B").empty());
             // The old PDF is still whole, because the new one would have replaced it by a rename
             // and not by writing into it.
             EXPECT_EQ(m.sim.Content(kEuManual + L"A\\a.pdf"), "old a");
         }},
        {"a missing manual folder is created like the region folder", kEuropeAB,
         [](Machine& m) {
             // With the manual folder gone, its attributes have to come from the region folder.
             // The hidden bit set on the next line makes that visible.
             m.sim.Remove(kEuManual);
             m.sim.AddFolder(kPkg + L"ZA\\EU", kAttrDirectory | kAttrHidden);
         },
         "EU 2", 0x20, {L"A\\a.pdf", L"B\\b.pdf"}, 0,
         [](Machine& m) { EXPECT_EQ(m.sim.Attributes(kEuManual), kAttrDirectory | kAttrHidden); }},
        {"an existing manual folder keeps its attributes", kEuropeAB,
         [](Machine& m) {
             // The two attribute words differ on purpose. Had the source's word been applied to an
             // existing folder, the hidden bit would replace the read-only one.
             m.sim.AddFolder(kEuManual, kAttrDirectory | kAttrReadOnly);
             m.sim.AddFolder(kPkg + L"ZA\\EU", kAttrDirectory | kAttrHidden);
         },
         "EU 2", 0x20, {L"A\\a.pdf", L"B\\b.pdf"}, 0,
         [](Machine& m) { EXPECT_EQ(m.sim.Attributes(kEuManual), kAttrDirectory | kAttrReadOnly); }},

        {"a subfolder a junction: not followed, version file kept", kEuropeAB,
         [](Machine& m) {
             m.sim.Remove(kPkg + L"ZA\\EU\\B");
             m.sim.AddFile(L"C:\\Secret\\b.pdf", "secret b");
             m.sim.AddLink(kPkg + L"ZA\\EU\\B", L"C:\\Secret");
             // The junction comes first, so that A succeeds after it. If the last subfolder alone
             // decided, the version file would be replaced although B never arrived.
             m.sim.SetEnumerationOrder(kPkg + L"ZA\\EU", {L"B", L"A"});
         },
         "EU 1", 0x20, {L"A\\a.pdf"}, 0,
         [](Machine& m) { EXPECT_FALSE(m.sim.Exists(kEuManual + L"B")); }},
        {"a subfolder with a device's name: not read, no folder made for it", kEuropeAB,
         [](Machine& m) { m.AddPayload(L"ZA\\EU\\Nul\\n.pdf", "device"); },
         "EU 2", 0x20, {L"A\\a.pdf", L"B\\b.pdf"}, 0,
         [](Machine& m) {
             // Both halves matter: making a folder with a device's name could fail or reach the
             // device, and the trace line below must say why the subfolder was left out. As with
             // device-named PDFs, this does not hold the version file back.
             EXPECT_FALSE(m.sim.Exists(kEuManual + L"Nul"));
             const std::vector<std::wstring>& lines = m.sim.TraceLines();
             EXPECT_NE(std::find(lines.begin(), lines.end(), L"a device's name, not read: " + kPkg + L"ZA\\EU\\Nul"),
                       lines.end());
         }},
        {"the folder above the manual folder a junction: no write, the version file there kept", kEuropeAB,
         [](Machine& m) {
             // Takes everything under it along, the manual folder and the version file included.
             // Unslashed gives the folder's name without its closing backslash, as the link below
             // needs it too.
             m.sim.Remove(Unslashed(kDocumentation));
             // Reached through the junction, this is what the installed version file's path now
             // reads, so the common check finds "EU 1" unless something was written there.
             m.sim.AddFile(L"C:\\Windows\\version.txt", "EU 1");
             m.sim.AddFile(L"C:\\Windows\\Documentation\\A\\a.pdf", "system a");
             m.sim.AddLink(Unslashed(kDocumentation), L"C:\\Windows");
         },
         "EU 1", 0x20, {}, 0,
         [](Machine& m) {
             EXPECT_TRUE(m.sim.Writes().empty());
             EXPECT_EQ(m.sim.Content(L"C:\\Windows\\Documentation\\A\\a.pdf"), "system a");
         }},

        // Subfolder route, "ZBC".
        {"ZBC", kZbcJapan,
         nullptr,
         "ZBC 2", 0x20, {L"Guide\\g.pdf"}, 0, nullptr},
        {"ZBC, version file missing before: the payload's bits", kZbcJapan,
         [](Machine& m) {
             m.sim.Remove(kZbcVersion);
             // With no installed file to take the attributes from, the payload's word is used, but
             // just its low byte: 0x2023 gives 0x23.
             m.AddPayload(L"ZBC\\JP\\Version.txt", "ZBC 2", 0x2023);
         },
         "ZBC 2", 0x23, {L"Guide\\g.pdf"}, 0, nullptr},
        {"ZBC on a fresh machine: manual folder created", kZbcJapan,
         [](Machine& m) {
             m.sim.Remove(Unslashed(kDocumentation));
             // The result is 0x01 and not 0x21, so nothing is added to the payload's own bits for
             // a new version file.
             m.AddPayload(L"ZBC\\JP\\Version.txt", "ZBC 2", kAttrReadOnly);
         },
         "ZBC 2", 0x01, {L"Guide\\g.pdf"}, 0,
         [](Machine& m) { EXPECT_TRUE(m.sim.IsFolder(kZbcManual)); }},
        {"ZBC on a fresh machine, C:\\Documentation a junction: no folder made through it", kZbcJapan,
         [](Machine& m) {
             m.sim.Remove(Unslashed(kDocumentation));
             // Left empty, so that a folder or file made through the junction would show in the
             // listing afterwards.
             m.sim.AddFolder(L"C:\\Windows\\System32");
             m.sim.AddLink(Unslashed(kDocumentation), L"C:\\Windows\\System32");
         },
         "", kInvalidFileAttributes, {}, 0,
         [](Machine& m) {
             EXPECT_TRUE(m.sim.Writes().empty());
             // Checked besides the recorded writes, so that a folder made through the junction is
             // caught as well.
             EXPECT_TRUE(m.sim.List(L"C:\\Windows\\System32").empty());
         }},
        {"ZBC, the installed subfolder a junction: nothing written there", kZbcJapan,
         [](Machine& m) {
             m.sim.AddFile(L"C:\\Windows\\g.pdf", "system g");
             // The junction sits inside the real manual folder, so checking the manual folder
             // alone is not enough: each subfolder of the target must be looked at before it is
             // written to.
             m.sim.AddLink(kZbcManual + L"Guide", L"C:\\Windows");
         },
         "ZBC 1", 0x20, {}, 0,
         [](Machine& m) { EXPECT_EQ(m.sim.Content(L"C:\\Windows\\g.pdf"), "system g"); }},
        {"ZBC with an empty region: the payload folder is the region folder", kZbcNoKey,
         nullptr,
         "ZBC 2", 0x20, {L"Guide\\g.pdf"}, 0,
         [](Machine& m) {
             // An empty region must not leave an empty path part behind. The three paths show the
             // region folder as ZBC itself, with a single backslash before the pattern.
             EXPECT_TRUE(m.Called(L"ListIn", kPkg + L"ZBC\\*"));
             EXPECT_TRUE(m.Called(L"ListIn", kPkg + L"ZBC\\Guide\\*.pdf"));
             EXPECT_TRUE(m.Called(L"OpenIn", kPkg + L"ZBC\\Version.txt"));
         }},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Names the row in each failure message. "payload without Version.txt" occurs once for
        // each route, and there the expected content, "EN 1" or "EU 1", tells them apart.
        SCOPED_TRACE(c.name);
        // A new machine for each row, so that no files, links, locks or counters carry over from
        // the one before.
        Machine m;
        c.installation.build(m);
        if (c.change) c.change(m);

        // The program returns 0 in the failing rows too. The outcome is judged from the files and
        // the boxes, not from the exit value.
        EXPECT_EQ(m.Run(), 0);

        EXPECT_EQ(m.sim.Content(c.installation.versionFile), c.versionAfter) << m.sim.LogText();
        EXPECT_EQ(m.sim.Attributes(c.installation.versionFile), c.versionWord);
        std::vector<std::wstring> pdfs;
        // Installed also names files that are not PDFs, such as a version file lying in the manual
        // folder; the ending filters those out. The manual folder is then cut off the front, so
        // the European files are left as "A\a.pdf" and "B\b.pdf".
        for (const std::wstring& target : m.Installed()) {
            if (target.starts_with(c.installation.manualDir) &&
                (target.ends_with(L".pdf") || target.ends_with(L".PDF"))) {
                pdfs.push_back(target.substr(c.installation.manualDir.size()));
            }
        }
        EXPECT_EQ(pdfs, c.pdfs);
        EXPECT_EQ(m.sim.Messages().size(), c.boxes);
        // Search handles and registry keys have to be closed on the failing routes just as on the
        // successful ones.
        EXPECT_EQ(m.sim.OpenFinds(), 0);
        EXPECT_EQ(m.sim.OpenKeys(), 0);
        // Applied to every row, so a write outside the manual folder and the version file fails a
        // row even if its own check does not look for it.
        ExpectWritesInside(m.sim, c.installation.manualDir, c.installation.versionFile);
        if (c.check) c.check(m);
    }
}

// A folder of the package that leads elsewhere, at each level a route reads
// (the payload, region, edition folder or a subfolder), as a junction or a
// symbolic link. A volume mounted on a folder carries the junction's tag,
// on Windows and under Wine alike, so the junction rows stand for it too.
// What it leads to holds exactly what the route would have read there: none
// of it is opened, listed or copied, the route fails, the version file stays.
TEST(UpdateRoutes, PackageFoldersThatLeadElsewhereAreNotRead) {
    // No expected version text here: the version file must keep whatever the installation had, and
    // the loop reads that before the run.
    struct Case {
        const Installation& installation;
        const wchar_t* link;             // below the package folder
        // Empty where the link cuts off the whole route. Just the row for subfolder A still copies
        // something, since its neighbour B is a real folder.
        std::vector<std::wstring> pdfs;  // still copied, below the manual folder
    };
    // clang-format off
    const Case cases[] = {
        {kJapanEn, L"ZA", {}},
        {kJapanEn, L"ZA\\JP", {}},
        {kJapanEn, L"ZA\\JP\\EN", {}},
        {kEuropeAB, L"ZA\\EU", {}},
        {kEuropeAB, L"ZA\\EU\\A", {L"B\\b.pdf"}},
        {kZbcJapan, L"ZBC", {}},
        {kZbcJapan, L"ZBC\\JP", {}},
        {kZbcJapan, L"ZBC\\JP\\Guide", {}},
    };
    // clang-format on
    const std::wstring elsewhere = L"C:\\Users\\Other\\Documents";
    // Eight folders with two kinds of link each, so sixteen runs.
    for (const Case& c : cases) {
        for (const std::uint32_t tag : {pagewell::kReparseTagMountPoint, pagewell::kReparseTagSymlink}) {
            SCOPED_TRACE(Narrow(c.link) +
                         (tag == pagewell::kReparseTagSymlink ? ", symbolic link" : ", junction"));
            Machine m;
            c.installation.build(m);
            const std::string versionBefore = m.sim.Content(c.installation.versionFile);
            // Moves the real contents to the link's target, so a route that followed the link
            // would find everything it needs and succeed. That rules out passing merely because
            // something was missing. The move must come before AddLink, which reuses the name.
            m.sim.Move(kPkg + c.link, elsewhere);
            m.sim.AddLink(kPkg + c.link, elsewhere, tag);
            RunRecorder recorder;
            // Has to be attached before the run, since it collects the folders that were not read
            // while the routes go along.
            m.app.Observe(&recorder);

            EXPECT_EQ(m.Run(), 0);

            EXPECT_EQ(m.sim.Content(c.installation.versionFile), versionBefore) << m.sim.LogText();
            // Goes through every recorded call, so even listing or opening something in the target
            // fails the test, whether or not a copy followed.
            for (const sim::Call& call : m.sim.Calls())
                EXPECT_FALSE(m.sim.IsWithin(call.path, elsewhere))
                    << Narrow(call.operation + L" " + call.path);
            std::vector<std::wstring> pdfs;
            for (const sim::CopyRecord& copy : m.sim.Copies())
                EXPECT_FALSE(m.sim.IsWithin(copy.read, elsewhere)) << Narrow(copy.read);
            for (const std::wstring& target : m.Installed()) {
                if (target.ends_with(L".pdf")) pdfs.push_back(target.substr(c.installation.manualDir.size()));
            }
            EXPECT_EQ(pdfs, c.pdfs);
            // Exactly one folder must be reported, the link itself and with its link flag set.
            // With ZA as the link, for instance, JP and EN below it are not reported as well,
            // because the route stops at the first level that leads elsewhere.
            std::vector<std::pair<std::wstring, bool>> notRead;
            for (const UnreadFolder& folder : recorder.foldersNotRead)
                notRead.emplace_back(folder.path, folder.link);
            EXPECT_EQ(notRead, (std::vector<std::pair<std::wstring, bool>>{{kPkg + c.link, true}}));
            EXPECT_EQ(m.sim.OpenHandles(), 0);
            ExpectWritesInside(m.sim, c.installation.manualDir, c.installation.versionFile);
        }
    }
}

// The per-language route makes a missing manual folder before it looks for
// its language folder.
TEST(UpdateLanguageFolder, CreatesTheManualFolderFirst) {
    struct Case {
        const char* name;
        bool languageFolder;
        // With a language folder its hidden bit is passed on; without one the new manual folder
        // gets the plain folder attribute.
        std::uint32_t manualAfter;
    };
    // clang-format off
    const Case cases[] = {
        {"language folder there: its attributes", true, kAttrDirectory | kAttrHidden},
        {"language folder missing: created all the same", false, kAttrDirectory},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        // UpdateLanguageFolder is called directly here and not through Run, so the two folders it
        // works from are filled in by hand.
        m.app.m_strModuleDir = kPkg;
        m.app.m_strManualDir = kJpManual;
        m.sim.AddFolder(kPkg + L"ZA\\JP");
        // Made without any files in it, so the manual folder's attributes are the only thing the
        // call can change and no copy is expected in either row.
        if (c.languageFolder) m.sim.AddFolder(kPkg + L"ZA\\JP\\EN", kAttrDirectory | kAttrHidden);
        UpdateLanguageFolder(m.app, L"ZA", L"JP", L"EN");
        EXPECT_EQ(m.sim.Attributes(kJpManual), c.manualAfter);
        EXPECT_TRUE(m.sim.Copies().empty());
    }
}

// The walk's pattern, region folder + "\*.*", is refused from 260
// characters on. At 259 the walk finds subfolder G and makes its folder in
// the manual, but G's own pattern (...\G\*.pdf) is then past the limit, so
// no PDF arrives and the version file stays as it was.
TEST(CopySubfolders, WalkPatternAt259And260Characters) {
    // The two lengths are 259 and 260, the last that is accepted and the first that is refused.
    for (const std::size_t length : {kMaxPath - 1, kMaxPath}) {
        SCOPED_TRACE(length);
        Machine m;
        // Ten characters. The module folder adds "D:\" and a closing backslash, four more, and the
        // rest is filled with p: 245 of them for a length of 259, since 3 + 245 + 1 + 10 = 259.
        const std::wstring walkSuffix = L"ZBC\\JP\\*.*";
        // A package folder long enough to put the walk pattern at length.
        const std::wstring moduleDir = L"D:\\" + std::wstring(length - walkSuffix.size() - 4, L'p') + L"\\";
        // Stops the test if the sum above is off, since the limit would then not be what is being
        // tested.
        ASSERT_EQ((moduleDir + walkSuffix).size(), length);
        m.sim.modulePath = moduleDir + L"Pagewell.exe";
        m.SetLocation(kJapan);
        // The search for this file uses ZBC\JP\G\*.pdf, 14 characters after the module folder.
        // With the folder at 249 characters that makes 263, so it is refused even in the run whose
        // walk pattern just fits.
        m.sim.AddFile(moduleDir + L"ZBC\\JP\\G\\g.pdf", "new g");
        m.sim.AddFile(moduleDir + L"ZBC\\JP\\Version.txt", "ZBC 2");
        m.sim.AddFile(kZbcVersion, "ZBC 1");
        m.Run();
        const bool walked = length < kMaxPath;
        // The folder G shows whether the walk took place: it is made when the subfolder is found,
        // before its own pattern turns out to be too long.
        EXPECT_EQ(m.sim.IsFolder(kZbcManual + L"G"), walked) << m.sim.LogText();
        EXPECT_FALSE(m.sim.Exists(kZbcManual + L"G\\g.pdf"));
        // The same in both runs, for different reasons: at 260 the walk never starts, at 259 the
        // one subfolder in it cannot be read.
        EXPECT_EQ(m.sim.Content(kZbcVersion), "ZBC 1");
        ExpectWritesInside(m.sim, kZbcManual, kZbcVersion);
    }
}

// A subfolder whose own pattern is past the path limit cannot be read: its
// PDFs never arrive, so a later subfolder's success must not let the
// version file through. One character less and it is read and copied.
TEST(CopySubfolders, UnreadableSubfolderKeepsTheVersionFile) {
    for (const std::size_t length : {kMaxPath - 1, kMaxPath}) {
        SCOPED_TRACE(length);
        Machine m;
        m.SetLocation(kEurope);
        // The length lies in the package's own path, so that the manual's
        // side stays short enough for its folders to be made.
        const std::wstring longName = L"AAAAAAAAAA";
        // The literal stands for all the fixed characters of the pattern, 16 in number, and the
        // long name adds 10. For a length of 259 that leaves 233 p: 3 + 233 + 1 for the module
        // folder, 5 for ZA\EU, and 17 for the long name with its backslashes and *.pdf.
        const std::wstring moduleDir =
            L"D:\\" +
            std::wstring(length - std::wstring(L"D:\\\\ZA\\EU\\\\*.pdf").size() - longName.size(), L'p') +
            L"\\";
        const std::wstring region = moduleDir + L"ZA\\EU";
        m.sim.modulePath = moduleDir + L"Pagewell.exe";
        ASSERT_EQ((region + L"\\" + longName + L"\\*.pdf").size(), length);
        m.sim.AddFile(region + L"\\" + longName + L"\\a.pdf", "new a");
        // Its pattern is nine characters shorter, 250 or 251, so B is readable in both runs.
        m.sim.AddFile(region + L"\\B\\b.pdf", "new b");
        m.sim.AddFile(region + L"\\Version.txt", "EU 2");
        m.sim.AddFile(kEuVersion, "EU 1");
        // The long name has to come first. In the other order the failure would be the last
        // result, and the test could not tell whether an earlier failure is remembered.
        m.sim.SetEnumerationOrder(region, {longName, L"B"});
        m.Run();
        const bool readable = length < kMaxPath;
        // B arrives in both runs, so an unreadable subfolder does not stop the walk; it just holds
        // the version file back.
        EXPECT_EQ(m.sim.Content(kEuManual + L"B\\b.pdf"), "new b") << m.sim.LogText();
        EXPECT_EQ(m.sim.Exists(kEuManual + longName + L"\\a.pdf"), readable);
        EXPECT_EQ(m.sim.Content(kEuVersion), readable ? "EU 2" : "EU 1");
        ExpectWritesInside(m.sim, kEuManual, kEuVersion);
    }
}

}  // namespace
}  // namespace pagewell::test

namespace pagewell::test {
namespace {

// The EU installation with the version file in C:\Documentation\, every
// user's to write: what may be planted beside the version file, and what
// a run then does and leaves.
TEST(VersionFileReplacement, PlantedNamesAndLeftovers) {
    const std::wstring folder = kDocumentation;
    const std::wstring elsewhere = L"C:\\Windows\\system.ini";
    // A number unlike those the run draws, whose upper half is 0x1A4, so this file can be taken
    // for a leftover but not for a name clash.
    const std::wstring leftover = folder + ScratchName(0x0000012300000456);
    struct Case {
        const char* name;
        // Runs after the installation is built and before the run, so the next number can still be
        // looked up without the run having drawn any.
        std::function<void(Machine&)> plant;
        const char* versionAfter;
        std::function<void(Machine&)> check;
    };
    // clang-format off
    const Case cases[] = {
        {"a folder at the first scratch name: another name drawn, the folder left", [&](Machine& m) {
             // The subfolder makes the planted folder non-empty and gives the check something to
             // look for: both must still be there.
             m.sim.AddFolder(folder + ScratchName(m.sim.PeekScratchNumber()) + L"\\inside");
         }, "EU 2", [&](Machine& m) {
             // The number is written out because the run has drawn on since and it can no longer
             // be looked up. It matches the first of the draws listed under "every draw taken":
             // 0x1A4 above and 1 * 0x9E3779B1 below. The second would be 2 * 0x9E3779B1, cut to 32
             // bits as 0x3C6EF362.
             const std::wstring planted = folder + ScratchName(0x000001A49E3779B1);
             EXPECT_TRUE(m.sim.IsFolder(planted + L"\\inside"));
         }},
        {"a hard link to a read-only file at the first scratch name: never opened, its file unchanged",
         [&](Machine& m) {
             m.sim.AddFile(elsewhere, "system", kAttrReadOnly | kAttrArchive);
             // Opening this name for writing would overwrite system.ini itself, since a hard link
             // is the file and not a pointer to it. The scratch file must therefore be made in a
             // way that fails when the name exists.
             m.sim.AddHardLink(folder + ScratchName(m.sim.PeekScratchNumber()), elsewhere);
         }, "EU 2", [&](Machine& m) {
             EXPECT_EQ(m.sim.Attributes(elsewhere), kAttrReadOnly | kAttrArchive);
             EXPECT_EQ(m.sim.Content(elsewhere), "system");
             EXPECT_EQ(m.sim.LinkCount(elsewhere), 2u);
         }},
        {"every draw taken: the old version file stays, nothing planted touched", [&](Machine& m) {
             // Every number the run draws, the staging folders' and the PDFs' included.
             for (int draw = 0; draw < 12; ++draw)
                 m.sim.AddFolder(folder + ScratchName((std::uint64_t{0x1A4} << 32) | ((draw + 1) * 0x9E3779B1u)));
         }, "EU 1", nullptr},
        {"a leftover of a cut run, read-only: removed", [&](Machine& m) {
             // Windows refuses to delete a read-only file in the classic way, so the clean-up has
             // to cope with the bit as well as recognise the name.
             m.sim.AddFile(leftover, "EU", kAttrReadOnly | kAttrArchive);
         }, "EU 2", [&](Machine& m) { EXPECT_FALSE(m.sim.Exists(leftover)); }},
        {"a hard link of the pattern to a read-only file: neither removed nor its attributes changed",
         [&](Machine& m) {
             m.sim.AddFile(elsewhere, "system", kAttrReadOnly | kAttrArchive);
             m.sim.AddHardLink(leftover, elsewhere);
         }, "EU 2", [&](Machine& m) {
             // The count of 2 shows that the name was not removed. Attributes belong to the file
             // and not to a name, so clearing the read-only bit in order to delete this link would
             // have changed system.ini too.
             EXPECT_EQ(m.sim.LinkCount(elsewhere), 2u);
             EXPECT_EQ(m.sim.Attributes(elsewhere), kAttrReadOnly | kAttrArchive);
             EXPECT_EQ(m.sim.Attributes(leftover), kAttrReadOnly | kAttrArchive);
         }},
        {"a symbolic link of the pattern: left as it is, and what it leads to", [&](Machine& m) {
             m.sim.AddFile(elsewhere, "system", kAttrReadOnly | kAttrArchive);
             m.sim.AddLink(leftover, elsewhere, pagewell::kReparseTagSymlink);
         }, "EU 2", [&](Machine& m) {
             // Neither end may change: the link itself stays, and its target keeps its attributes
             // and content.
             EXPECT_TRUE(m.sim.Exists(leftover));
             EXPECT_EQ(m.sim.Attributes(elsewhere), kAttrReadOnly | kAttrArchive);
             EXPECT_EQ(m.sim.Content(elsewhere), "system");
         }},
        {"a junction and a folder of the pattern: left as they are", [&](Machine& m) {
             m.sim.AddFolder(L"C:\\Windows\\System32");
             m.sim.AddLink(leftover, L"C:\\Windows\\System32");
             // A real folder whose name fits the pattern. Just ordinary files are cleaned up, so a
             // matching name is not reason enough.
             m.sim.AddFolder(folder + ScratchName(7));
         }, "EU 2", [&](Machine& m) {
             EXPECT_TRUE(m.sim.Exists(leftover));
             EXPECT_TRUE(m.sim.IsFolder(folder + ScratchName(7)));
         }},
        {"names the pattern's search also finds, not of the pattern: left as they are", [&](Machine& m) {
             // Three near misses: a character after the end of a proper name, a number that is too
             // short, and no number at all. The search is looser than the pattern, so each name it
             // finds has to be tested again before anything is deleted.
             m.sim.AddFile(leftover + L"x", "mine");
             m.sim.AddFile(folder + L"~pagewell-version-12.tmp", "mine too");
             m.sim.AddFile(folder + L"~pagewell-version.tmp", "and mine");
         }, "EU 2", [&](Machine& m) {
             EXPECT_EQ(m.sim.Content(leftover + L"x"), "mine");
             EXPECT_EQ(m.sim.Content(folder + L"~pagewell-version-12.tmp"), "mine too");
             EXPECT_EQ(m.sim.Content(folder + L"~pagewell-version.tmp"), "and mine");
         }},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        kEuropeAB.build(m);
        // The planting must follow the build, because a link or folder made beside the version
        // file needs that folder laid out, and it must come before the run, whose draws it
        // predicts.
        c.plant(m);
        m.Run();
        EXPECT_EQ(m.sim.Content(kEuVersion), c.versionAfter) << m.sim.LogText();
        EXPECT_EQ(m.sim.OpenHandles(), 0);
        // Only the program's own scratch files are ever written.
        for (const sim::WriteRecord& write : m.sim.Writes()) {
            if (!write.path.starts_with(folder + kScratchPrefix)) continue;
            // A write at a scratch name passes if it created the file or if nothing is left there
            // afterwards. A planted file that was opened and is still there fails. The leftover is
            // exempt, because one row expects the run to act on a file it did not create.
            EXPECT_TRUE(write.operation == L"NewFile" || m.sim.Exists(write.path) == false ||
                        write.path == leftover)
                << Narrow(write.operation) << " " << Narrow(write.path);
        }
        ExpectWritesInside(m.sim, kEuManual, kEuVersion);
        if (c.check) c.check(m);
    }
}

// The version file held open by another program: the rename with POSIX
// semantics replaces it under a holder that shares delete; one that does
// not keeps it for the few tries, and the old file stays whole. Where the
// rename is not offered (Wine 8), the classic one runs, read-only bit off
// around it.
TEST(VersionFileReplacement, HeldOpenOrReadOnly) {
    using sim::OtherOpen;
    struct Case {
        const char* name;
        // Empty when nothing else has the file open.
        std::optional<OtherOpen> holder;
        std::uint32_t installedWord;
        bool posix;
        const char* versionAfter;
        // The number of pauses between tries. Zero means either that the first try worked or that
        // the run gave up without trying again.
        std::size_t waits;
        std::uint32_t readOnlyClears;  // SetBasic calls on the installed file
    };
    // The first flag is read access and the last three are what the holder shares: read, then
    // write and delete. Sharing delete is what decides whether a rename with POSIX semantics can
    // replace the file under the holder.
    const OtherOpen readSharingAll{true, false, true, true, true};
    const OtherOpen readSharingRead{true, false, true, false, false};
    const OtherOpen attributesOnly{false, false, true, true, true};
    // Every try used up, with a pause after each but the last.
    const std::size_t allWaits = kRenameAttempts - 1;
    // clang-format off
    const Case cases[] = {
        {"read access sharing read, write and delete: replaced", readSharingAll, 0x20, true, "EU 2", 0, 0},
        {"read access sharing read only: refused, tried again, old file whole", readSharingRead, 0x20, true,
         "EU 1", allWaits, 0},
        {"attributes only, sharing everything: replaced", attributesOnly, 0x20, true, "EU 2", 0, 0},
        {"read-only, no holder: replaced without touching its bit", std::nullopt, 0x21, true, "EU 2", 0, 0},
        {"classic rename, read-only: its bit cleared for the rename", std::nullopt, 0x21, false, "EU 2", 0, 1},
        {"classic rename, held sharing delete: refused, tried again, old file whole, its bit never off",
         readSharingAll, 0x21, false, "EU 1", allWaits, 0},
        {"classic rename, attributes-only holder: refused, not seen as a holder, old file whole",
         attributesOnly, 0x20, false, "EU 1", 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        kEuropeAB.build(m);
        // Lays the installed file again over the one from the build, this time with the attribute
        // word of the row.
        m.sim.AddFile(kEuVersion, "EU 1", c.installedWord);
        m.sim.posixRenames = c.posix;
        if (c.holder) m.sim.Hold(kEuVersion, *c.holder);
        m.Run();
        EXPECT_EQ(m.sim.Content(kEuVersion), c.versionAfter) << m.sim.LogText();
        EXPECT_EQ(AttributeByte(m.sim.Attributes(kEuVersion)), AttributeByte(c.installedWord));
        // For zero waits this is an empty list. The attributes-only holder under the classic
        // rename also expects none: the rename is refused, but nobody is seen holding the file, so
        // there is nothing to wait for.
        EXPECT_EQ(m.sim.Waits(), std::vector<std::uint32_t>(c.waits, kRenameRetryDelayMs));
        EXPECT_TRUE(m.sim.Messages().empty());
        EXPECT_EQ(m.app.m_bCancel, 0);
        std::uint32_t clears = 0;
        // Counts attribute changes on the installed file itself. In the row held under the classic
        // rename the count must be 0, which means that the holder is noticed before the read-only
        // bit is taken off; otherwise a failed rename could leave the file writable.
        for (const sim::Call& call : m.sim.Calls()) {
            if (call.operation == L"SetBasic" && m.sim.SamePath(call.path, kEuVersion)) ++clears;
        }
        EXPECT_EQ(clears, c.readOnlyClears);
        const std::vector<std::wstring> left = m.sim.List(Unslashed(kDocumentation));
        EXPECT_TRUE(
            std::none_of(left.begin(), left.end(), [](const std::wstring& n) { return IsScratchName(n); }));
        // Derived from the expected content: wherever the old file stays, the trace must mention
        // another program, including the row in which no holder was seen. Where the file was
        // replaced, no such line may appear.
        const bool held = std::string(c.versionAfter) == "EU 1";
        const auto said = std::find_if(
            m.sim.TraceLines().begin(), m.sim.TraceLines().end(),
            [](const std::wstring& line) { return line.find(L"another program") != std::wstring::npos; });
        EXPECT_EQ(said != m.sim.TraceLines().end(), held);
        EXPECT_EQ(m.sim.OpenHandles(), 0);
    }
}

// One run at a time: a run started while another runs waits for it and
// then runs; a lock name squatted by a user, or one that cannot be made,
// neither stops nor stalls the run. Never a box for any of it.
TEST(InitInstance, OneRunAtATime) {
    using Holder = SimPlatform::RunLockHolder;
    // The lock is a matter of order and not of success: in all four rows the update must end with
    // "EU 2".
    struct Case {
        const char* name;
        Holder holder;
        bool failLock;
        const wchar_t* traced;  // nullptr: no line about the lock
        // False where the run goes on without the lock, because the name was taken or the lock
        // could not be made.
        bool heldDuringRun;
    };
    // clang-format off
    const Case cases[] = {
        {"alone: held, nothing said", Holder::Nobody, false, nullptr, true},
        {"another run: waited for, then held", Holder::OtherRun, false,
         L"waited for another run of the program to end", true},
        {"squatted by a user: not waited on", Holder::Squatter, false,
         L"the run lock's name is taken by something no administrator made: not waited on", false},
        {"cannot be made: the run goes on", Holder::Nobody, true,
         L"the run lock could not be made: running without it", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        kEuropeAB.build(m);
        m.sim.runLockHolder = c.holder;
        // The first call of a run is the one that takes the lock, as the check on the first
        // recorded call below confirms, so failing call 1 fails just the lock.
        if (c.failLock) m.sim.FailCall(1);
        // The other run completes the update while this one waits.
        bool waitedFirst = false;
        m.sim.whileWaitingForRun = [&] {
            // At most the lock call itself may have been recorded by now. Anything more would mean
            // that the run had looked at files before the other run was done with them.
            waitedFirst = m.sim.Calls().size() <= 1;
            m.sim.AddFile(kEuVersion, "EU 2");
        };
        // Whether the lock is held while the run writes, seen at its last line.
        bool heldAtEnd = false;
        // Called for each trace line and overwrites the flag each time, so the last line decides.
        // The line is handed back unchanged, which leaves the trace as the checks below expect it.
        m.sim.rewriteTrace = [&](const std::wstring& line) -> std::optional<std::wstring> {
            heldAtEnd = m.sim.HoldsRunLock();
            return line;
        };
        m.Run();
        EXPECT_EQ(heldAtEnd, c.heldDuringRun);
        // Holds in the failing row as well, where the call is recorded although it does not
        // succeed.
        EXPECT_EQ(m.sim.Calls().front().operation, L"LockRun");
        EXPECT_EQ(m.sim.Content(kEuVersion), "EU 2");
        EXPECT_TRUE(m.sim.Messages().empty());
        EXPECT_FALSE(m.sim.HoldsRunLock());  // let go at the end
        // True just for the other run. For a squatter the callback must not be reached at all,
        // which shows that the run did not wait on a name any user could hold for good.
        EXPECT_EQ(waitedFirst, c.holder == Holder::OtherRun);
        const auto& lines = m.sim.TraceLines();
        if (c.traced) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.traced), lines.end());
        } else {
            // For the run on its own, the lock must leave no mark in the trace.
            EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::wstring& l) {
                return l.find(L"run lock") != std::wstring::npos;
            }));
        }
    }
}

}  // namespace
}  // namespace pagewell::test
