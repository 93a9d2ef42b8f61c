// Whether a PDF opens as a whole document, asked of qpdf: the bytes the
// package check loaded, never the file again by its path.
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
};

// Nothing when the bytes are a sound PDF; name is used in qpdf's messages.
std::optional<PdfVerdict> CheckPdfContent(std::string_view bytes, const std::string& name);

}  // namespace pagewell::check
