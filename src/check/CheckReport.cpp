#include "check/CheckReport.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pagewell::check {
namespace {

// The code points of a wide string: UTF-16 pairs joined where wchar_t is
// 16 bits, as they are on Windows.
template <typename Visit>
void ForEachCodePoint(std::wstring_view text, Visit visit) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto code = static_cast<std::uint32_t>(text[i]);
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size()) {
            const auto low = static_cast<std::uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        visit(code);
    }
}

// The short escape JSON has for a character, or null when it has none.
const char* ShortEscape(std::uint32_t code) {
    switch (code) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            return nullptr;
    }
}

// A code point as \uXXXX escapes of its UTF-16 units, as JSON counts them.
void AppendUnicodeEscape(std::string& json, std::uint32_t code) {
    auto unit = [&](std::uint32_t value) {
        char buffer[16];  // room for any unsigned value, which the format allows
        std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(value));
        json += buffer;
    };
    if (code > 0xFFFF) {
        unit(0xD800 + ((code - 0x10000) >> 10));
        unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
        unit(code);
    }
}

// Text as a JSON string in plain ASCII: every control character and every
// character past ASCII escaped.
std::string JsonString(std::wstring_view text) {
    std::string json = "\"";
    ForEachCodePoint(text, [&](std::uint32_t code) {
        if (const char* escape = ShortEscape(code)) {
            json += escape;
        } else if (code < 0x20 || code >= 0x7F) {
            AppendUnicodeEscape(json, code);
        } else {
            json.push_back(static_cast<char>(code));
        }
    });
    return json + "\"";
}

std::string JsonCopy(const PlannedCopy& copy) {
    return "{\"from\": " + JsonString(copy.from) + ", \"to\": " + JsonString(copy.to) + "}";
}

std::string Label(const MachinePlan& machine) {
    return Utf8(machine.region) + " computer" +
           (machine.edition.empty() ? std::string() : ", edition " + Utf8(machine.edition));
}

const char* SeverityName(Severity severity) {
    return severity == Severity::Error ? "error" : "note";
}

}  // namespace

std::string Utf8(std::wstring_view text) {
    std::string utf8;
    ForEachCodePoint(text, [&](std::uint32_t code) {
        if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;  // a lone half of a pair
        if (code < 0x80) {
            utf8.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            utf8.push_back(static_cast<char>(0xC0 | code >> 6));
            utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            utf8.push_back(static_cast<char>(0xE0 | code >> 12));
            utf8.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            utf8.push_back(static_cast<char>(0xF0 | code >> 18));
            utf8.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    });
    return utf8;
}

// UTF-8 as wide text; a byte that is no part of UTF-8 becomes U+FFFD.
std::wstring FromUtf8(const std::string& bytes) {
    std::wstring wide;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = lead < 0x80         ? 1
                                   : (lead >> 5) == 6  ? 2
                                   : (lead >> 4) == 14 ? 3
                                   : (lead >> 3) == 30 ? 4
                                                       : 0;
        std::uint32_t code = length == 1   ? lead
                             : length == 2 ? lead & 0x1F
                             : length == 3 ? lead & 0x0F
                                           : lead & 0x07;
        bool valid = length != 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        if (!valid || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            wide.push_back(L'\uFFFD');
            ++i;
        } else if (code > 0xFFFF && sizeof(wchar_t) == 2) {
            wide.push_back(static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10)));
            wide.push_back(static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
            i += length;
        } else {
            wide.push_back(static_cast<wchar_t>(code));
            i += length;
        }
    }
    return wide;
}

std::string PathText(const std::filesystem::path& path) {
#ifdef _WIN32
    return Utf8(path.wstring());
#else
    return path.string();
#endif
}

std::string FormatPlain(const CheckResult& result) {
    std::string text = result.contentChecked ? ""
                       : result.layoutOnly   ? "PDF content not checked: --layout-only\n"
                                             : "PDF content not checked: this build has no PDF library\n";
    text +=
        "Payload " + Utf8(result.payload) + ", the package taken to lie in " + Utf8(result.moduleDir) + "\n";
    for (const MachinePlan& machine : result.machines) {
        // Appended piece by piece: GCC 12's -Wrestrict misreads "\n" + a
        // temporary in an optimized build.
        text += '\n';
        text += Label(machine) + ":\n";
        for (const PlannedCopy& copy : machine.copies)
            text += "  " + Utf8(copy.from) + " -> " + Utf8(copy.to) + "\n";
        if (machine.copies.empty()) text += "  no PDF is copied\n";
        text += machine.versionFile ? "  version file replaced: " + Utf8(machine.versionFile->from) + " -> " +
                                          Utf8(machine.versionFile->to) + "\n"
                                    : std::string("  version file not replaced\n");
    }
    std::size_t errors = 0, notes = 0;
    text += "\nFindings:\n";
    for (const Finding& finding : result.findings) {
        (finding.severity == Severity::Error ? errors : notes) += 1;
        text += std::string("  ") + SeverityName(finding.severity) + " " + Utf8(finding.path) + ": " +
                Utf8(finding.message) + " [" + finding.code + "]\n";
    }
    if (result.findings.empty()) text += "  none\n";
    text += std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") + std::to_string(notes) +
            (notes == 1 ? " note\n" : " notes\n");
    return text;
}

