#include "check/PdfContent.h"

#include <algorithm>
#include <cctype>

namespace pagewell::check {

std::string KindOfBytes(std::string_view bytes) {
    const auto starts = [&](std::string_view head) { return bytes.substr(0, head.size()) == head; };
    if (bytes.empty()) return "an empty file";
    // A reader finds the header within the first 1,024 bytes.
    if (bytes.substr(0, 1024).find("%PDF-") != std::string_view::npos) return {};
    if (starts("PK\x03\x04") || starts("PK\x05\x06"))
        return "a ZIP file or Office document (Word, Excel, PowerPoint), not a PDF";
    if (starts("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return "an older Office document (Word, Excel, PowerPoint), not a PDF";
    if (starts(std::string_view("\0\x05\x16\x07", 4)) || starts(std::string_view("\0\x05\x16\0", 4)))
        return "a macOS AppleDouble file (the ._ file a Mac leaves beside a copied one), not a PDF";
    if (starts("\x89PNG\r\n\x1A\n")) return "a PNG image, not a PDF";
    if (starts("\xFF\xD8\xFF")) return "a JPEG image, not a PDF";
    if (starts("GIF87a") || starts("GIF89a")) return "a GIF image, not a PDF";
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)))
        return "a TIFF image, not a PDF";
    if (starts("RIFF") && bytes.substr(8, 4) == "WEBP") return "a WebP image, not a PDF";
    // A web page, saved in place of the file it linked to: after a byte
    // order mark and white space, a tag.
    std::string_view text = bytes.substr(0, 512);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    std::string head(text.substr(first == std::string_view::npos ? text.size() : first, 64));
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    if (head.starts_with("<!doctype html") || head.starts_with("<html") || head.starts_with("<head") ||
        (head.starts_with("<?xml") && text.find("<html") != std::string_view::npos))
        return "an HTML page, not a PDF";
    return "no PDF: it does not begin with %PDF-";
}

}  // namespace pagewell::check

#ifdef PAGEWELL_WITH_QPDF

#include <exception>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <string>
#include <vector>

namespace pagewell::check {
namespace {

// Takes a page's content operators and drops them: parsing them is the
// test.
class DiscardContents : public QPDFObjectHandle::ParserCallbacks {
public:
    void handleObject(QPDFObjectHandle) override {}
    void handleEOF() override {}
};

constexpr std::size_t kWarningsTold = 3;

// What qpdf had to repair: its first warnings, and how many more there were.
std::string RepairReason(const std::vector<QPDFExc>& warnings) {
    std::string reason = "readable only by repair: ";
    for (std::size_t i = 0; i < warnings.size() && i < kWarningsTold; ++i)
        reason += (i ? "; " : "") + std::string(warnings[i].what());
    if (warnings.size() > kWarningsTold)
        reason += " (and " + std::to_string(warnings.size() - kWarningsTold) + " more)";
    return reason;
}

// A file qpdf could not read at all: what it is instead, or where it
// broke off: the byte where qpdf gave up, or else its first complaint.
PdfVerdict Unreadable(std::string_view bytes, const char* why, qpdf_offset_t position,
                      const std::vector<QPDFExc>& warnings) {
    std::string what = KindOfBytes(bytes);
    if (what.empty()) {
        what = "a PDF cut short: it ends after " + std::to_string(bytes.size()) + " bytes";
        if (position > 0) {
            what += ", and qpdf lost it at byte " + std::to_string(position);
        } else {
            // qpdf reads a PDF from its end; "file is damaged" says nothing more.
            what += ", and qpdf lost it at its end";
            for (const QPDFExc& warning : warnings) {
                if (warning.getMessageDetail() == "file is damaged") continue;
                what += ": " + warning.getMessageDetail();
                break;
            }
        }
    }
    return {PdfProblem::Broken, why, what};
}

}  // namespace

bool PdfContentChecked() {
    return true;
}

// What `qpdf --check` does, in process: open, check the linearization when
// the file claims it, write the whole document to nowhere with every stream
// decoded, and parse every page's content. A warning means qpdf had to
// repair what it read.
std::optional<PdfVerdict> CheckPdfContent(std::string_view bytes, const std::string& name) {
    QPDF pdf;
    auto logger = QPDFLogger::create();
    logger->setInfo(logger->discard());
    logger->setWarn(logger->discard());
    logger->setError(logger->discard());
    pdf.setLogger(logger);
    pdf.setSuppressWarnings(true);
    try {
        pdf.processMemoryFile(name.c_str(), bytes.data(), bytes.size());
        bool sound = true;
        if (pdf.isLinearized()) sound = pdf.checkLinearization();
        QPDFWriter writer(pdf);
        Pl_Discard discard;
        writer.setOutputPipeline(&discard);
        writer.setDecodeLevel(qpdf_dl_all);
        writer.write();
        DiscardContents contents;
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            page.parseContents(&contents);
        }
        const std::vector<QPDFExc> warnings = pdf.getWarnings();
        if (!warnings.empty()) return PdfVerdict{PdfProblem::Broken, RepairReason(warnings)};
        if (!sound) return PdfVerdict{PdfProblem::Broken, "its linearization data are wrong"};
    } catch (const QPDFExc& error) {
        if (!bytes.empty() && error.getErrorCode() == qpdf_e_password)
            return PdfVerdict{PdfProblem::NeedsPassword, error.what()};
        return Unreadable(bytes, error.what(), error.getFilePosition(), pdf.getWarnings());
    } catch (const std::exception& error) {
        return Unreadable(bytes, error.what(), 0, pdf.getWarnings());
    }
    return std::nullopt;
}

}  // namespace pagewell::check

#else

namespace pagewell::check {

bool PdfContentChecked() {
    return false;
}

std::optional<PdfVerdict> CheckPdfContent(std::string_view, const std::string&) {
    return std::nullopt;
}

}  // namespace pagewell::check

#endif
