#include "discovery/ManualLanguage.h"

#include <array>
#include <bit>
#include <iterator>

#include "platform/FolderChain.h"
#include "platform/Text.h"
#include "platform/Trace.h"

namespace pagewell {

namespace {

constexpr std::size_t kCodeCount = std::size(kLanguageCodes);

constexpr std::size_t CodeLength(const wchar_t* code) {
    std::size_t length = 0;
    while (code[length] != 0) ++length;
    return length;
}

constexpr bool CodesFitTheReader() {
    // One bit a code, and at most two characters: the last character of the
    // line is all the reader keeps of it. No code holds a character that
    // ends or is left out of the line.
    if (kCodeCount > 32) return false;
    for (const wchar_t* code : kLanguageCodes) {
        const std::size_t length = CodeLength(code);
        if (length < 1 || length > 2) return false;
        for (std::size_t i = 0; i < length; ++i)
            if (code[i] > 0xFF || code[i] == L'\n' || code[i] == L'\r' || code[i] == 0x1A) return false;
    }
    return true;
}
static_assert(CodesFitTheReader());

// For each character, the codes that end in it: most characters end none,
// and cost one look.
constexpr std::array<std::uint32_t, 256> kCodesEndingIn = [] {
    std::array<std::uint32_t, 256> ends{};
    for (std::size_t i = 0; i < kCodeCount; ++i)
        ends[kLanguageCodes[i][CodeLength(kLanguageCodes[i]) - 1]] |= std::uint32_t{1} << i;
    return ends;
}();

}  // namespace

std::wstring FirstLineOf(std::string_view bytes) {
    std::wstring line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (byte == 0x1A || byte == '\n') break;
        if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') break;
        line.push_back(static_cast<wchar_t>(byte));
    }
    return line.substr(0, line.find(L'\0'));
}

std::wstring LanguageCodeOf(std::wstring_view line) {
    for (const wchar_t* code : kLanguageCodes) {
        if (Contains(line, code)) return code;
    }
    return {};
}

void FirstLineReader::Add(wchar_t character) {
    for (std::uint32_t ends = kCodesEndingIn[character]; ends != 0; ends &= ends - 1) {
        const int i = std::countr_zero(ends);
        const wchar_t* code = kLanguageCodes[i];
        if (code[1] == 0 || code[0] == m_last) m_seen |= std::uint32_t{1} << i;
    }
    m_last = character;
    if (m_shown.size() < kShownCharacters) m_shown.push_back(character);
}

bool FirstLineReader::Take(std::string_view bytes) {
    for (const char raw : bytes) {
        if (m_ended) break;
        const unsigned char byte = static_cast<unsigned char>(raw);
        if (m_pendingCr) {
            m_pendingCr = false;
            if (byte == '\n') {
                m_ended = true;  // CR LF reads as LF
                break;
            }
            Add(L'\r');  // a lone CR stays in the line
        }
        switch (byte) {
            case '\n':
            case 0x1A:  // the end of the file in text mode
            case 0:     // the line is cut here
                m_ended = true;
                break;
            case '\r':
                m_pendingCr = true;
                break;
            default:
                Add(static_cast<wchar_t>(byte));
        }
    }
    return !m_ended;
}

std::wstring FirstLineReader::LanguageCode() const {
    for (std::size_t i = 0; i < kCodeCount; ++i) {
        if (m_seen & (std::uint32_t{1} << i)) return kLanguageCodes[i];
    }
    return {};
}

std::wstring FirstLineReader::Shown() const {
    // A CR that ended the file stays in the line.
    if (m_pendingCr && m_shown.size() < kShownCharacters) return m_shown + L'\r';
    return m_shown;
}

std::wstring DetectManualLanguage(PlatformOps& platform, const std::wstring& versionFile) {
    if (!platform.FileExists(versionFile)) return {};
    FirstLineReader reader;
    const auto take = [&reader](std::string_view bytes) { return reader.Take(bytes); };
    std::uint32_t error = 0;
    std::uint32_t attempts = 0;
    try {
        do {
            if (attempts > 0) platform.Wait(kVersionReadRetryDelayMs);
            error = platform.ReadFileHead(versionFile, take);
        } while (error == kErrorSharingViolation && ++attempts < kVersionReadAttempts);
    } catch (const FileException& raised) {
        // A file that cannot be read names no edition; the run copies nothing.
        TraceLine(platform, {L"installed version file ", versionFile, L" cannot be read, error ",
                             Decimal(raised.error)});
        return {};
    }
    if (error == kErrorSharingViolation) {
        TraceLine(platform, {L"installed version file ", versionFile,
                             L" cannot be opened, error 32, through ", Decimal(kVersionReadAttempts),
                             L" tries: another program holds it open and shares no reading"});
        return {};
    }
    if (error != 0) {
        TraceLine(platform,
                  {L"installed version file ", versionFile, L" cannot be opened, error ", Decimal(error)});
        return {};
    }
    const std::wstring language = reader.LanguageCode();
    const wchar_t* const edition = language.empty() ? L"installed edition: none" : L"installed edition ";
    // The line was read elevated and the trace is open to every program of
    // the session: it is shown only when it is the manual's own file, not a
    // link's target that could be any file on the machine.
    FileStatus status;
    const bool ownFile = platform.GetLinkStatus(versionFile, status) && !LeadsElsewhere(status) &&
                         NoLinkOnTheWay(platform, versionFile.substr(0, versionFile.rfind(L'\\') + 1));
    if (ownFile) {
        TraceLine(platform,
                  {edition, language, L", from the line \"", reader.Shown(), L"\" of ", versionFile});
    } else {
        TraceLine(platform, {edition, language, L", from the first line of ", versionFile,
                             L" (not shown: the file or a folder on its way is a link)"});
    }
    return language;
}

}  // namespace pagewell
