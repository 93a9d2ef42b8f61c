#include "check/PackageSeal.h"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

#include "app/PayloadLayout.h"
#include "check/CheckReport.h"
#include "check/PackageCheck.h"
#include "check/PackagePlaces.h"
#include "check/ProgramSeal.h"
#include "platform/Sha256.h"
#include "platform/Text.h"

namespace pagewell::check {
namespace {

[[noreturn]] void NoSha256(std::uint32_t code) {
    throw std::runtime_error("no SHA-256 (error " + std::to_string(code) + ")");
}

std::unique_ptr<Sha256> NewHash() {
    std::unique_ptr<Sha256> hash;
    if (const std::uint32_t code = NewSha256(hash)) NoSha256(code);
    return hash;
}

void HashBytes(const std::string& bytes, Sha256Digest& digest) {
    const std::unique_ptr<Sha256> hash = NewHash();
    if (const std::uint32_t code = hash->Add(bytes.data(), bytes.size())) NoSha256(code);
    if (const std::uint32_t code = hash->Finish(digest)) NoSha256(code);
}

// Each sealed file against the package's file on disk: its size, and
// unless that differs its SHA-256, read a buffer at a time, as many files at
// once as there are workers. The modeled computers' program is sealed
// with their stand-ins of the files that match, and keeps the sealed size
// and digest of those that do not, which no stand-in has.
void CompareWithSeal(const Package& package, unsigned workers, PackageSeal& read) {
    std::map<std::wstring, const PackageEntry*> byFolded;
    for (const PackageEntry& entry : package.entries) {
        if (!entry.folder && !entry.link) byFolded.emplace(FoldName(entry.path), &entry);
    }
    for (const SealEntry& sealed : read.seal->Entries()) {
        const auto file = byFolded.find(FoldName(sealed.path));
        read.files.push_back({sealed, file == byFolded.end() ? nullptr : file->second, false});
    }
    RunInParallel(read.files.size(), workers, [&](std::size_t i) {
        SealedFile& sealed = read.files[i];
        if (!sealed.file || sealed.file->size != sealed.sealed.size) return;
        const std::unique_ptr<Sha256> hash = NewHash();
        std::uint64_t size = 0;
        bool hashed = true;
        std::string cause;
        if (!ReadFileChunks(
                sealed.file->disk,
                [&](const char* data, std::size_t count) {
                    size += count;
                    hashed = hashed && hash->Add(data, count) == 0;
                },
                cause))
            throw PackageReadError("cannot read " + PathText(sealed.file->disk) + ": " + cause);
        Sha256Digest digest{};
        if (!hashed || hash->Finish(digest) != 0)
            throw std::runtime_error("cannot hash " + PathText(sealed.file->disk));
        sealed.matches = MatchesSeal(sealed.sealed, size, digest);
    });
    std::vector<SealEntry> modeled;
    for (const SealedFile& sealed : read.files) {
        SealEntry entry = sealed.sealed;
        if (sealed.matches) {
            const std::string standIn = StandIn(*sealed.file);
            entry.size = standIn.size();
            HashBytes(standIn, entry.sha256);
        }
        modeled.push_back(std::move(entry));
    }
    read.modeled = Seal::Format(std::move(modeled));
}

}  // namespace

PackageSeal ReadPackageSeal(const Package& package, unsigned workers) {
    PackageSeal read;
    const PackageEntry* program = ProgramBeside(package);
    // A link beside the payload is not read, as nothing there is.
    if (!program || program->link) return read;
    read.program = program;
    std::string ioError;
    const SealResourceRead resource = ReadSealResource(
        program->size,
        [&](std::uint64_t offset, std::size_t size, std::string& out, std::string& cause) {
            return ReadFileRange(program->disk, offset, size, out, cause);
        },
        ioError);
    if (!ioError.empty()) throw PackageReadError("cannot read " + PathText(program->disk) + ": " + ioError);
    switch (resource.found) {
        case SealResource::NotAProgram:
            read.state = ProgramState::NotAProgram;
            read.reason = resource.reason;
            return read;
        case SealResource::Unsealed:
            read.state = ProgramState::Unsealed;
            return read;
        case SealResource::Unreadable:
            // A seal that is there but cannot be read is never taken for none.
            read.state = ProgramState::Unreadable;
            read.reason = resource.reason;
            read.modeled = std::string();
            return read;
        case SealResource::Sealed:
            break;
    }
    Seal seal;
    std::string error;
    if (!Seal::Parse(resource.bytes, seal, error)) {
        read.state = ProgramState::Unreadable;
        read.reason = error;
        read.modeled = resource.bytes;
        return read;
    }
    read.state = ProgramState::Sealed;
    read.seal = std::move(seal);
    CompareWithSeal(package, workers, read);
    return read;
}

}  // namespace pagewell::check
