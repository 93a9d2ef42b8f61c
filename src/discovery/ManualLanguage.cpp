#include "discovery/ManualLanguage.h"

#include "platform/Text.h"
#include "platform/Trace.h"

namespace pagewell {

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

std::wstring DetectManualLanguage(PlatformOps& platform, const std::wstring& versionFile) {
    if (!platform.FileExists(versionFile)) return {};
    std::string head;
    bool read = false;
    try {
        read = platform.ReadFileHead(versionFile, head);
    } catch (const FileException&) {
        // A file that cannot be read names no edition; the run copies nothing.
    }
    if (!read) {
        TraceLine(platform, {L"installed version file ", versionFile, L" cannot be read"});
        return {};
    }
    const std::wstring line = FirstLineOf(head);
    const std::wstring language = LanguageCodeOf(line);
    TraceLine(platform,
              {language.empty() ? L"installed edition: none" : L"installed edition ", language,
               L", from the line \"", std::wstring_view(line).substr(0, 200), L"\" of ", versionFile});
    return language;
}

}  // namespace pagewell
