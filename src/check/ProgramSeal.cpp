/*
 * Walks a Windows program image from its first bytes to the seal's data and hands back the raw
 * resource bytes, without parsing the seal itself. ReadSealResource runs one Reader; its Run
 * method goes through the headers, records the sections, then descends the resource tree by type,
 * name and language. The order matters: Map needs the recorded sections, and Resource needs the
 * directory's offset and size. Every read passes through At, which checks the range first. A
 * refusal or a failed read is thrown from any depth and becomes a result or an ioError only in
 * ReadSealResource.
 */
#include "check/ProgramSeal.h"

#include <optional>
#include <vector>

#include "platform/PlatformOps.h"

namespace pagewell::check {
namespace {

constexpr std::uint16_t kRtRcdata = 10;
// In an entry's name field this bit marks an offset to a string instead of a number; in its target
// field it marks a further directory instead of a data entry.
constexpr std::uint32_t kHighBit = 0x80000000u;

// Little-endian: the bytes 0B 02 give 0x20B. The casts keep bytes from 0x80 up from being
// sign-extended. Nothing here checks the length, so the caller must have fetched at least at + 2
// bytes.
std::uint16_t U16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The upper half is widened to unsigned 32 bits before the shift; as a promoted int, a value of
// 0x8000 or more would overflow.
std::uint32_t U32(const std::string& bytes, std::size_t at) {
    return U16(bytes, at) | std::uint32_t{U16(bytes, at + 2)} << 16;
}

struct Section {
    std::uint32_t address = 0;  // RVA
    std::uint32_t span = 0;     // bytes backed by the file
    std::uint32_t rawOffset = 0;
};

// Stops the read at the first thing wrong: the verdict and why.
struct Refusal {
    SealResource found;
    std::string reason;
};

class Reader {
public:
    Reader(std::uint64_t size, const ReadFileAt& read) : m_size(size), m_read(read) {}

    SealResourceRead Run();

private:
    // size bytes at offset, all of them within the file.
    std::string At(std::uint64_t offset, std::uint64_t size, SealResource otherwise, const char* what);
    // The file offset of the RVA range, within one section's file-backed bytes.
    std::uint64_t Map(std::uint32_t rva, std::uint32_t size, const char* what);
    // size bytes at offset of the resource directory.
    std::string Resource(std::uint32_t offset, std::uint32_t size, const char* what);
    // The entries of the resource directory at offset: each name and target.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Entries(std::uint32_t offset);
    // The offset of the one directory that the directory at offset names by
    // an entry that matches, if any: a second such entry, or one that is no
    // directory, stops the read.
    template <typename Matches>
    std::optional<std::uint32_t> OneDirectory(std::uint32_t offset, Matches matches, const char* twice,
                                              const char* notADirectory);
    std::u16string NameAt(std::uint32_t offset);

