// The seal resource read from arbitrary bytes taken for a program file: it
// never reads outside the file, and its verdict is one of its four, the
// same on every reading.
#include <cstdint>
#include <string>

#include "StubPlatform.h"
#include "check/ProgramSeal.h"

namespace {

pagewell::check::SealResourceRead Read(const std::string& file) {
    std::string ioError;
    const auto read = pagewell::check::ReadSealResource(
        file.size(),
        [&](std::uint64_t offset, std::size_t size, std::string& out, std::string&) {
            FUZZ_CHECK(offset <= file.size() && size <= file.size() - offset);
            out = file.substr(static_cast<std::size_t>(offset), size);
            return true;
        },
        ioError);
    FUZZ_CHECK(ioError.empty());
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using pagewell::check::SealResource;
    const std::string file(reinterpret_cast<const char*>(data), size);
    const auto read = Read(file);
    switch (read.found) {
        case SealResource::Sealed:
            FUZZ_CHECK(read.reason.empty());
            FUZZ_CHECK(read.bytes.size() <= file.size());
            FUZZ_CHECK(file.find(read.bytes) != std::string::npos);
            break;
        case SealResource::Unsealed:
            FUZZ_CHECK(read.reason.empty() && read.bytes.empty());
            break;
        case SealResource::NotAProgram:
        case SealResource::Unreadable:
            FUZZ_CHECK(!read.reason.empty() && read.bytes.empty());
            break;
        default:
            FUZZ_CHECK(false);
    }
    const auto again = Read(file);
    FUZZ_CHECK(again.found == read.found && again.bytes == read.bytes && again.reason == read.reason);
    return 0;
}
