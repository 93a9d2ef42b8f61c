// What the copy step tells whoever watches a run, such as the package
// check: each installed file it meant to write, and each payload folder it
// could not read. The trace tells people the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pagewell {

// What became of one file that the run meant to write.
enum class CopyOutcome : std::uint8_t {
    Copied,
    Failed,                // the error says why
    SourceLeadsElsewhere,  // the payload file is a link or has a second name: not read
    TargetLeadsElsewhere,  // the installed file is a link or has a second name: not written
    Cancelled,             // held open by another program through every retry
    // A program that carries a seal installs only the files it names, with
    // the size and SHA-256 it gives:
    NotSealed,      // the seal does not name the payload file: not copied
    SealMismatch,   // the bytes read differ from the seal's in size or content
    SealedMissing,  // the seal names the file for the route, the payload lacks it
    // The file matched, but another sealed file of its route is missing,
    // unreadable or changed: nothing of the route is installed.
    RouteRefused,
    ReservedName,  // the name is a device's (CON, NUL, COM1...): not copied
};

// One installed file (a PDF or the version file) the run meant to write.
struct CopyAttempt {
    std::wstring source;
    std::wstring target;
    CopyOutcome outcome = CopyOutcome::Failed;
    std::uint32_t error = 0;  // with Failed and Cancelled
    bool versionFile = false;
};

class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void Attempted(const CopyAttempt& attempt) = 0;
    // A payload folder of the route that was not read: missing, unreadable,
    // or a link, which is not followed.
    virtual void FolderNotRead(const std::wstring& folder, bool link) = 0;
};

// A payload folder a run reported not read, and whether it was a link.
struct UnreadFolder {
    std::wstring path;
    bool link = false;
};

// Everything a run reported, kept in order: what the package check models
// a run from, and what the sweeps and the tests hold a run to.
class RunRecorder : public RunObserver {
public:
    void Attempted(const CopyAttempt& attempt) override { attempts.push_back(attempt); }
    void FolderNotRead(const std::wstring& folder, bool link) override {
        foldersNotRead.push_back({folder, link});
    }

    std::vector<CopyAttempt> attempts;
    std::vector<UnreadFolder> foldersNotRead;
};

}  // namespace pagewell
