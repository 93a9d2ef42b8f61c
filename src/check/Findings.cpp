#include "check/Findings.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "app/PayloadLayout.h"
#include "check/CheckReport.h"
#include "check/PackagePlaces.h"
#include "discovery/ManualLanguage.h"
#include "platform/PlatformOps.h"
#include "platform/Text.h"

namespace pagewell::check {
namespace {

// --- Every kind of finding ---------------------------------------------------------

enum class Kind {
    CaseClash,
    HardLink,
    LinkNotFollowed,
    LinkOnRoute,
    LinkToVersionFile,
    LinkWhereNoRouteReads,
    TargetTooLong,
    SourceTooLong,
    CopyFails,
    VersionCopyFails,
    NoVersionFile,
    FolderTooLong,
    CopiesNothing,
    LastFolderEmpty,
    VersionNotReplaced,
    EditionNotRead,
    EditionOfAnotherRoute,
    NoRoute,
    NotAFolder,
    ContentNotChecked,
    PdfPassword,
    BrokenPdf,
    UnreadPdf,
    UnreadPassedOver,
    UnreadByAnyRun,
    EditionNotCovered,
    NoProgram,
    InvalidName,
    ReservedFolderName,
    ReservedFileName,
    ProgramInsidePayload,
    EmptyFolder,
    NotAPdf,
    NotAProgram,
    UnsealedProgram,
    UnreadableSeal,
    MissingSealedFile,
    ChangedSinceSealed,
    VersionFileNotSealed,
    PdfNotSealed,
};

struct KindRow {
    Kind kind;
    const char* code;
    Severity severity;
    // About the program beside the payload and its seal: a new release
    // replaces that program, so these say nothing of the package.
    bool ofTheProgram;
    // What the finding means for the computers, written after what it found;
    // {} stands for the one thing a kind's consequence names.
    const wchar_t* consequence;
};

// The consequences several kinds share.
constexpr const wchar_t* kNotUpdated = L": it is not updated, and the installed version file is not replaced";
constexpr const wchar_t* kNeverReplaced = L": the installed version file is never replaced";
constexpr const wchar_t* kNoManual = L": every computer that gets it gets a manual it cannot open";
constexpr const wchar_t* kNoRouteReads = L": no route reads it";
constexpr const wchar_t* kSealedRouteStays =
    L": the sealed program changes nothing of {} (no PDF of it is installed, and the installed version file "
    L"stays)";

constexpr Severity E = Severity::Error;
constexpr Severity N = Severity::Note;

// clang-format off
constexpr KindRow kKinds[] = {
    {Kind::CaseClash,             "case-clash",             E, false, L""},
    {Kind::HardLink,              "hard-link",              E, false, L": it is not copied, and the installed version file is not replaced"},
    {Kind::LinkNotFollowed,       "link-in-payload",        E, false, L": what it stands for is not copied, and the installed version file is not replaced"},
    {Kind::LinkOnRoute,           "link-in-payload",        E, false, L": the routes through it read nothing, and the installed version file is not replaced"},
    {Kind::LinkToVersionFile,     "link-in-payload",        E, false, L": the installed version file is never replaced from it"},
    {Kind::LinkWhereNoRouteReads, "link-in-payload",        N, false, L": never followed"},
    {Kind::TargetTooLong,         "target-too-long",        E, false, kNotUpdated},
    {Kind::SourceTooLong,         "source-too-long",        E, false, kNotUpdated},
    {Kind::CopyFails,             "copy-fails",             E, false, kNotUpdated},
    {Kind::VersionCopyFails,      "version-copy-fails",     E, false, L": the installed version file is not replaced"},
    {Kind::NoVersionFile,         "no-version-file",        E, false, kNeverReplaced},
    {Kind::FolderTooLong,         "folder-too-long",        E, false, L", so its PDFs are never read and the installed version file is not replaced"},
    {Kind::CopiesNothing,         "copies-nothing",         E, false, kNeverReplaced},
    {Kind::LastFolderEmpty,       "last-folder-empty",      E, false, kNeverReplaced},
    {Kind::VersionNotReplaced,    "version-not-replaced",   E, false, L"the installed version file is not replaced{}"},
    {Kind::EditionNotRead,        "edition-mismatch",       E, false, L": after this update the next one finds no edition and copies nothing"},
    {Kind::EditionOfAnotherRoute, "edition-mismatch",       E, false, L": after this update the next one takes the {} route"},
    {Kind::NoRoute,               "no-route",               E, false, L": the package updates no computer"},
    {Kind::NotAFolder,            "not-a-folder",           E, false, L": the program finds the payload and copies nothing"},
    {Kind::ContentNotChecked,     "content-not-checked",    E, false, L": check with a build that has qpdf, or give --layout-only to check the layout alone"},
    {Kind::PdfPassword,           "pdf-password",           E, false, kNoManual},
    {Kind::BrokenPdf,             "broken-pdf",             E, false, kNoManual},
    {Kind::UnreadPdf,             "unread-pdf",             E, false, kNoRouteReads},
    {Kind::UnreadPassedOver,      "unread-pdf",             E, false, L": the program reads only ZA"},
    {Kind::UnreadByAnyRun,        "unread-pdf",             E, false, L""},
    {Kind::EditionNotCovered,     "edition-not-covered",    N, false, L": computers with one of them installed are not updated"},
    {Kind::NoProgram,             "no-program",             N, false, L": the package does not ship the program that reads it"},
    {Kind::InvalidName,           "invalid-name",           E, false, L""},
    {Kind::ReservedFolderName,    "reserved-name",          E, false, L": no path opens it as a folder, and the program copies nothing from it"},
    {Kind::ReservedFileName,      "reserved-name",          E, false, L": no path opens it as a file, and the program does not install it"},
    {Kind::ProgramInsidePayload,  "program-inside-payload", E, false, L": started from here it would look for ZA or ZBC beside itself, inside the payload, and update nothing; it belongs beside {}"},
    {Kind::EmptyFolder,           "empty-folder",           N, false, L""},
    {Kind::NotAPdf,               "not-a-pdf",              N, false, L": never copied"},
    {Kind::NotAProgram,           "not-a-program",          E, true,  L": the package ships no program that runs"},
    {Kind::UnsealedProgram,       "unsealed-program",       N, true,  L": it installs whatever lies beside it when it runs (a release made with --package seals the payload into it)"},
    {Kind::UnreadableSeal,        "unreadable-seal",        E, true,  L": a seal that is there but unreadable is never taken for none, and the check cannot compare the payload with it"},
    {Kind::MissingSealedFile,     "missing-sealed-file",    E, true,  kSealedRouteStays},
    {Kind::ChangedSinceSealed,    "changed-since-sealed",   E, true,  kSealedRouteStays},
    {Kind::VersionFileNotSealed,  "not-sealed",             N, true,  L": the sealed program leaves it out, and the installed version file stays"},
    {Kind::PdfNotSealed,          "not-sealed",             N, true,  L": the sealed program leaves it out"},
};
// clang-format on

}  // namespace

bool IsFindingOfTheProgram(const std::string& code) {
    return std::any_of(std::begin(kKinds), std::end(kKinds),
                       [&](const KindRow& row) { return row.ofTheProgram && row.code == code; });
}

namespace {

const KindRow& RowOf(Kind kind) {
    const auto row = std::find_if(std::begin(kKinds), std::end(kKinds),
                                  [&](const KindRow& candidate) { return candidate.kind == kind; });
    if (row == std::end(kKinds)) throw std::logic_error("a finding of no kind in the table");
    return *row;
}

// A finding of kind at path: what was found, then its consequence, with
// named put in for the {} the consequence holds.
Finding Said(Kind kind, std::wstring path, const std::wstring& found, const std::wstring& named = {}) {
    const KindRow& row = RowOf(kind);
    std::wstring consequence = row.consequence;
    if (const std::size_t at = consequence.find(L"{}"); at != std::wstring::npos)
        consequence.replace(at, 2, named);
    return {row.severity, row.code, std::move(path), found + consequence};
}

// --- What the runs did, together -------------------------------------------------------

struct RunsTogether {
    std::set<std::wstring> read;              // package files some run copied or tried to
    std::set<std::wstring> turnedDown;        // PDFs a sealed run read but did not install
    std::map<std::wstring, bool> notSealed;   // files a sealed run left out -> is a version file
    std::set<std::wstring> usedVersionFiles;  // the routes' own version files
    std::set<std::wstring> notFollowed;       // links and files of two names some run met and did not read
};

RunsTogether Together(const std::vector<RunRecord>& runs) {
    RunsTogether together;
    for (const RunRecord& run : runs) {
        if (run.routeHasVersion) together.usedVersionFiles.insert(run.routeVersion);
        together.notFollowed.insert(run.notFollowed.begin(), run.notFollowed.end());
        for (const RecordedCopy& copy : run.copies) {
            const CopyAttempt& attempt = copy.attempt;
            if (MetALink(attempt.outcome)) continue;
            if (attempt.outcome == CopyOutcome::NotSealed) {
                if (!attempt.versionFile) together.read.insert(copy.from);
                together.notSealed[copy.from] = attempt.versionFile;
            } else if (attempt.outcome == CopyOutcome::SealMismatch ||
                       attempt.outcome == CopyOutcome::RouteRefused) {
                // The sealed run read these and left them out: their folder
                // is read, and a turned-down PDF's content is still the
                // maker's to hear of.
                if (!attempt.versionFile) {
                    together.read.insert(copy.from);
                    together.turnedDown.insert(copy.from);
                }
            } else if (!LeftOut(attempt.outcome) && !attempt.versionFile) {
                together.read.insert(copy.from);
            }
        }
    }
    return together;
}

// Why no route reads a PDF of the package.
struct Unread {
    std::wstring where;  // the finding's path
    Kind kind = Kind::UnreadPdf;
    std::wstring what;
};

// The PDFs of the package on the computers that no run read, parted: those
// of a folder the sealed program passes over are said by the seal's
// findings, the others by why no route reads them.
struct PdfsNotRead {
    std::vector<const PackageEntry*> unread;
    std::vector<const PackageEntry*> passedOver;
};

// --- The findings ---------------------------------------------------------------------

class FindingWriter {
public:
    FindingWriter(const CheckRecords& records, const ContentCheck& checkContent)
        : m_records(records),
          m_package(records.package),
          m_laidOut(records.laidOut),
          m_seal(records.seal),
          m_together(Together(records.runs)),
          m_checkContent(checkContent) {
        for (const auto& [path, takenFor] : m_laidOut.clashes) m_clashed.insert(path);
    }

