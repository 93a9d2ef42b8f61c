#include "app/Seal.h"

#include <algorithm>
#include <limits>

#include "platform/FileRules.h"
#include "platform/Text.h"

namespace pagewell {
namespace {

// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF)
// into the platform's wide text: UTF-16 where wchar_t has 16 bits.
bool DecodeUtf8(std::string_view bytes, std::wstring& out) {
    out.clear();
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        std::uint32_t code = 0;
        std::size_t length = 0;
        std::uint32_t lowest = 0;
        if (b0 < 0x80) {
            code = b0, length = 1, lowest = 0;
        } else if ((b0 & 0xE0) == 0xC0) {
            code = b0 & 0x1F, length = 2, lowest = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            code = b0 & 0x0F, length = 3, lowest = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            code = b0 & 0x07, length = 4, lowest = 0x10000;
        } else {
            return false;
        }
        if (i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            code = (code << 6) | (b & 0x3F);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if constexpr (sizeof(wchar_t) == 2) {
            if (code >= 0x10000) {
                out.push_back(static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10)));
                out.push_back(static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
            } else {
                out.push_back(static_cast<wchar_t>(code));
            }
        } else {
            out.push_back(static_cast<wchar_t>(code));
        }
        i += length;
    }
    return true;
}

void AppendUtf8(std::uint32_t code, std::string& out) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

std::string EncodeUtf8(std::wstring_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto code = static_cast<std::uint32_t>(text[i]);
        if (sizeof(wchar_t) == 2 && code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size()) {
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(text[++i]) - 0xDC00);
        }
        AppendUtf8(code, out);
    }
    return out;
}

bool IsSealablePath(std::wstring_view path) {
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find(L'\\', start);
        if (!WindowsKeepsName(path.substr(start, end == std::wstring_view::npos ? end : end - start)))
            return false;
        if (end == std::wstring_view::npos) return true;
        start = end + 1;
    }
}

bool ParseDigest(std::string_view hex, Sha256Digest& digest) {
    if (hex.size() != 2 * digest.size()) return false;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;  // upper case too: one spelling per seal
    };
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = value(hex[2 * i]), low = value(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

bool ParseSize(std::string_view digits, std::uint64_t& size) {
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return false;
    size = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (size > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        size = size * 10 + digit;
    }
    return true;
}

}  // namespace

bool Seal::Parse(std::string_view text, Seal& out, std::string& error) {
    out = Seal{};
    Seal seal;
    std::size_t at = 0, lineNumber = 0;
    std::string_view previousPath;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNumber) + ": " + why;
        return false;
    };
    while (at < text.size()) {
        ++lineNumber;
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) return fail("no LF at the end");
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (lineNumber == 1) {
            if (line != kSealHeader) return fail("not \"" + std::string(kSealHeader) + "\"");
            continue;
        }
        const std::size_t firstSpace = line.find(' ');
        const std::size_t secondSpace =
            firstSpace == std::string_view::npos ? firstSpace : line.find(' ', firstSpace + 1);
        if (secondSpace == std::string_view::npos) return fail("not \"<sha256> <size> <path>\"");
        SealEntry entry;
        if (!ParseDigest(line.substr(0, firstSpace), entry.sha256))
            return fail("the SHA-256 is not 64 lowercase hexadecimal digits");
        if (!ParseSize(line.substr(firstSpace + 1, secondSpace - firstSpace - 1), entry.size))
            return fail("the size is not a decimal byte count");
        const std::string_view path = line.substr(secondSpace + 1);
        if (!DecodeUtf8(path, entry.path)) return fail("the path is not UTF-8");
        if (!IsSealablePath(entry.path)) return fail("the path is not a relative path of Windows names");
        if (lineNumber > 2 && !(previousPath < path))
            return fail("the paths are not sorted, or one comes twice");
        previousPath = path;
        if (!seal.byName_.emplace(FoldName(entry.path), seal.entries_.size()).second)
            return fail("the path names the same file as an earlier line");
        seal.entries_.push_back(std::move(entry));
    }
    if (lineNumber == 0) {
        error = "empty";
        return false;
    }
    out = std::move(seal);
    return true;
}

std::string Seal::Format(std::vector<SealEntry> entries) {
    std::vector<std::pair<std::string, const SealEntry*>> lines;
    for (const SealEntry& entry : entries) lines.emplace_back(EncodeUtf8(entry.path), &entry);
    std::sort(lines.begin(), lines.end());
    std::string text(kSealHeader);
    text.push_back('\n');
    for (const auto& [path, entry] : lines) {
        text += HexDigest(entry->sha256) + " " + std::to_string(entry->size) + " " + path + "\n";
    }
    return text;
}

const SealEntry* Seal::Find(std::wstring_view relativePath) const {
    const auto found = byName_.find(FoldName(relativePath));
    return found == byName_.end() ? nullptr : &entries_[found->second];
}

}  // namespace pagewell
