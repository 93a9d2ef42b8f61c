// What the copy step tells whoever watches a run, such as the package
// check: each installed file it meant to write, and each payload folder it
// could not read. The trace tells people the same.
#pragma once

#include <cstdint>
#include <string>

namespace pagewell {

// What became of one file that the run meant to write.
enum class CopyOutcome : std::uint8_t {
    Copied,
    Failed,                // the error says why
    SourceLeadsElsewhere,  // the payload file is a link or has a second name: not read
    TargetLeadsElsewhere,  // the installed file is a link or has a second name: not written
    Cancelled,             // held open by another program through every retry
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

}  // namespace pagewell
