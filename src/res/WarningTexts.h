// The locked-file warning texts and the map from UI language to text.
#pragma once

#include <cstdint>
#include <iterator>

namespace pagewell {

struct WarningText {
    std::uint32_t stringId;
    std::uint16_t uiLanguage;
    const wchar_t* text;
};

inline constexpr WarningText kWarningTexts[] = {
#define PAGEWELL_TEXT(stringId, uiLanguage, text) {stringId, uiLanguage, text},
#include "res/WarningTexts.inc"
#undef PAGEWELL_TEXT
};

// English (United States), and every language without a text of its own.
inline constexpr std::uint32_t kDefaultWarningTextId = kWarningTexts[0].stringId;

// The string id for a UI language id, compared whole (primary language and
// sublanguage together): German of Switzerland gets the English text.
constexpr std::uint32_t WarningTextId(std::uint16_t uiLanguage) {
    for (const WarningText& entry : kWarningTexts) {
        if (entry.uiLanguage == uiLanguage) return entry.stringId;
    }
    return kDefaultWarningTextId;
}

static_assert(std::size(kWarningTexts) == 13);
static_assert(WarningTextId(0x0409) == 102 && WarningTextId(0x0807) == 102 && WarningTextId(0x0C0A) == 107);

}  // namespace pagewell
