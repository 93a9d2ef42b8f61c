// The seal's reader on arbitrary bytes: it never fails but by refusing, and
// what it accepts is the one text of its entries, each found by its path.
#include "app/Seal.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "StubPlatform.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pagewell;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Seal seal;
    std::string error;
    if (!Seal::Parse(text, seal, error)) {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(seal.Entries().empty());
        return 0;
    }
    // One seal, one text: written again, it is the input byte for byte.
    FUZZ_CHECK(Seal::Format(seal.Entries()) == text);
    for (const SealEntry& entry : seal.Entries()) {
        FUZZ_CHECK(seal.Find(entry.path) == &entry);
        FUZZ_CHECK(seal.Find(FoldName(entry.path)) == &entry);
    }
    return 0;
}
