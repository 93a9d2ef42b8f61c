#include "check/PdfContent.h"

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

// A file qpdf could not read at all.
PdfVerdict Unreadable(std::string_view bytes, const char* why) {
    if (bytes.empty()) return {PdfProblem::Broken, "an empty file: " + std::string(why)};
    return {PdfProblem::Broken, why};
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
        return Unreadable(bytes, error.what());
    } catch (const std::exception& error) {
        return Unreadable(bytes, error.what());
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
