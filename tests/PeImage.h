// A minimal Windows program image for the tests: the DOS and PE headers,
// one section .rsrc holding a resource directory of the resources asked
// for, and no code. Enough for a reader of resources; no loader runs it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pagewell::testing {

struct PeResource {
    std::uint16_t type = 10;                     // RT_RCDATA
    std::u16string name = u"PAGEWELL_SEAL";      // by name, as rc writes it
    std::vector<std::uint16_t> languages = {0};  // LANG_NEUTRAL
    std::string data;
};

struct PeImageLayout {
    bool pe32plus = false;
    bool resourceDirectory = true;  // false: the data directory has no resources
    std::vector<PeResource> resources;
};

// Where the parts of an image lie, for tests that break one.
inline constexpr std::uint32_t kPeHeaderAt = 0x40;
inline constexpr std::uint32_t kOptionalHeaderAt = kPeHeaderAt + 24;
inline constexpr std::uint32_t kResourceRawAt = 0x200;
inline constexpr std::uint32_t kResourceRva = 0x1000;
inline std::uint32_t OptionalHeaderSize(bool pe32plus) {
    return pe32plus ? 240 : 224;
}
// The resource entry of the data directories: its RVA, then its size.
inline std::uint32_t ResourceDirectoryEntryAt(bool pe32plus) {
    return kOptionalHeaderAt + (pe32plus ? 112 : 96) + 2 * 8;
}
inline std::uint32_t SectionTableAt(bool pe32plus) {
    return kOptionalHeaderAt + OptionalHeaderSize(pe32plus);
}

inline void PutU16(std::string& image, std::size_t at, std::uint32_t value) {
    if (image.size() < at + 2) image.resize(at + 2);
    image[at] = static_cast<char>(value & 0xFF);
    image[at + 1] = static_cast<char>(value >> 8 & 0xFF);
}
inline void PutU32(std::string& image, std::size_t at, std::uint32_t value) {
    PutU16(image, at, value & 0xFFFF);
    PutU16(image, at + 2, value >> 16);
}

