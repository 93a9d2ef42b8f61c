// The trace: what a run decided, line by line, for support staff.
#include "Machine.h"
#include "copy/ReplaceFile.h"

namespace pagewell::test {
namespace {

// A JP machine with the English edition, and a package with three English
// PDFs and its Version.txt.
void JapanEnglish(Machine& m) {
    // The trace prints this value as "dwLocation = 4316", and the run turns it into region JP. A
    // case that calls SetLocation again afterwards, as the one with 1234 does, overrides it.
    m.SetLocation(kJapan);
    // Three files, so that trouble with the middle one, b.pdf, shows in the counts. When its copy
    // fails outright the run goes on to c.pdf and reports 2 of 3; when it stays locked the run
    // stops there and reports 1 of 2.
    for (const wchar_t* name : {L"a.pdf", L"b.pdf", L"c.pdf"})
        m.AddPayload(std::wstring(L"ZA\\JP\\EN\\") + name);
    // The text differs from the installed file's on purpose: the trace quotes "Guide 1.0 EN",
    // which shows that the edition is read from the installed file and not from this one.
    m.AddPayload(L"ZA\\JP\\EN\\Version.txt", "Guide 2.0 EN\r\n");
    // The EN in this line selects the route ZA\JP\EN. The trace quotes the line without its line
    // end. Adding the same path again replaces the text, which is how one case below gets an
    // installed file without an edition.
    m.sim.AddFile(kJpVersion, "Guide 1.0 EN\r\n");
}

// A whole trace of a run on the JapanEnglish machine: its first five lines,
// the location and the route taken, then the lines given.
std::vector<std::wstring> JpEnglishRun(const std::wstring& jp, std::initializer_list<std::wstring> rest) {
    // Usable only where the run reads edition EN from a version file it may quote, and so takes
    // the per-language route. Cases that end earlier or word one of these lines differently spell
    // out their whole trace. kPkg and jp end in a backslash, so names are appended to them
    // directly.
    std::vector<std::wstring> lines = {
        L"package folder " + kPkg + L", payload ZA", L"registry: dwLocation = 4316",
        L"region JP, manual folder " + jp + L", version file " + jp + L"version.txt",
        L"installed edition EN, from the line \"Guide 1.0 EN\" of " + jp + L"version.txt",
        L"route: per-language, edition EN, folder " + kPkg + L"ZA\\JP\\EN"};
    // Appended at the end because the comparison is by position: the lines about copying follow
    // the route line.
    lines.insert(lines.end(), rest);
    return lines;
}

// Each case prepares a fresh machine, runs the program once and compares the complete trace. A
// line added, dropped, reworded or moved in the program's trace therefore fails every case that
// reaches it, and the expected lines here have to change with it.
TEST(Trace, SaysWhatTheRunDecided) {
    // Short name for the expected lines. The setup lambdas capture nothing and use kJpManual
    // itself.
    const std::wstring& jp = machines::kJpManual;
    struct Case {
        const char* name;
        // Holds either JapanEnglish itself or a lambda, which mostly calls JapanEnglish first and
        // then changes one thing.
        std::function<void(Machine&)> setUp;
        std::vector<std::wstring> lines;  // the whole trace, in order
    };
    // clang-format off
    const Case cases[] = {
        {"clean update", JapanEnglish,
         JpEnglishRun(jp, {
          L"copied 3 of 3 PDFs from " + kPkg + L"ZA\\JP\\EN to " + jp,
          L"version file replaced: " + jp + L"version.txt from " + kPkg + L"ZA\\JP\\EN\\Version.txt"})},
        {"no registry key",
         [](Machine& m) { JapanEnglish(m); m.sim.RemoveKey(kLocationKey); },
         {L"package folder " + kPkg + L", payload ZA",
          L"registry: key HKLM\\SOFTWARE\\Quenda Corporation\\Shared Info not found",
          L"no route: no installed version file"}},
        {"dwLocation of no region",
         [](Machine& m) { JapanEnglish(m); m.SetLocation(1234); },
         {L"package folder " + kPkg + L", payload ZA",
          L"registry: dwLocation = 1234",
          L"registry: dwLocation names no region",
          L"no route: no installed version file"}},
        {"AP told from CN by subdwLocation",
         [](Machine& m) { m.SetLocation(kAsiaPacific); m.SetSubLocation(7); },
         {L"package folder " + kPkg + L", payload none (neither ZA nor ZBC beside the program)",
          L"registry: dwLocation = 2031",
          L"registry: subdwLocation = 7",
          L"region AP, manual folder " + kApManual + L", version file " + kApVersion,
          L"no route: no payload"}},
        {"no edition in the installed version file",
         [](Machine& m) { JapanEnglish(m); m.sim.AddFile(kJpVersion, "Guide 1.0\n"); },
         {L"package folder " + kPkg + L", payload ZA",
          L"registry: dwLocation = 4316",
          L"region JP, manual folder " + jp + L", version file " + jp + L"version.txt",
          L"installed edition: none, from the line \"Guide 1.0\" of " + jp + L"version.txt",
          L"no route: no installed edition"}},
        {"a failed copy keeps the version file",
         [](Machine& m) { JapanEnglish(m); m.sim.FailCopiesTo(kJpManual + L"b.pdf", kErrorAccessDenied); },
         JpEnglishRun(jp, {
          L"copy failed, error 5: " + kPkg + L"ZA\\JP\\EN\\b.pdf -> " + jp + L"b.pdf",
          L"copied 2 of 3 PDFs from " + kPkg + L"ZA\\JP\\EN to " + jp,
          L"version file not replaced: a PDF of the route was not copied"})},
        {"a locked file released at the second retry",
         [](Machine& m) { JapanEnglish(m); m.sim.AddFile(kJpManual + L"b.pdf"); m.sim.Lock(kJpManual + L"b.pdf", kRenameAttempts + 1); },
         JpEnglishRun(jp, {
          L"copy failed, error 32, held open by another program: " + jp + L"b.pdf; showing the warning box",
          L"warning box closed",
          L"retry 1 of 5: failed, error 32",
          L"retry 2 of 5: copied",
          L"copied 3 of 3 PDFs from " + kPkg + L"ZA\\JP\\EN to " + jp,
          L"version file replaced: " + jp + L"version.txt from " + kPkg + L"ZA\\JP\\EN\\Version.txt"})},
        {"a locked file that stays locked",
         [](Machine& m) { JapanEnglish(m); m.sim.AddFile(kJpManual + L"b.pdf"); m.sim.Lock(kJpManual + L"b.pdf"); },
         JpEnglishRun(jp, {
          L"copy failed, error 32, held open by another program: " + jp + L"b.pdf; showing the warning box",
          L"warning box closed",
          L"retry 1 of 5: failed, error 32", L"retry 2 of 5: failed, error 32",
          L"retry 3 of 5: failed, error 32", L"retry 4 of 5: failed, error 32",
          L"retry 5 of 5: failed, error 32",
          L"cancelled: " + jp + L"b.pdf stayed locked; no further file is copied",
          // File by file: the third is never tried.
          L"copied 1 of 2 PDFs from " + kPkg + L"ZA\\JP\\EN to " + jp + L" (cancelled)",
          L"version file not replaced: the update was cancelled"})},
        {"no Version.txt in the payload",
         [](Machine& m) { JapanEnglish(m); m.sim.Remove(kPkg + L"ZA\\JP\\EN\\Version.txt"); },
         JpEnglishRun(jp, {
          L"copied 3 of 3 PDFs from " + kPkg + L"ZA\\JP\\EN to " + jp,
          L"version file not replaced: no " + kPkg + L"ZA\\JP\\EN\\Version.txt"})},
        {"EU: an empty subfolder enumerated last",
         [](Machine& m) {
             m.SetLocation(kEurope);
             // The only PDF of the route, which gives "copied 1 of 1" for DE.
             m.AddPayload(L"ZA\\EU\\DE\\a.pdf");
             // Comes after DE and holds no PDF. The last folder's result decides about the version
             // file, so the successful copy from DE does not get it replaced.
             m.sim.AddFolder(kPkg + L"ZA\\EU\\FR");
             // Present so that a missing Version.txt cannot be the reason for keeping the
             // installed one.
             m.AddPayload(L"ZA\\EU\\Version.txt");
             // Names no edition, and none is needed: this route goes by subfolders, and its trace
             // has no line on an installed edition.
             m.sim.AddFile(kEuVersion, "EU 1");
             m.sim.AddFolder(kEuManual + L"DE");
             m.sim.AddFolder(kEuManual + L"FR");
         },
         {L"package folder " + kPkg + L", payload ZA",
          L"registry: dwLocation = 4309",
          L"region EU, manual folder " + kEuManual + L", version file " + kEuVersion,
          L"route: subfolders of " + kPkg + L"ZA\\EU",
          L"copied 1 of 1 PDFs from " + kPkg + L"ZA\\EU\\DE to " + kEuManual + L"DE\\",
          L"no PDF in " + kPkg + L"ZA\\EU\\FR",
          L"version file not replaced: the route's last folder copied nothing"}},
        {"an installed PDF that is a hard link, and a linked PDF in the payload",
         [](Machine& m) {
             JapanEnglish(m);
             m.sim.AddFile(L"C:\\Windows\\win.ini", "[fonts]");
             // a.pdf now shares its content with win.ini. It still counts as copied: a.pdf and
             // b.pdf make the 2 of 3.
             m.sim.AddHardLink(kJpManual + L"a.pdf", L"C:\\Windows\\win.ini");
             // The ordinary c.pdf has to go first so that the link can take its name.
             m.sim.Remove(kPkg + L"ZA\\JP\\EN\\c.pdf");
             // The link stays in the total but is not copied, hence 2 of 3, and that one gap is
             // enough to keep the old version file.
             m.sim.AddLink(kPkg + L"ZA\\JP\\EN\\c.pdf", L"C:\\Windows\\win.ini", pagewell::kReparseTagSymlink);
         },
         JpEnglishRun(jp, {
          // The installed hard link is replaced as a name; the payload's link is not read.
          L"copy not made: " + kPkg + L"ZA\\JP\\EN\\c.pdf is a link or has another name",
          L"copied 2 of 3 PDFs from " + kPkg + L"ZA\\JP\\EN to " + jp,
          L"version file not replaced: a PDF of the route was not copied"})},
        {"a region folder of the package that is a junction",
         [](Machine& m) {
             JapanEnglish(m);
             // The folder moves with its EN subfolder, so the PDFs still exist behind the link
             // made next. The run stops because of the link, not because files are missing, and no
             // "copied" line appears.
             m.sim.Move(kPkg + L"ZA\\JP", L"C:\\Users\\Other");
             m.sim.AddLink(kPkg + L"ZA\\JP", L"C:\\Users\\Other");
         },
         JpEnglishRun(jp, {
          L"version file not replaced: not read, a link: " + kPkg + L"ZA\\JP"})},
        {"names the *.pdf search finds by their 8.3 short names",
         [](Machine& m) {
             JapanEnglish(m);
             // Windows shortens the extension to three letters in an 8.3 name, as in GUIDE~1.PDF,
             // so the pattern *.pdf matches. The run has to check the long name as well.
             m.AddPayload(L"ZA\\JP\\EN\\Guide.pdfx");
             // Neither stray name counts: the result stays 3 of 3 and the version file is still
             // replaced.
             m.AddPayload(L"ZA\\JP\\EN\\Setup.pdf~");
         },
         JpEnglishRun(jp, {
          L"not a PDF, not copied: " + kPkg + L"ZA\\JP\\EN\\Guide.pdfx",
          L"not a PDF, not copied: " + kPkg + L"ZA\\JP\\EN\\Setup.pdf~",
          L"copied 3 of 3 PDFs from " + kPkg + L"ZA\\JP\\EN to " + jp,
          L"version file replaced: " + jp + L"version.txt from " + kPkg + L"ZA\\JP\\EN\\Version.txt"})},
        {"a manual folder below a junction",
         [](Machine& m) {
             JapanEnglish(m);
             m.sim.AddFolder(L"C:\\Windows\\System32");
             // The same text at the place the junction leads to, so that edition EN is still found
             // and the run gets as far as the refused write.
             m.sim.AddFile(L"C:\\Windows\\System32\\Quenda\\Manual\\version.txt", "Guide 1.0 EN\r\n");
             // Takes away the real folder, with the version file JapanEnglish put below it, to
             // free the name for the link.
             m.sim.Remove(L"C:\\Program Files\\Quenda");
             // The link is the parent of the manual folder, not the folder itself, so the run must
             // check the whole path to notice it.
             m.sim.AddLink(L"C:\\Program Files\\Quenda", L"C:\\Windows\\System32\\Quenda");
         },
         {L"package folder " + kPkg + L", payload ZA",
          L"registry: dwLocation = 4316",
          L"region JP, manual folder " + jp + L", version file " + jp + L"version.txt",
          // Read through the junction: the line may be any file's, so it is
          // not shown.
          L"installed edition EN, from the first line of " + jp +
              L"version.txt (not shown: the file or a folder on its way is a link)",
          L"route: per-language, edition EN, folder " + kPkg + L"ZA\\JP\\EN",
          L"no write into " + jp + L": a folder on its way is a link or cannot be read",
          L"version file not replaced: a PDF of the route was not copied"}},
        {"ZBC without the key, into a new manual folder",
         [](Machine& m) {
             // No location is set, so the registry key is not found. With a ZA payload that ends
             // in "no route"; ZBC has a manual folder of its own and goes on. The route folder
             // already ends in a backslash, so the expected paths below it carry two.
             m.AddPayload(L"ZBC\\Guide\\g.pdf");
             m.AddPayload(L"ZBC\\Version.txt");
         },
         {L"package folder " + kPkg + L", payload ZBC",
          L"registry: key HKLM\\SOFTWARE\\Quenda Corporation\\Shared Info not found",
          L"payload ZBC: manual folder " + kZbcManual + L", version file " + kZbcVersion,
          L"route: subfolders of " + kPkg + L"ZBC\\",
          L"manual folder " + kZbcManual + L" missing: creating it",
          L"copied 1 of 1 PDFs from " + kPkg + L"ZBC\\\\Guide to " + kZbcManual + L"Guide\\",
          L"version file replaced: " + kZbcManual + L"version.txt from " + kPkg + L"ZBC\\\\Version.txt"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Adds the case name to a failure message, since all cases share one assertion.
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that files, links and locks of one case cannot reach the
        // next.
        Machine m;
        c.setUp(m);
        m.Run();
        // A reference into m, valid until the end of this pass of the loop.
        const std::vector<std::wstring>& lines = m.sim.TraceLines();
        // EXPECT rather than ASSERT lets the remaining cases run after a mismatch. The lambda is
        // called only on failure and prints the actual trace one line at a time, ready to compare
        // with the table.
        EXPECT_EQ(lines, c.lines) << [&] {
            std::string text;
            for (const std::wstring& line : lines) text += Narrow(line) + "\n";
            return text;
        }();
    }
}

}  // namespace
}  // namespace pagewell::test
