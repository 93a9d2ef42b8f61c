#include "check/CheckReport.h"

#include <cstdio>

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

std::string JsonString(std::wstring_view text) {
    std::string json = "\"";
    auto unit = [&](std::uint32_t value) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(value));
        json += buffer;
    };
    ForEachCodePoint(text, [&](std::uint32_t code) {
        switch (code) {
            case '"':
                json += "\\\"";
                return;
            case '\\':
                json += "\\\\";
                return;
            case '\b':
                json += "\\b";
                return;
            case '\f':
                json += "\\f";
                return;
            case '\n':
                json += "\\n";
                return;
            case '\r':
                json += "\\r";
                return;
            case '\t':
                json += "\\t";
                return;
            default:
                break;
        }
        if (code < 0x20 || code >= 0x7F) {
            if (code > 0xFFFF) {
                unit(0xD800 + ((code - 0x10000) >> 10));
                unit(0xDC00 + ((code - 0x10000) & 0x3FF));
            } else {
                unit(code);
            }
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

std::string FormatPlain(const CheckResult& result) {
    std::string text =
        "Payload " + Utf8(result.payload) + ", the package taken to lie in " + Utf8(result.moduleDir) + "\n";
    for (const MachinePlan& machine : result.machines) {
        text += "\n" + Label(machine) + ":\n";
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
    std::string json = "{\"payload\": " + JsonString(result.payload) + ",\n \"machines\": [";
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

int RunCheck(const std::vector<std::filesystem::path>& arguments, std::string& out, std::string& err) {
    bool json = false;
    std::vector<std::filesystem::path> folders;
    for (const std::filesystem::path& argument : arguments) {
        if (argument == "--json") {
            json = true;
        } else {
            folders.push_back(argument);
        }
    }
    if (folders.size() != 1) {
        err = "usage: pagewell-check [--json] PACKAGE_FOLDER\n";
        return kExitNoPackage;
    }
    Package package;
    std::string error;
    if (!LoadPackage(folders[0], package, error)) {
        err = "pagewell-check: " + folders[0].string() + ": " + error + "\n";
        return kExitNoPackage;
    }
    const CheckResult result = CheckPackage(package);
    if (result.payload.empty()) {
        err = "pagewell-check: " + folders[0].string() + ": holds neither ZA nor ZBC\n";
        return kExitNoPackage;
    }
    out = json ? FormatJson(result) : FormatPlain(result);
    return result.HasErrors() ? kExitErrors : kExitClean;
}

}  // namespace pagewell::check
