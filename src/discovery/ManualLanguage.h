// The installed language edition, named in the first line of the installed
// version file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/PlatformOps.h"

namespace pagewell {

// The language codes in the order they are tested: the first one found
// anywhere in the line wins, so "J" beats every other.
inline constexpr const wchar_t* kLanguageCodes[] = {L"J",  L"EN", L"LA", L"BP", L"FC",
                                                    L"IE", L"KR", L"TW", L"CS"};

// A program that holds the version file for a moment and shares no reading
// (a scanner) is waited out: this many opens, this long apart. One that
// keeps it refuses, and the run copies nothing.
inline constexpr std::uint32_t kVersionReadAttempts = 10;
inline constexpr std::uint32_t kVersionReadRetryDelayMs = 30;

// The first line as the C runtime's text mode reads it: CR LF reads as LF,
// a lone CR stays, 0x1A ends the file, each byte becomes the wide character
// of the same value; the line ends before the first LF or zero byte. With
// LanguageCodeOf, the rules stated on the whole file at once: the reading
// below must give what they give, for every file.
std::wstring FirstLineOf(std::string_view bytes);

// The first code of kLanguageCodes that the line contains (case-sensitive),
// or empty.
std::wstring LanguageCodeOf(std::wstring_view line);

// The first line's language code and start, read as the file streams in, in
// chunks cut anywhere: what FirstLineOf and LanguageCodeOf give on the whole
// file, in fixed memory however long the line. It keeps which codes the
// line held so far (a "J" late in the line still beats an "EN" early in
// it), the line's last character (a code may straddle two chunks), whether
// a CR waits for the next byte, and the start of the line for the trace.
class FirstLineReader {
public:
    // The characters of the line kept for the trace.
    static constexpr std::size_t kShownCharacters = 200;

    // The next bytes of the file; false once the line has ended, so that
    // nothing more need be read.
    bool Take(std::string_view bytes);
    // Once the file has ended or Take said false.
    std::wstring LanguageCode() const;
    // The line's first kShownCharacters characters.
    std::wstring Shown() const;

private:
    void Add(wchar_t character);

    std::uint32_t m_seen = 0;  // bit i: kLanguageCodes[i] occurs in the line
    wchar_t m_last = 0;        // the line's last character so far
    bool m_pendingCr = false;  // the last byte was a CR: the next decides if it stays
    bool m_ended = false;
    std::wstring m_shown;
};

// The language code of the installed version file, or empty when the file
// is missing, cannot be opened or read, or names none.
std::wstring DetectManualLanguage(PlatformOps& platform, const std::wstring& versionFile);

}  // namespace pagewell
