// The installed language edition, named in the first line of the installed
// version file.
#pragma once

#include <string>
#include <string_view>

#include "platform/PlatformOps.h"

namespace pagewell {

// The language codes in the order they are tested: the first one found
// anywhere in the line wins, so "J" beats every other.
inline constexpr const wchar_t* kLanguageCodes[] = {L"J",  L"EN", L"LA", L"BP", L"FC",
                                                    L"IE", L"KR", L"TW", L"CS"};

// The first line as the C runtime's text mode reads it: CR LF reads as LF,
// a lone CR stays, 0x1A ends the file, each byte becomes the wide character
// of the same value; the line ends before the first LF or zero byte.
std::wstring FirstLineOf(std::string_view bytes);

// The first code of kLanguageCodes that the line contains (case-sensitive),
// or empty.
std::wstring LanguageCodeOf(std::wstring_view line);

// The language code of the installed version file, or empty when the file
// is missing, cannot be opened or read, or names none.
std::wstring DetectManualLanguage(PlatformOps& platform, const std::wstring& versionFile);

}  // namespace pagewell