    std::vector<Finding> Write();

private:
    // What the seal, the layout and the runs show.
    void SayProgram();
    void SayClashes();
    void SayRun(const RunRecord& run);
    void SayNotFollowed(const RunRecord& run, const std::wstring& onComputers);
    void SayCopies(const RunRecord& run, const std::wstring& onComputers);
    void SayFailedCopy(const RecordedCopy& copy, const std::wstring& onComputers);
    void SayRouteOutcome(const RunRecord& run, const std::wstring& onComputers);
    void SayEditionReadBack(const RunRecord& run);
    void SayContent();
    // What no run uses; saidOfRuns: the paths of the errors said so far,
    // whose trouble is not said again.
    void SayUnread(const std::set<std::wstring>& saidOfRuns, const std::vector<const PackageEntry*>& unread);
    PdfsNotRead PdfsNoRunRead() const;
    bool PassedOverByTheSeal(const PackageEntry& pdf, const std::vector<std::wstring>& parts) const;
    std::map<std::wstring, bool> NotSealed(const std::vector<const PackageEntry*>& passedOver) const;
    Unread WhyUnread(const std::vector<std::wstring>& parts, const std::set<std::wstring>& saidOfRuns) const;
    void SayLinks();
    void SayMissingEditions();
    void SayNames(const std::set<std::wstring>& saidOfRuns);
    std::wstring SealedRoutes(const std::wstring& path) const;
    void SaySeal(const std::vector<const PackageEntry*>& passedOver);

