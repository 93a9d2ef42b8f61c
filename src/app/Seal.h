// The seal (its resource: kSealResourceName): the list of the files a release's package installs, with the
// size and SHA-256 of each, carried by the signed program as a resource.
//
// Its text form, UTF-8, every line ending in one LF (no CR, no BOM):
//
//   pagewell-seal 1
//   <sha256> <size> <path>
//   ...
//
// sha256 is 64 lowercase hexadecimal digits; size a decimal byte count
// without leading zeros; path the file's path relative to the package
// folder, its names joined by single backslashes, none empty, none ending in
// a dot or a space, none with a character that Windows refuses in a name. Lines are sorted by
// the UTF-8 bytes of the path, each path once, and no two paths are equal
// as Windows compares names. Anything else is not a seal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/PlatformOps.h"
#include "platform/Sha256.h"

namespace pagewell {

inline constexpr std::string_view kSealHeader = "pagewell-seal 1";

struct SealEntry {
    std::wstring path;  // relative to the package folder, backslashes
    std::uint64_t size = 0;
    Sha256Digest sha256{};
};

class Seal {
public:
    // The seal in text; false, with a one-line reason naming the line,
    // when text is not a seal. out is left empty then.
    static bool Parse(std::string_view text, Seal& out, std::string& error);
    // The text of a seal of these entries, sorted. Entries must be valid
    // and distinct; Parse reads the result back.
    static std::string Format(std::vector<SealEntry> entries);

    // The entry of a path relative to the package folder, compared as
    // Windows compares names; nullptr when the seal does not name it.
    const SealEntry* Find(std::wstring_view relativePath) const;
    const std::vector<SealEntry>& Entries() const { return entries_; }

private:
    std::vector<SealEntry> entries_;
    std::unordered_map<std::wstring, std::size_t> byName_;  // folded path -> index
};

// What a file read in a copy is against the seal's entry.
inline bool MatchesSeal(const SealEntry& entry, std::uint64_t size, const Sha256Digest& sha256) {
    return entry.size == size && entry.sha256 == sha256;
}

}  // namespace pagewell
