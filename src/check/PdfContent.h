// Whether a PDF opens as a whole document, asked of qpdf: the bytes the
// package check read, never the file again by its path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pagewell::check {

// False in a build without qpdf (a Windows build made before
// scripts/mingw-qpdf.sh): no content is checked there, and the report says so.
bool PdfContentChecked();

enum class PdfProblem {
    Broken,         // not a PDF, empty, cut short, or readable only by repair
    NeedsPassword,  // opens only with a user password
};

struct PdfVerdict {
    PdfProblem problem;
    std::string reason;  // qpdf's own words
    // When qpdf could not read it at all, what it is by its first bytes
    // ("an empty file", "a ZIP file or Office document", ...), or a PDF cut
    // short, with its size and where qpdf lost it. Empty otherwise.
    std::string what = {};
};

// What bytes are by their first bytes when they are no PDF ("an empty
// file", "a PNG image, not a PDF", ...); empty when they begin as a PDF.
std::string KindOfBytes(std::string_view bytes);

// Nothing when the bytes are a sound PDF; name is used in qpdf's messages.
std::optional<PdfVerdict> CheckPdfContent(std::string_view bytes, const std::string& name);

}  // namespace pagewell::check