inline std::string MakePeImage(const PeImageLayout& layout) {
    // The tree: type -> name -> languages, each language a data entry.
    std::map<std::uint16_t, std::vector<const PeResource*>> byType;
    for (const PeResource& resource : layout.resources) byType[resource.type].push_back(&resource);
    std::uint32_t directories = 16 + 8 * static_cast<std::uint32_t>(byType.size());
    std::uint32_t dataEntries = 0, strings = 0, data = 0;
    for (const auto& [type, resources] : byType) {
        directories += 16 + 8 * static_cast<std::uint32_t>(resources.size());
        for (const PeResource* resource : resources) {
            directories += 16 + 8 * static_cast<std::uint32_t>(resource->languages.size());
            dataEntries += 16 * static_cast<std::uint32_t>(resource->languages.size());
            strings += 2 + 2 * static_cast<std::uint32_t>(resource->name.size());
            data += static_cast<std::uint32_t>((resource->data.size() + 7) / 8 * 8);
        }
    }
    std::string rsrc(directories + dataEntries + ((strings + 7) / 8 * 8) + data, '\0');
    std::uint32_t nextDirectory = 0, nextDataEntry = directories, nextString = directories + dataEntries,
                  nextData = directories + dataEntries + (strings + 7) / 8 * 8;
    const auto directory = [&](std::uint16_t named, std::uint16_t ids) {
        const std::uint32_t at = nextDirectory;
        PutU16(rsrc, at + 12, named);
        PutU16(rsrc, at + 14, ids);
        nextDirectory += 16 + 8 * (named + ids);
        return at;
    };
    const std::uint32_t root = directory(0, static_cast<std::uint16_t>(byType.size()));
    std::uint32_t typeIndex = 0;
    for (const auto& [type, resources] : byType) {
        const std::uint32_t typeDirectory = directory(static_cast<std::uint16_t>(resources.size()), 0);
        PutU32(rsrc, root + 16 + 8 * typeIndex, type);
        PutU32(rsrc, root + 16 + 8 * typeIndex + 4, 0x80000000u | typeDirectory);
        ++typeIndex;
        for (std::size_t r = 0; r < resources.size(); ++r) {
            const PeResource& resource = *resources[r];
            const std::uint32_t name = nextString;
            PutU16(rsrc, name, static_cast<std::uint32_t>(resource.name.size()));
            for (std::size_t c = 0; c < resource.name.size(); ++c)
                PutU16(rsrc, name + 2 + 2 * c, resource.name[c]);
            nextString += 2 + 2 * static_cast<std::uint32_t>(resource.name.size());
            const std::uint32_t bytes = nextData;
            rsrc.replace(bytes, resource.data.size(), resource.data);
            nextData += static_cast<std::uint32_t>((resource.data.size() + 7) / 8 * 8);
            const std::uint32_t languageDirectory =
                directory(0, static_cast<std::uint16_t>(resource.languages.size()));
            PutU32(rsrc, typeDirectory + 16 + 8 * r, 0x80000000u | name);
            PutU32(rsrc, typeDirectory + 16 + 8 * r + 4, 0x80000000u | languageDirectory);
            for (std::size_t l = 0; l < resource.languages.size(); ++l) {
                const std::uint32_t entry = nextDataEntry;
                nextDataEntry += 16;
                PutU32(rsrc, entry, kResourceRva + bytes);
                PutU32(rsrc, entry + 4, static_cast<std::uint32_t>(resource.data.size()));
                PutU32(rsrc, languageDirectory + 16 + 8 * l, resource.languages[l]);
                PutU32(rsrc, languageDirectory + 16 + 8 * l + 4, entry);
            }
        }
    }

    const bool plus = layout.pe32plus;
    std::string image(kResourceRawAt, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    PutU32(image, 0x3C, kPeHeaderAt);
    image.replace(kPeHeaderAt, 4, std::string("PE\0\0", 4));
    PutU16(image, kPeHeaderAt + 4, plus ? 0x8664 : 0x14C);
    PutU16(image, kPeHeaderAt + 6, 1);  // sections
    PutU16(image, kPeHeaderAt + 20, OptionalHeaderSize(plus));
    PutU16(image, kPeHeaderAt + 22, 0x0102);
    PutU16(image, kOptionalHeaderAt, plus ? 0x20B : 0x10B);
    PutU32(image, kOptionalHeaderAt + (plus ? 108 : 92), 16);  // data directories
    if (layout.resourceDirectory) {
        PutU32(image, ResourceDirectoryEntryAt(plus), kResourceRva);
        PutU32(image, ResourceDirectoryEntryAt(plus) + 4, static_cast<std::uint32_t>(rsrc.size()));
    }
    const std::uint32_t section = SectionTableAt(plus);
    image.replace(section, 5, ".rsrc");
    const std::uint32_t rawSize = static_cast<std::uint32_t>((rsrc.size() + 511) / 512 * 512);
    PutU32(image, section + 8, static_cast<std::uint32_t>(rsrc.size()));  // VirtualSize
    PutU32(image, section + 12, kResourceRva);
    PutU32(image, section + 16, rawSize);
    PutU32(image, section + 20, kResourceRawAt);
    PutU32(image, section + 36, 0x40000040);  // initialised data, readable
    rsrc.resize(rawSize, '\0');
    return image + rsrc;
}

// A program image carrying seal as its seal resource, or none without it.
inline std::string ProgramImage(const std::string* seal = nullptr) {
    PeImageLayout layout;
    // Other resources, as the real program has: an icon group and a version.
    layout.resources.push_back({14, u"PAGEWELL", {0x409}, std::string(20, 'i')});
    layout.resources.push_back({10, u"OTHER", {0}, "not the seal"});
    if (seal) layout.resources.push_back({10, u"PAGEWELL_SEAL", {0}, *seal});
    return MakePeImage(layout);
}

}  // namespace pagewell::testing
