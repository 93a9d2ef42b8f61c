// The program beside the payload and its seal, read from disk as Windows
// would find it, and each sealed file against the package's file: what the
// modeled computers' program carries follows from it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/Seal.h"
#include "check/PackageDisk.h"

namespace pagewell::check {

enum class ProgramState {
    None,         // no program beside the payload, or a link there, which nothing reads
    NotAProgram,  // no Windows program
    Unsealed,
    Unreadable,  // a seal that is there but cannot be read: the program installs nothing
    Sealed,
};

struct SealedFile {
    SealEntry sealed;
    const PackageEntry* file = nullptr;  // nullptr: no such file in the package
    bool matches = false;
};

struct PackageSeal {
    ProgramState state = ProgramState::None;
    const PackageEntry* program = nullptr;  // with every state but None
    std::string reason;                     // NotAProgram, Unreadable: why, in a few words
    std::optional<Seal> seal;               // Sealed
    std::vector<SealedFile> files;          // Sealed: each file the seal names
    std::optional<std::string> modeled;     // the seal the computers' program carries; none: no seal
};

// Throws PackageReadError when the program or a sealed file cannot be read;
// workers: files hashed at once.
PackageSeal ReadPackageSeal(const Package& package, unsigned workers);

}  // namespace pagewell::check