    void Add(Finding finding) { m_findings.push_back(std::move(finding)); }

    const CheckRecords& m_records;
    const Package& m_package;
    const LaidOutPackage& m_laidOut;
    const PackageSeal& m_seal;
    const RunsTogether m_together;
    const ContentCheck& m_checkContent;
    std::set<std::wstring> m_clashed;  // entries the modeled file system cannot hold beside another
    std::vector<Finding> m_findings;
};

void FindingWriter::SayProgram() {
    if (!m_seal.program) return;
    const std::wstring& path = m_seal.program->path;
    const std::wstring reason = FromUtf8(m_seal.reason);
    switch (m_seal.state) {
        case ProgramState::NotAProgram:
            return Add(Said(Kind::NotAProgram, path, L"not a Windows program (" + reason + L")"));
        case ProgramState::Unsealed:
            return Add(Said(Kind::UnsealedProgram, path, L"carries no seal"));
        case ProgramState::Unreadable:
            return Add(Said(Kind::UnreadableSeal, path, L"its seal cannot be read (" + reason + L")"));
        case ProgramState::None:
        case ProgramState::Sealed:
            return;
    }
}

void FindingWriter::SayClashes() {
    for (const auto& [path, takenFor] : m_laidOut.clashes)
        Add(Said(Kind::CaseClash, path,
                 L"Windows takes this name for " + takenFor + L", which the package also holds"));
}

// What a link of the package is, wherever it is said.
constexpr const wchar_t* kLinkNotFollowed = L"a junction or symbolic link, which the program does not follow";

// The links of the package that this run met and did not follow.
void FindingWriter::SayNotFollowed(const RunRecord& run, const std::wstring& onComputers) {
    for (const PackageEntry& entry : m_package.entries) {
        if (!run.notFollowed.count(entry.path)) continue;
        if (!entry.link) {
            Add(Said(
                Kind::HardLink, entry.path,
                L"a file with a second name (a hard link), which the program does not read" + onComputers));
        } else {
            Add(Said(Kind::LinkNotFollowed, entry.path, kLinkNotFollowed + onComputers));
        }
    }
}

// Why a PDF's copy failed on this computer.
void FindingWriter::SayFailedCopy(const RecordedCopy& copy, const std::wstring& onComputers) {
    const CopyAttempt& attempt = copy.attempt;
    const std::wstring targetFolder = attempt.target.substr(0, attempt.target.rfind(L'\\'));
    switch (copy.tooLong) {
        case TooLong::Target:
            return Add(Said(Kind::TargetTooLong, copy.from,
                            L"its target " + attempt.target + L" has " +
                                std::to_wstring(attempt.target.size()) + L" characters" + onComputers +
                                L"; Windows refuses paths of 260 or more"));
        case TooLong::TargetFolder:
            return Add(Said(Kind::TargetTooLong, copy.from,
                            L"its target folder " + targetFolder + L" has " +
                                std::to_wstring(targetFolder.size()) + L" characters" + onComputers +
                                L"; Windows cannot make a folder of 248 or more"));
        case TooLong::Source:
            return Add(Said(Kind::SourceTooLong, copy.from,
                            L"unpacked to " + m_records.moduleDir + L", its path has " +
                                std::to_wstring(attempt.source.size()) +
                                L" characters; Windows refuses paths of 260 or more"));
        case TooLong::No:
            return Add(Said(Kind::CopyFails, copy.from,
                            L"the copy to " + attempt.target + L" fails with error " +
                                std::to_wstring(attempt.error) + onComputers));
    }
}

// The copies that failed. Links are said by SayNotFollowed, what the seal
// or a device's name leaves out by the seal's and the names' findings.
void FindingWriter::SayCopies(const RunRecord& run, const std::wstring& onComputers) {
    for (const RecordedCopy& copy : run.copies) {
        const CopyAttempt& attempt = copy.attempt;
        if (MetALink(attempt.outcome) || LeftOut(attempt.outcome) || attempt.outcome == CopyOutcome::Copied)
            continue;
        if (attempt.versionFile) {
            Add(Said(Kind::VersionCopyFails, copy.from,
                     L"copying it to " + attempt.target + L" fails with error " +
                         std::to_wstring(attempt.error) + onComputers));
        } else {
            SayFailedCopy(copy, onComputers);
        }
    }
}

// The route kept the installed version file although every PDF it tried
// made it: why.
void FindingWriter::SayRouteOutcome(const RunRecord& run, const std::wstring& onComputers) {
    if (!run.routeHasVersion && !run.plan.copies.empty()) {
        Add(Said(Kind::NoVersionFile, run.routeFolder,
                 std::wstring(L"its PDFs are copied but it holds no ") + kPayloadVersionName));
    }
    // A folder whose search pattern would be past the path limit is never
    // read, each such folder named.
    bool tooLong = false;
    for (const FolderNotRead& folder : run.foldersNotRead) {
        const std::size_t pattern = folder.path.size() + kPdfSearch.size();
        if (!PastPathLimit(pattern)) continue;
        tooLong = true;
        Add(Said(Kind::FolderTooLong, folder.relative,
                 L"unpacked to " + m_records.moduleDir + L", the route's search pattern here has " +
                     std::to_wstring(pattern) + L" characters; Windows refuses 260 or more"));
    }
    if (tooLong) return;
    if (run.plan.copies.empty()) {
        Add(Said(Kind::CopiesNothing, run.routeFolder, L"the route" + onComputers + L" copies no PDF"));
        return;
    }
    if (!run.routeHasVersion) return;  // said as no-version-file
    if (!run.lastPdfFolder.empty()) {
        Add(Said(Kind::LastFolderEmpty, run.lastPdfFolder,
                 L"the route" + onComputers + L" enumerates this folder last and finds no PDF in it"));
    } else {
        Add(Said(Kind::VersionNotReplaced, run.routeFolder, L"", onComputers));
    }
}

// The edition the next update will find in the version file this run
// leaves.
void FindingWriter::SayEditionReadBack(const RunRecord& run) {
    if (!run.editionReadBack) return;
    const std::wstring& read = *run.editionReadBack;
    const std::wstring& edition = run.kind.edition;
    if (read == edition) return;
    const std::wstring found = L"the program reads its first line as " +
                               (read.empty() ? std::wstring(L"no edition") : L"edition " + read) + L", not " +
                               edition;
    if (read.empty()) return Add(Said(Kind::EditionNotRead, run.routeVersion, found));
    Add(Said(Kind::EditionOfAnotherRoute, run.routeVersion, found,
             RouteFolder(L"", m_laidOut.payloadName, run.kind.region, read)));
}

void FindingWriter::SayRun(const RunRecord& run) {
    const std::wstring onComputers = L" on " + Label(run.kind) + L" computers";
    SayNotFollowed(run, onComputers);
    SayCopies(run, onComputers);
    // A route the seal turned down, or a seal that cannot be read, is said
    // by the seal's findings, which name the files.
    if (!run.plan.versionFile && !run.end.versionTried && run.notFollowed.empty() && !run.end.pdfFailed &&
        !run.end.sealTurnedDown && m_seal.state != ProgramState::Unreadable)
        SayRouteOutcome(run, onComputers);
    SayEditionReadBack(run);
}

// Every PDF some run copies, or a sealed run read and turned down, opened
// as a document once.
void FindingWriter::SayContent() {
    std::set<std::wstring> copied(m_together.turnedDown);
    for (const RunRecord& run : m_records.runs) {
        for (const PlannedCopy& copy : run.plan.copies) copied.insert(copy.from);
    }
    if (copied.empty() || m_records.options.layoutOnly) return;
    if (!m_records.options.pdfLibrary) {
        Add(Said(Kind::ContentNotChecked, m_laidOut.payloadName,
                 L"this build has no PDF library, so the " + std::to_wstring(copied.size()) +
                     (copied.size() == 1 ? L" PDF" : L" PDFs") +
                     L" the computers get are not opened as documents"));
        return;
    }
    std::map<std::wstring, const PackageEntry*> byPath;
    for (const PackageEntry& entry : m_package.entries) {
        if (copied.count(entry.path)) byPath[entry.path] = &entry;
    }
    std::vector<const PackageEntry*> pdfs;
    for (const std::wstring& from : copied) {
        const auto entry = byPath.find(from);
        if (entry == byPath.end()) throw std::logic_error("a planned copy from no file of the package");
        pdfs.push_back(entry->second);
    }
    const std::vector<std::optional<PdfVerdict>> verdicts = m_checkContent(pdfs);
    for (std::size_t i = 0; i < pdfs.size(); ++i) {
        const std::optional<PdfVerdict>& verdict = verdicts[i];
        if (!verdict) continue;
        const std::wstring reason = L"qpdf: " + FromUtf8(verdict->reason);
        if (verdict->problem == PdfProblem::NeedsPassword) {
            Add(Said(Kind::PdfPassword, pdfs[i]->path, L"it opens only with a password (" + reason + L")"));
        } else {
            const std::wstring what = verdict->what.empty() ? L"" : L": " + FromUtf8(verdict->what);
            Add(Said(Kind::BrokenPdf, pdfs[i]->path, L"not a sound PDF" + what + L" (" + reason + L")"));
        }
    }
}

// Why no route reads a PDF of the package, by its place in the layout: the
// folder or file the finding names, and the reason. Nothing where the
// program does not look, or where another finding says why.
Unread FindingWriter::WhyUnread(const std::vector<std::wstring>& parts,
                                const std::set<std::wstring>& saidOfRuns) const {
    const std::vector<std::wstring> folder(parts.begin(), parts.end() - 1);
    const LayoutPlace place = PlaceOf(folder, m_laidOut.payload);
    const std::wstring where = Join(parts, place.names);
    switch (place.part) {
        case LayoutPart::Outside:
            return {};  // beside the payload, like the program itself
        case LayoutPart::PassedOver:
            return {where, Kind::UnreadPassedOver, L"a ZBC folder beside ZA"};
        case LayoutPart::Payload:
        case LayoutPart::Region:
            return {Join(parts, parts.size()), Kind::UnreadPdf, L"a loose file in " + where};
        case LayoutPart::UnknownRegion:
            return {where, Kind::UnreadPdf, L"an unknown region folder"};
        case LayoutPart::UnknownEdition:
            return {where, Kind::UnreadPdf, L"an unknown edition folder"};
        case LayoutPart::BelowPdfFolder:
            return {where, Kind::UnreadPdf,
                    std::wstring(L"a folder nested below ") +
                        (place.subfolderRoute ? L"a subfolder" : L"an edition")};
        case LayoutPart::PdfFolder:
            if (saidOfRuns.count(where)) return {};  // its folder cannot be read, as said there
            return {where, Kind::UnreadByAnyRun, L"a folder that no run on the modeled computers reads"};
    }
    return {};
}

// The PDFs of the package on the computers that no run read, nor met as
// a link, nor could lay out beside another.
PdfsNotRead FindingWriter::PdfsNoRunRead() const {
    PdfsNotRead pdfs;
    for (const PackageEntry& entry : m_package.entries) {
        const std::vector<std::wstring> parts = Split(entry.path);
        if (entry.folder || !IsPdfName(parts.back()) || m_together.read.count(entry.path) ||
            m_clashed.count(entry.path) || m_together.notFollowed.count(entry.path))
            continue;
        if (IsInvalidName(parts.back()) || UnderReservedName(parts, false)) continue;
        (PassedOverByTheSeal(entry, parts) ? pdfs.passedOver : pdfs.unread).push_back(&entry);
    }
    return pdfs;
}

// A folder of a route whose files the seal does not name is passed over by
// the sealed program: its PDFs are said as files the seal leaves out.
bool FindingWriter::PassedOverByTheSeal(const PackageEntry& pdf,
                                        const std::vector<std::wstring>& parts) const {
    return m_seal.seal && !m_seal.seal->Find(pdf.path) &&
           PlaceOf(std::vector<std::wstring>(parts.begin(), parts.end() - 1), m_laidOut.payload).part ==
               LayoutPart::PdfFolder;
}

// What the runs left out for the seal, and the PDFs of the folders it
// passes over: each path, and whether it is a version file.
std::map<std::wstring, bool> FindingWriter::NotSealed(
    const std::vector<const PackageEntry*>& passedOver) const {
    std::map<std::wstring, bool> notSealed = m_together.notSealed;
    for (const PackageEntry* pdf : passedOver) notSealed.emplace(pdf->path, false);
    return notSealed;
}

void FindingWriter::SayUnread(const std::set<std::wstring>& saidOfRuns,
                              const std::vector<const PackageEntry*>& unread) {
    if (m_seal.state == ProgramState::Unreadable) return;  // the program reads nothing, as said there
    struct Place {
        Kind kind;
        std::wstring what;
        int pdfs = 0;
    };
    std::map<std::wstring, Place> places;
    for (const PackageEntry* pdf : unread) {
        const Unread why = WhyUnread(Split(pdf->path), saidOfRuns);
        if (why.where.empty()) continue;
        Place& place = places[why.where];
        place.kind = why.kind;
        place.what = why.what;
        ++place.pdfs;
    }
    for (const auto& [where, place] : places) {
        Add(Said(
            place.kind, where,
            std::to_wstring(place.pdfs) + (place.pdfs == 1 ? L" PDF" : L" PDFs") + L" in " + place.what));
    }
}

// The links that no run refused: a payload or region folder through which
// no modeled computer's route could begin (the program reads nothing
// through it), and those in places no route reads.
void FindingWriter::SayLinks() {
    for (const PackageEntry& entry : m_package.entries) {
        if (!entry.link || m_together.notFollowed.count(entry.path) || m_clashed.count(entry.path)) continue;
        const std::vector<std::wstring> parts = Split(entry.path);
        if (!OnTheComputers(parts, entry.folder)) continue;
        const LayoutPlace place = PlaceOf(parts, m_laidOut.payload);
        // Beside the payload nothing is read, as by the program itself.
        if (place.part == LayoutPart::Outside) continue;
        if (place.part == LayoutPart::Payload || (place.part == LayoutPart::Region && entry.folder)) {
            Add(Said(Kind::LinkOnRoute, entry.path, kLinkNotFollowed));
        } else if (m_together.usedVersionFiles.count(entry.path)) {
            Add(Said(Kind::LinkToVersionFile, entry.path, kLinkNotFollowed));
        } else {
            Add(Said(Kind::LinkWhereNoRouteReads, entry.path,
                     L"a junction or symbolic link where no route reads"));
        }
    }
}

// Editions of each per-language region that the package lacks.
void FindingWriter::SayMissingEditions() {
    for (const RegionValues& values : RegionRegistryValues()) {
        std::wstring regionPath;
        std::set<std::wstring> held;
        for (const PackageEntry& entry : m_package.entries) {
            if (!entry.folder) continue;
            const std::vector<std::wstring> names = Split(entry.path);
            const LayoutPlace place = PlaceOf(names, m_laidOut.payload);
            if (place.subfolderRoute || !EqualsNoCase(place.region, values.code)) continue;
            // A linked region's editions are not known here.
            if (place.part == LayoutPart::Region && !entry.link) regionPath = entry.path;
            if (place.part == LayoutPart::PdfFolder) held.insert(EditionNamed(names.back()));
        }
        if (regionPath.empty()) continue;
        std::wstring missing;
        for (const wchar_t* code : kLanguageCodes) {
            if (!held.count(code)) missing += (missing.empty() ? L"" : L", ") + std::wstring(code);
        }
        if (!missing.empty())
            Add(Said(Kind::EditionNotCovered, regionPath, L"no folder for the editions " + missing));
    }
}

// The program's place, and each entry's name and what no route makes of it.
void FindingWriter::SayNames(const std::set<std::wstring>& saidOfRuns) {
    SayMissingEditions();
    if (!ProgramBeside(m_package)) {
        Add(Said(Kind::NoProgram, kProgramName,
                 L"no " + std::wstring(kProgramName) + L" beside " + m_laidOut.payloadName));
    }
    std::set<std::wstring> parents;
    for (const PackageEntry& entry : m_package.entries) {
        const std::size_t slash = entry.path.rfind(L'\\');
        if (slash != std::wstring::npos) parents.insert(entry.path.substr(0, slash));
    }
    for (const PackageEntry& entry : m_package.entries) {
        const std::vector<std::wstring> parts = Split(entry.path);
        if (IsInvalidName(parts.back())) {
            Add(Said(Kind::InvalidName, entry.path, L"Windows cannot hold a file or folder of this name"));
            continue;
        }
        if (UnderReservedName(parts, entry.folder)) {
            const std::vector<std::wstring> parent(parts.begin(), parts.end() - 1);
            if (UnderReservedName(parent, true)) continue;  // said of the folder
            Add(Said(entry.folder ? Kind::ReservedFolderName : Kind::ReservedFileName, entry.path,
                     L"Windows keeps this name for a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, "
                     L"with any extension)"));
            continue;
        }
        const LayoutPart part = PlaceOf(parts, m_laidOut.payload).part;
        // In the payload, or in a ZBC beside ZA.
        if (!entry.folder && part != LayoutPart::Outside && EqualsNoCase(parts.back(), kProgramName)) {
            Add(Said(Kind::ProgramInsidePayload, entry.path, L"the program inside the payload",
                     m_laidOut.payloadName));
            continue;
        }
        if (part == LayoutPart::Outside || entry.link) continue;
        if (entry.folder) {
            // A folder whose trouble a run's finding says is not said empty.
            if (!parents.count(entry.path) && !saidOfRuns.count(entry.path))
                Add(Said(Kind::EmptyFolder, entry.path, L"an empty folder"));
        } else if (!IsPdfName(parts.back()) && !m_together.usedVersionFiles.count(entry.path) &&
                   !m_together.read.count(entry.path)) {
            // Said from what the runs did: the *.pdf search also finds such
            // a name by its short name, and the runs left it.
            Add(Said(Kind::NotAPdf, entry.path, L"not a PDF"));
        }
    }
}

// The routes a sealed file belongs to, for a message: those whose plan
// installs it, and those whose folder holds it (a missing file is in no
// plan), by the modeled computers they run on.
std::wstring FindingWriter::SealedRoutes(const std::wstring& path) const {
    const std::wstring folded = FoldName(path);
    std::vector<std::wstring> labels;
    for (const RunRecord& run : m_records.runs) {
        const MachinePlan& plan = run.plan;
        bool reads = plan.versionFile && FoldName(plan.versionFile->from) == folded;
        for (const PlannedCopy& copy : plan.copies) reads = reads || FoldName(copy.from) == folded;
        const std::wstring folder =
            FoldName(RouteFolder(L"", m_laidOut.payloadName, plan.region, plan.edition)) + L"\\";
        reads = reads || folded.starts_with(folder);
        if (reads) labels.push_back(Label(run.kind));
    }
    if (labels.empty()) return L"the route that reads it";
    std::wstring joined;
    for (std::size_t i = 0; i < labels.size(); ++i)
        joined += (i == 0 ? L"" : i + 1 == labels.size() ? L" and " : L", ") + labels[i];
    return (labels.size() == 1 ? L"its route on " : L"its routes on ") + joined + L" computers";
}

void FindingWriter::SaySeal(const std::vector<const PackageEntry*>& passedOver) {
    if (!m_seal.seal) return;
    for (const SealedFile& sealed : m_seal.files) {
        if (sealed.matches) continue;
        const std::wstring routes = SealedRoutes(sealed.sealed.path);
        if (!sealed.file) {
            Add(Said(Kind::MissingSealedFile, sealed.sealed.path,
                     L"sealed, but no such file is in the package", routes));
            continue;
        }
        const std::wstring what = sealed.file->size != sealed.sealed.size
                                      ? std::to_wstring(sealed.file->size) + L" bytes, sealed with " +
                                            std::to_wstring(sealed.sealed.size)
                                      : std::wstring(L"its SHA-256 is not the sealed one");
        Add(Said(Kind::ChangedSinceSealed, sealed.file->path, L"changed since it was sealed (" + what + L")",
                 routes));
    }
    for (const auto& [from, versionFile] : NotSealed(passedOver)) {
        Add(versionFile ? Said(Kind::VersionFileNotSealed, from, L"a version file the seal does not name")
                        : Said(Kind::PdfNotSealed, from, L"a PDF the seal does not name"));
    }
}

// One finding of each code and path: the first made, so that of several
// computers that meet one the first kind says it.
void KeepFirstOfEach(std::vector<Finding>& findings) {
    std::set<std::pair<std::string, std::wstring>> said;
    std::erase_if(findings, [&](const Finding& finding) {
        return !said.insert({finding.code, finding.path}).second;
    });
}

std::set<std::wstring> ErrorPaths(const std::vector<Finding>& findings) {
    std::set<std::wstring> paths;
    for (const Finding& finding : findings) {
        if (finding.severity == Severity::Error) paths.insert(finding.path);
    }
    return paths;
}

std::vector<Finding> FindingWriter::Write() {
    SayProgram();
    SayClashes();
    // Without a payload folder the program copies nothing, and no more is
    // said, in the order found.
    if (m_laidOut.payload.empty() || m_laidOut.payloadIsFile) {
        if (m_laidOut.payloadIsFile)
            Add(Said(Kind::NotAFolder, m_laidOut.payloadName, L"a file, not a folder"));
        KeepFirstOfEach(m_findings);
        return std::move(m_findings);
    }
    for (const RunRecord& run : m_records.runs) SayRun(run);
    if (m_records.runs.empty())
        Add(Said(Kind::NoRoute, m_laidOut.payloadName, L"no region folder that a route reads"));
    SayContent();
    KeepFirstOfEach(m_findings);

    const std::set<std::wstring> saidOfRuns = ErrorPaths(m_findings);
    const PdfsNotRead notRead = PdfsNoRunRead();
    SayUnread(saidOfRuns, notRead.unread);
    SayLinks();
    SayNames(saidOfRuns);
    SaySeal(notRead.passedOver);
    KeepFirstOfEach(m_findings);
    // Errors first, then notes, each by path.
    std::stable_sort(m_findings.begin(), m_findings.end(), [](const Finding& a, const Finding& b) {
        return a.severity != b.severity ? a.severity == Severity::Error : a.path < b.path;
    });
    return std::move(m_findings);
}

}  // namespace

std::vector<Finding> WriteFindings(const CheckRecords& records, const ContentCheck& checkContent) {
    return FindingWriter(records, checkContent).Write();
}

}  // namespace pagewell::check
