// The first-line reader and the language detection on arbitrary bytes.
//
// Input: one byte that shapes the version file (bit 0: it exists, bit 1:
// another program holds it without sharing, bit 2: reading it raises, bits
// 3 to 7: where the reads cut it), then the file's bytes. The reader that
// takes the file in chunks must agree with the rules stated on the whole
// file, wherever the chunks end.
#include <cstdint>
#include <string>
#include <string_view>

#include "StubPlatform.h"
#include "TestMachines.h"
#include "discovery/ManualLanguage.h"

namespace pagewell::fuzz {
namespace {

const std::wstring& kVersionFile = machines::kJpVersion;

class VersionFilePlatform : public StubPlatform {
public:
    VersionFilePlatform(std::uint8_t shape, std::string_view bytes) : m_shape(shape), m_bytes(bytes) {}

    bool FileExists(const std::wstring& path) override { return path == kVersionFile && (m_shape & 1); }

    std::uint32_t ReadFileHead(const std::wstring& path,
                               const std::function<bool(std::string_view)>& take) override {
        FUZZ_CHECK(path == kVersionFile);
        ++m_opens;
        if (!(m_shape & 1)) return kErrorFileNotFound;
        if (m_shape & 2) return kErrorSharingViolation;
        if (m_shape & 4) throw FileException{kErrorAccessDenied};
        ForEachChunk(m_shape >> 3, m_bytes, take);
        return 0;
    }

    void Wait(std::uint32_t) override {}

    int Opens() const { return m_opens; }

    // Hands bytes over in chunks of 1 to cut + 1 bytes, their sizes varying
    // from chunk to chunk, until take says false.
    static void ForEachChunk(unsigned cut, std::string_view bytes,
                             const std::function<bool(std::string_view)>& take) {
        std::uint32_t state = cut * 2654435761u + 1;
        while (!bytes.empty()) {
            state = state * 1103515245u + 12345u;
            const std::size_t size = 1 + (state >> 16) % (cut + 1);
            const std::string_view chunk = bytes.substr(0, size);
            bytes.remove_prefix(chunk.size());
            if (!take(chunk)) return;
        }
    }

private:
    std::uint8_t m_shape;
    std::string_view m_bytes;
    int m_opens = 0;
};

void CheckFirstLine(std::string_view bytes, const std::wstring& line) {
    // The line is the widened start of the bytes...
    FUZZ_CHECK(line.size() <= bytes.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        FUZZ_CHECK(line[i] == static_cast<wchar_t>(byte));
        FUZZ_CHECK(byte != '\n' && byte != 0x1A && byte != 0);
        // A CR stays unless an LF follows it.
        FUZZ_CHECK(byte != '\r' || i + 1 >= bytes.size() || bytes[i + 1] != '\n');
    }
    // ...and stops only at LF, CR LF, 0x1A, a zero byte or the end.
    if (line.size() < bytes.size()) {
        const std::size_t n = line.size();
        const char stop = bytes[n];
        FUZZ_CHECK(stop == '\n' || stop == '\x1a' || stop == '\0' ||
                   (stop == '\r' && n + 1 < bytes.size() && bytes[n + 1] == '\n'));
    }
}

void CheckLanguageCode(const std::wstring& line, const std::wstring& code) {
    bool earlierFound = false;
    bool codeListed = code.empty();
    for (const wchar_t* candidate : kLanguageCodes) {
        if (code == candidate) {
            FUZZ_CHECK(!earlierFound);
            FUZZ_CHECK(line.find(candidate) != std::wstring::npos);
            codeListed = true;
            break;
        }
        if (line.find(candidate) != std::wstring::npos) earlierFound = true;
    }
    FUZZ_CHECK(codeListed);
    FUZZ_CHECK(!code.empty() || !earlierFound);
}

}  // namespace
}  // namespace pagewell::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pagewell;
    using namespace pagewell::fuzz;
    if (size == 0) return 0;
    const std::uint8_t shape = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::wstring line = FirstLineOf(bytes);
    CheckFirstLine(bytes, line);
    const std::wstring code = LanguageCodeOf(line);
    CheckLanguageCode(line, code);

    // The reader, fed in chunks cut where the shape says, gives what the
    // rules give on the whole file.
    FirstLineReader reader;
    VersionFilePlatform::ForEachChunk(shape >> 3, bytes,
                                      [&](std::string_view chunk) { return reader.Take(chunk); });
    FUZZ_CHECK(reader.LanguageCode() == code);
    FUZZ_CHECK(reader.Shown() == line.substr(0, FirstLineReader::kShownCharacters));

    VersionFilePlatform platform(shape, bytes);
    const std::wstring detected = DetectManualLanguage(platform, kVersionFile);
    const bool readable = (shape & 1) && !(shape & 2) && !(shape & 4);
    FUZZ_CHECK(detected == (readable ? code : std::wstring()));
    // A holder that never lets go is tried a bounded number of times.
    FUZZ_CHECK(platform.Opens() <= ((shape & 1) ? 10 : 0));
    return 0;
}