std::string FormatJson(const CheckResult& result) {
    std::string json = "{\"payload\": " + JsonString(result.payload) +
                       ", \"contentChecked\": " + (result.contentChecked ? "true" : "false") +
                       ",\n \"machines\": [";
    for (std::size_t m = 0; m < result.machines.size(); ++m) {
        const MachinePlan& machine = result.machines[m];
        json += std::string(m ? ",\n  " : "\n  ") + "{\"region\": " + JsonString(machine.region) +
                ", \"edition\": " + (machine.edition.empty() ? "null" : JsonString(machine.edition)) +
                ",\n   \"copies\": [";
        for (std::size_t c = 0; c < machine.copies.size(); ++c) {
            json += std::string(c ? ",\n    " : "\n    ") + JsonCopy(machine.copies[c]);
        }
        json += "],\n   \"versionFile\": " + (machine.versionFile ? JsonCopy(*machine.versionFile) : "null") +
                "}";
    }
    json += "],\n \"findings\": [";
    for (std::size_t f = 0; f < result.findings.size(); ++f) {
        const Finding& finding = result.findings[f];
        json += std::string(f ? ",\n  " : "\n  ") + "{\"severity\": \"" + SeverityName(finding.severity) +
                "\", \"code\": " + JsonString(std::wstring(finding.code.begin(), finding.code.end())) +
                ", \"path\": " + JsonString(finding.path) + ", \"message\": " + JsonString(finding.message) +
                "}";
    }
    return json + "]}\n";
}

namespace {

constexpr const char* kUsage =
    "usage: pagewell-check [--json] [--layout-only] PACKAGE_FOLDER\n"
    "       pagewell-check --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "What Pagewell would do with the package in PACKAGE_FOLDER (the folder that\n"
    "holds ZA or ZBC, where Pagewell.exe goes) on every kind of computer it can\n"
    "update, and what in the package is wrong. Nothing is written.\n"
    "\n"
    "  --json         one JSON object on stdout, also when the check cannot run\n"
    "  --layout-only  the layout and the plan alone: no PDF is opened as a\n"
    "                 document (a build without qpdf needs it, or exits 1)\n"
    "  --help         this text\n"
    "  --version      the version, and whether this build checks PDF content\n"
    "\n"
    "Exit codes: 0 no error found; 1 at least one error; 2 the check could not\n"
    "run (no such folder, not a folder, a folder or file in it that cannot be\n"
    "read, neither ZA nor ZBC, or a wrong command line).\n";

// An argument as ASCII text, to compare with the options; other characters
// become '?'.
std::string AsciiOf(const std::filesystem::path& argument) {
    std::string text;
    for (const auto c : argument.native()) {
        const auto code = static_cast<std::uint32_t>(c);
        text.push_back(code < 0x80 ? static_cast<char>(code) : '?');
    }
    return text;
}

// What the command line asks for. unknown is the first option the check
// does not know; after "--" every argument is a folder.
struct Arguments {
    bool json = false, layoutOnly = false, help = false, version = false;
    std::string unknown;
    std::vector<std::filesystem::path> folders;
};

Arguments ParseArguments(const std::vector<std::filesystem::path>& arguments) {
    Arguments parsed;
    bool options = true;
    for (const std::filesystem::path& argument : arguments) {
        const std::string text = AsciiOf(argument);
        if (options && text == "--") {
            options = false;
        } else if (options && text == "--json") {
            parsed.json = true;
        } else if (options && text == "--layout-only") {
            parsed.layoutOnly = true;
        } else if (options && (text == "--help" || text == "-h")) {
            parsed.help = true;
        } else if (options && (text == "--version" || text == "-V")) {
            parsed.version = true;
        } else if (options && text.size() > 1 && text[0] == '-') {
            if (parsed.unknown.empty()) parsed.unknown = text;
        } else {
            parsed.folders.push_back(argument);
        }
    }
    return parsed;
}

// Exit 2: the line on stderr, and under --json one object on stdout too.
int CannotRun(const std::string& message, bool json, std::string& out, std::string& err) {
    err = "pagewell-check: " + message + "\n";
    if (json) out = "{\"error\": " + JsonString(FromUtf8(message)) + "}\n";
    return kExitNoPackage;
}

}  // namespace

int RunCheck(const std::vector<std::filesystem::path>& arguments, std::string& out, std::string& err) {
    const Arguments parsed = ParseArguments(arguments);
    const bool json = parsed.json;
    if (!parsed.unknown.empty())
        return CannotRun("unknown option '" + parsed.unknown + "' (see --help)", json, out, err);
    if (parsed.help) {
        out = std::string(kUsage) + kHelp;
        return kExitClean;
    }
    if (parsed.version) {
        out = std::string("pagewell-check " PAGEWELL_VERSION) +
              (PdfContentChecked() ? ", PDF content checked with qpdf\n"
                                   : ", PDF content not checked: built without qpdf\n");
        return kExitClean;
    }
    const std::vector<std::filesystem::path>& folders = parsed.folders;
    if (folders.size() != 1) {
        return CannotRun((folders.empty() ? std::string("no package folder given")
                                          : std::to_string(folders.size()) + " package folders given") +
                             "; usage: pagewell-check [--json] [--layout-only] PACKAGE_FOLDER",
                         json, out, err);
    }
    Package package;
    std::string error;
    if (!LoadPackage(folders[0], package, error))
        return CannotRun(PathText(folders[0]) + ": " + error, json, out, err);
    CheckOptions options;
    options.layoutOnly = parsed.layoutOnly;
    CheckResult result;
    try {
        result = CheckPackage(package, {}, options);
    } catch (const PackageReadError& error) {
        return CannotRun(PathText(folders[0]) + ": " + error.what(), json, out, err);
    }
    if (result.payload.empty())
        return CannotRun(PathText(folders[0]) + ": holds neither ZA nor ZBC", json, out, err);
    out = json ? FormatJson(result) : FormatPlain(result);
    return result.HasErrors() ? kExitErrors : kExitClean;
}

}  // namespace pagewell::check
