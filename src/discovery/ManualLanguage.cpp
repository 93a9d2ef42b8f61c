#include "discovery/ManualLanguage.h"

#include "platform/FolderChain.h"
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
    const wchar_t* const edition = language.empty() ? L"installed edition: none" : L"installed edition ";
    // The line was read elevated and the trace is open to every program of
    // the session: it is shown only when it is the manual's own file, not a
    // link's target that could be any file on the machine.
    FileStatus status;
    const bool ownFile = platform.GetLinkStatus(versionFile, status) && !LeadsElsewhere(status) &&
                         NoLinkOnTheWay(platform, versionFile.substr(0, versionFile.rfind(L'\\') + 1));
    if (ownFile) {
        TraceLine(platform, {edition, language, L", from the line \"", std::wstring_view(line).substr(0, 200),
                             L"\" of ", versionFile});
    } else {
        TraceLine(platform, {edition, language, L", from the first line of ", versionFile,
                             L" (not shown: the file or a folder on its way is a link)"});
    }
    return language;
}

}  // namespace pagewell
