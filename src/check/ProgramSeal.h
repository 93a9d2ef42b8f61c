// The seal resource of a Windows program file, read from its bytes as the
// loader would find it: the PE header, its resource directory, type RCDATA,
// the name kSealResourceName, its one language, and the data's address
// mapped through the section table. The same portable reader on every
// host, so that the check gives one verdict on one file everywhere.
// Strict: every offset and size is checked against the file before it is
// read, and a layout whose meaning would be a guess (two seals, a seal in
// several languages, section data off the loader's boundary) is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace pagewell::check {

enum class SealResource {
    Sealed,       // bytes holds the resource's data
    Unsealed,     // a sound program image without one
    NotAProgram,  // no PE image at all
    Unreadable,   // a PE image whose resources cannot be read one way only
};

struct SealResourceRead {
    SealResource found = SealResource::NotAProgram;
    std::string bytes;
    std::string reason;  // for NotAProgram and Unreadable: what is wrong, in a few words
};

// Reads size bytes at offset of the file into out (replacing it); false
// only when the file cannot be read, with the cause. The reader never asks
// past fileSize.
using ReadFileAt =
    std::function<bool(std::uint64_t offset, std::size_t size, std::string& out, std::string& cause)>;

// The seal resource of a file of fileSize bytes. ioError is set, and found
// is meaningless, when read fails.
SealResourceRead ReadSealResource(std::uint64_t fileSize, const ReadFileAt& read, std::string& ioError);

}  // namespace pagewell::check