    const std::uint64_t m_size;
    // Held by reference, so the callback must outlive the Reader.
    const ReadFileAt& m_read;
    std::vector<Section> m_sections;
    std::uint64_t m_resourceAt = 0;  // file offset of the resource directory
    std::uint32_t m_resourceSize = 0;
};

// Kept apart from Refusal because a failed read says nothing about the file's layout and must not
// turn into a verdict on it.
struct IoFailure {
    std::string cause;
};

std::string Reader::At(std::uint64_t offset, std::uint64_t size, SealResource otherwise, const char* what) {
    // Subtracting avoids a sum that could wrap. With a file of 100 bytes, offset 90 and size 20,
    // the test is 20 > 10 and the read is refused.
    if (offset > m_size || size > m_size - offset)
        throw Refusal{otherwise, std::string(what) + " lies past the end of the file"};
    std::string bytes, cause;
    if (!m_read(offset, static_cast<std::size_t>(size), bytes, cause)) throw IoFailure{cause};
    // The fixed-position reads that follow index this string unchecked, so a short result must
    // stop here even when the callback reported success.
    if (bytes.size() != size) throw IoFailure{"the file ended early"};
    return bytes;
}

// The first section in table order that holds the address decides. With address 0x1000, span 0x200
// and rawOffset 0x400, RVA 0x1010 maps to file offset 0x410.
std::uint64_t Reader::Map(std::uint32_t rva, std::uint32_t size, const char* what) {
    for (const Section& section : m_sections) {
        // An empty range may lie at the section's very end.
        if (rva < section.address || rva - section.address > section.span ||
            (size > 0 && rva - section.address == section.span))
            continue;
        if (size > section.span - (rva - section.address))
            throw Refusal{SealResource::Unreadable, std::string(what) + " runs past the end of its section"};
        // The loader reads a section's data from the 512-byte boundary at or
        // below its offset: any other offset would be read two ways.
        if (section.rawOffset % 512 != 0)
            throw Refusal{SealResource::Unreadable,
                          std::string(what) + " lies in a section off the 512-byte boundary"};
        const std::uint64_t at = std::uint64_t{section.rawOffset} + (rva - section.address);
        if (at + size > m_size)
            throw Refusal{SealResource::Unreadable, std::string(what) + " lies past the end of the file"};
        return at;
    }
    // An address in a section's zero-filled tail ends here too, since span leaves that tail out.
    throw Refusal{SealResource::Unreadable, std::string(what) + " lies in no section"};
}

std::string Reader::Resource(std::uint32_t offset, std::uint32_t size, const char* what) {
    if (offset > m_resourceSize || size > m_resourceSize - offset)
        throw Refusal{SealResource::Unreadable, std::string(what) + " lies outside the resource directory"};
    // Offsets inside the tree count from the directory's start, not from the image base, so they
    // need no mapping through the sections.
    return At(m_resourceAt + offset, size, SealResource::Unreadable, what);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> Reader::Entries(std::uint32_t offset) {
    const std::string head = Resource(offset, 16, "a resource directory");
    // Named entries and numbered entries are counted separately but stored in one table. The sum
    // is at most 131,070, so count * 8 still fits 32 bits.
    const std::uint32_t count = std::uint32_t{U16(head, 12)} + U16(head, 14);
    const std::string table = Resource(offset + 16, count * 8, "a resource directory's entries");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    for (std::uint32_t i = 0; i < count; ++i) entries.emplace_back(U32(table, i * 8), U32(table, i * 8 + 4));
    return entries;
}

template <typename Matches>
std::optional<std::uint32_t> Reader::OneDirectory(std::uint32_t offset, Matches matches, const char* twice,
                                                  const char* notADirectory) {
    std::optional<std::uint32_t> found;
    for (const auto& [name, target] : Entries(offset)) {
        if (!matches(name)) continue;
        // The loop runs on after a match for this test: stopping at the first would hide a
        // duplicate.
        if (found) throw Refusal{SealResource::Unreadable, twice};
        if (!(target & kHighBit)) throw Refusal{SealResource::Unreadable, notADirectory};
        found = target & ~kHighBit;
    }
    return found;
}

std::u16string Reader::NameAt(std::uint32_t offset) {
    // The length counts UTF-16 units, not bytes: a length of 4 means 8 bytes after the two-byte
    // count.
    const std::uint32_t length = U16(Resource(offset, 2, "a resource name"), 0);
    const std::string bytes = Resource(offset + 2, length * 2, "a resource name");
    std::u16string name;
    for (std::uint32_t i = 0; i < length; ++i) name.push_back(static_cast<char16_t>(U16(bytes, i * 2)));
    return name;
}

// Compared as FindResourceW compares a name: regardless of ASCII case.
bool IsSealName(const std::u16string& name) {
    // Only the file's name is folded to upper case, so kSealResourceName must hold no lower-case
    // ASCII letter, or nothing would match.
    const std::wstring_view wanted = kSealResourceName;
    if (name.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char16_t c = name[i];
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        if (c != static_cast<char16_t>(wanted[i])) return false;
    }
    return true;
}

// Damage up to and including the section table gives NotAProgram; from the resource directory on
// it gives Unreadable. An absent directory, type or name gives Unsealed.
SealResourceRead Reader::Run() {
    const std::string dos = At(0, 64, SealResource::NotAProgram, "the DOS header");
    if (dos[0] != 'M' || dos[1] != 'Z') throw Refusal{SealResource::NotAProgram, "no MZ header"};
    const std::uint32_t pe = U32(dos, 0x3C);
    // Four signature bytes and the 20-byte file header; the optional header follows at pe + 24.
    const std::string header = At(pe, 24, SealResource::NotAProgram, "the PE header");
    if (header.compare(0, 4, std::string("PE\0\0", 4)) != 0)
        throw Refusal{SealResource::NotAProgram, "no PE signature"};
    const std::uint16_t sectionCount = U16(header, 6);
    const std::uint16_t optionalSize = U16(header, 20);
    const std::string optional =
        At(std::uint64_t{pe} + 24, optionalSize, SealResource::NotAProgram, "the optional header");
    if (optional.size() < 2) throw Refusal{SealResource::NotAProgram, "no optional header"};
    std::size_t countAt = 0;
    switch (U16(optional, 0)) {
        case 0x10B:
            countAt = 92;
            break;  // PE32
        case 0x20B:
            countAt = 108;
            break;  // PE32+
        default:
            throw Refusal{SealResource::NotAProgram, "an optional header of no known kind"};
    }
    if (optional.size() < countAt + 4) throw Refusal{SealResource::NotAProgram, "a cut optional header"};
    const std::uint32_t directories = U32(optional, countAt);
    constexpr std::size_t kResourceDirectory = 2;
    if (directories <= kResourceDirectory) return {SealResource::Unsealed, {}, {}};
    // Each directory entry is 8 bytes, an RVA and a size, so the resource entry lies at 92 + 4 +
    // 16 = 112 in PE32 and at 128 in PE32+.
    const std::size_t entryAt = countAt + 4 + kResourceDirectory * 8;
    if (optional.size() < entryAt + 8) throw Refusal{SealResource::NotAProgram, "a cut data directory"};
    const std::uint32_t resourceRva = U32(optional, entryAt), resourceSize = U32(optional, entryAt + 4);
    if (resourceRva == 0) return {SealResource::Unsealed, {}, {}};

    const std::string table = At(std::uint64_t{pe} + 24 + optionalSize, std::uint64_t{sectionCount} * 40,
                                 SealResource::NotAProgram, "the section table");
    for (std::size_t i = 0; i < sectionCount; ++i) {
        const std::uint32_t virtualSize = U32(table, i * 40 + 8), rawSize = U32(table, i * 40 + 16);
        // A virtual size of zero falls back to the raw size. Otherwise the smaller one counts:
        // virtual 0x1A0 with raw 0x200 gives 0x1A0, virtual 0x3000 with raw 0x200 gives 0x200.
        const std::uint32_t loaded = virtualSize ? virtualSize : rawSize;
        // Past its file-backed bytes a section reads as zeros: never a seal.
        m_sections.push_back(
            {U32(table, i * 40 + 12), loaded < rawSize ? loaded : rawSize, U32(table, i * 40 + 20)});
    }
    m_resourceSize = resourceSize;
    m_resourceAt = Map(resourceRva, resourceSize, "the resource directory");

    const std::optional<std::uint32_t> rcdata = OneDirectory(
        0, [](std::uint32_t name) { return name == kRtRcdata; },  // a named type has the high bit
        "two RCDATA resource directories", "RCDATA resources that are no directory");
    if (!rcdata) return {SealResource::Unsealed, {}, {}};

    const std::optional<std::uint32_t> languages = OneDirectory(
        *rcdata,
        [this](std::uint32_t name) { return (name & kHighBit) && IsSealName(NameAt(name & ~kHighBit)); },
        "two seal resources", "a seal resource that is no directory");
    if (!languages) return {SealResource::Unsealed, {}, {}};

    const auto versions = Entries(*languages);
    // Which language Windows takes depends on the computer's: one only.
    if (versions.size() != 1)
        throw Refusal{SealResource::Unreadable,
                      versions.empty()
                          ? "a seal resource in no language"
                          : "a seal resource in " + std::to_string(versions.size()) + " languages"};
    if (versions[0].second & kHighBit)
        throw Refusal{SealResource::Unreadable, "a seal resource without data"};
    const std::string data = Resource(versions[0].second, 16, "the seal resource's data entry");
    const std::uint32_t dataRva = U32(data, 0), dataSize = U32(data, 4);
    // The data entry holds an RVA, unlike the tree's own offsets, so the data goes through the
    // section table and may lie outside the resource directory.
    const std::uint64_t at = Map(dataRva, dataSize, "the seal's data");
    return {SealResource::Sealed, At(at, dataSize, SealResource::Unreadable, "the seal's data"), {}};
}

}  // namespace

SealResourceRead ReadSealResource(std::uint64_t fileSize, const ReadFileAt& read, std::string& ioError) {
    ioError.clear();
    try {
        return Reader(fileSize, read).Run();
    } catch (const Refusal& refusal) {
        return {refusal.found, {}, refusal.reason};
    } catch (const IoFailure& failure) {
        // Callers recognize a failure by a non-empty ioError, so an empty cause is replaced. The
        // result returned with it reads NotAProgram by default, which is why ioError must be
        // tested first.
        ioError = failure.cause.empty() ? "a read error" : failure.cause;
        return {};
    }
}

}  // namespace pagewell::check
