// The seal resource read from a program's bytes: sound images with and
// without one, and each way an image can be broken.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "PeImage.h"
#include "check/ProgramSeal.h"

namespace pagewell::check {
namespace {

using namespace pagewell::testing;

SealResourceRead ReadFrom(const std::string& image, std::string& ioError) {
    return ReadSealResource(
        image.size(),
        [&](std::uint64_t offset, std::size_t size, std::string& out, std::string&) {
            EXPECT_LE(offset + size, image.size()) << "a read past the end";
            out = image.substr(static_cast<std::size_t>(offset), size);
            return true;
        },
        ioError);
}

const std::string kSeal = "pagewell-seal 1\n";

TEST(ProgramSeal, ReadFromImages) {
    struct Case {
        const char* name;
        std::function<std::string()> image;
        SealResource found;
        std::string reason;  // a part of it; for Sealed, the bytes read
    };
    const auto sealed = [] { return ProgramImage(&kSeal); };
    const auto broken = [&](std::function<void(std::string&)> change) {
        return [=] {
            std::string image = sealed();
            change(image);
            return image;
        };
    };
    const auto withResources = [](std::vector<PeResource> resources, bool plus = false) {
        return [=] { return MakePeImage({plus, true, resources}); };
    };
    const std::uint32_t section = SectionTableAt(false);
    // clang-format off
    const Case cases[] = {
        {"sealed", sealed, SealResource::Sealed, kSeal},
        {"sealed, PE32+", withResources({{10, u"PAGEWELL_SEAL", {0}, kSeal}}, true), SealResource::Sealed, kSeal},
        {"the name in lower case, which FindResourceW finds as well",
         withResources({{10, u"pagewell_seal", {0}, kSeal}}), SealResource::Sealed, kSeal},
        {"in one language that is not neutral", withResources({{10, u"PAGEWELL_SEAL", {0x407}, kSeal}}),
         SealResource::Sealed, kSeal},
        {"an empty seal resource", withResources({{10, u"PAGEWELL_SEAL", {0}, ""}}), SealResource::Sealed, ""},
        {"other resources only", [] { return ProgramImage(); }, SealResource::Unsealed, ""},
        {"no resources at all", [] { return MakePeImage({false, false, {}}); }, SealResource::Unsealed, ""},
        {"fewer data directories than the resources' one",
         broken([](std::string& i) { PutU32(i, kOptionalHeaderAt + 92, 2); }), SealResource::Unsealed, ""},
        {"the name under another type", withResources({{6, u"PAGEWELL_SEAL", {0}, kSeal}}), SealResource::Unsealed, ""},
        {"a longer name", withResources({{10, u"PAGEWELL_SEALS", {0}, kSeal}}), SealResource::Unsealed, ""},
        {"a shorter name", withResources({{10, u"PAGEWELL_SEA", {0}, kSeal}}), SealResource::Unsealed, ""},
        {"two bytes MZ", [] { return std::string("MZ"); }, SealResource::NotAProgram, "the DOS header"},
        {"no MZ", broken([](std::string& i) { i[0] = 'X'; }), SealResource::NotAProgram, "no MZ header"},
        {"no PE signature", broken([](std::string& i) { i[kPeHeaderAt + 1] = 'X'; }), SealResource::NotAProgram,
         "no PE signature"},
        {"the PE header past the end", broken([](std::string& i) { PutU32(i, 0x3C, 0xFFFFFFF0); }),
         SealResource::NotAProgram, "the PE header lies past the end"},
        {"an optional header of no known kind", broken([](std::string& i) { PutU16(i, kOptionalHeaderAt, 0x107); }),
         SealResource::NotAProgram, "no known kind"},
        {"an optional header too short for its data directories",
         broken([](std::string& i) { PutU16(i, kPeHeaderAt + 20, 100); }), SealResource::NotAProgram,
         "a cut data directory"},
        {"more sections than the file holds", broken([](std::string& i) { PutU16(i, kPeHeaderAt + 6, 0xFFFF); }),
         SealResource::NotAProgram, "the section table"},
        {"the seal in two languages", withResources({{10, u"PAGEWELL_SEAL", {0, 0x409}, kSeal}}), SealResource::Unreadable,
         "in 2 languages"},
        {"two seals", withResources({{10, u"PAGEWELL_SEAL", {0}, kSeal}, {10, u"pagewell_seal", {0}, kSeal}}),
         SealResource::Unreadable, "two seal resources"},
        {"the resources in no section", broken([](std::string& i) { PutU32(i, ResourceDirectoryEntryAt(false), 0x9000); }),
         SealResource::Unreadable, "the resource directory lies in no section"},
        {"the resources larger than their section",
         broken([&](std::string& i) { PutU32(i, section + 8, 0x20); }), SealResource::Unreadable,
         "the resource directory runs past the end of its section"},
        {"the section's data off the 512-byte boundary", broken([&](std::string& i) { PutU32(i, section + 20, 0x201); }),
         SealResource::Unreadable, "512-byte boundary"},
        {"the file cut inside its resources", broken([](std::string& i) { i.resize(kResourceRawAt + 40); }),
         SealResource::Unreadable, "past the end of the file"},
        {"a root directory of more entries than it holds",
         broken([](std::string& i) { PutU16(i, kResourceRawAt + 14, 0xFFFF); }), SealResource::Unreadable,
         "outside the resource directory"},
        {"the RCDATA type given as data, not a directory",
         broken([](std::string& i) {
             // The root's entries: the icon group (14) sorts after RCDATA (10).
             PutU32(i, kResourceRawAt + 16 + 4, 0x18);
         }),
         SealResource::Unreadable, "no directory"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string ioError;
        const SealResourceRead read = ReadFrom(c.image(), ioError);
        EXPECT_EQ(ioError, "");
        EXPECT_EQ(read.found, c.found) << read.reason;
        if (c.found == SealResource::Sealed) {
            EXPECT_EQ(read.bytes, c.reason);
        } else {
            EXPECT_TRUE(read.bytes.empty());
            EXPECT_NE(read.reason.find(c.reason), std::string::npos) << read.reason;
        }
    }
}

// A file that cannot be read is no verdict on the program: its cause comes back.
TEST(ProgramSeal, ReadFailure) {
    const std::string image = ProgramImage(&kSeal);
    for (std::size_t failAt : {0u, 1u, 3u, 6u}) {
        std::size_t reads = 0;
        std::string ioError;
        ReadSealResource(
            image.size(),
            [&](std::uint64_t offset, std::size_t size, std::string& out, std::string& cause) {
                if (reads++ == failAt) {
                    cause = "Input/output error";
                    return false;
                }
                out = image.substr(static_cast<std::size_t>(offset), size);
                return true;
            },
            ioError);
        EXPECT_EQ(ioError, "Input/output error") << "read " << failAt;
    }
}

}  // namespace
}  // namespace pagewell::check
