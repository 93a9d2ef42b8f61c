// The first-line reader and the language detection on arbitrary bytes.
//
// Input: one byte that shapes the version file (bit 0: it exists, bit 1: it
// cannot be opened, bit 2: reading it raises), then the file's bytes.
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

    bool ReadFileHead(const std::wstring& path, std::string& bytes) override {
        FUZZ_CHECK(path == kVersionFile);
        if (!(m_shape & 1) || (m_shape & 2)) return false;
        if (m_shape & 4) throw FileException{kErrorAccessDenied};
        // What the platform promises: up to and including the first LF or
        // 0x1A, or everything when there is neither.
        const std::size_t end = m_bytes.find_first_of(std::string_view("\n\x1a", 2));
        bytes.assign(m_bytes.substr(0, end == std::string_view::npos ? end : end + 1));
        return true;
    }

private:
    std::uint8_t m_shape;
    std::string_view m_bytes;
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

    VersionFilePlatform platform(shape, bytes);
    const std::wstring detected = DetectManualLanguage(platform, kVersionFile);
    const bool readable = (shape & 1) && !(shape & 2) && !(shape & 4);
    FUZZ_CHECK(detected == (readable ? code : std::wstring()));
    return 0;
}
