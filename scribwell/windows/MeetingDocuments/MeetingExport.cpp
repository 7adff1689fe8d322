/*
 * Builds a meeting's Markdown, makes a file name from its title and prints Markdown to a PDF. The
 * three methods are independent and keep no state; a caller can pass the result of markdown() to
 * writePDF(), which has MarkdownPreview lay it out and then paints it page by page. A document
 * without text takes a separate path that writes a PDF with no pages by hand.
 */
#include "scribwell/windows/MeetingDocuments/MeetingExport.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextCursor>
#include <QTextDocument>

#include "platform/text/MadeName.h"
#include "scribwell/core/Companion/PlayerClock.h"
#include "scribwell/core/PostProcessing/SpeakerNames.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextJoin.h"
#include "scribwell/core/Support/TextTrim.h"
#include "scribwell/windows/MeetingDocuments/MarkdownPreview.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {

// A PDF without pages: what an empty document lays out to.
bool writeEmptyPdf(const fs::path& file) {
    QFile out(QString::fromStdString(file.string()));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    std::string body = "%PDF-1.4\n";
    // The cross-reference table needs each object's byte offset, so the size is noted just before
    // the object is appended: 9 for the catalog, 58 for the page tree. Any change to the text
    // above an object shifts these, which is why they are measured.
    const size_t catalog = body.size();
    body += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    const size_t pages = body.size();
    body += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    const size_t xref = body.size();
    char table[128];
    // Each entry must be exactly 20 bytes, hence the zero padding and the space before the
    // newline. Entry 0 is the required free one, making three entries for two objects.
    std::snprintf(table, sizeof table, "xref\n0 3\n0000000000 65535 f \n%010zu 00000 n \n%010zu 00000 n \n", catalog,
                  pages);
    body += table;
    body += "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    // A short write or a failed flush counts as failure, so true means that the whole body was
    // handed to the system.
    return out.write(body.data(), qint64(body.size())) == qint64(body.size()) && out.flush();
}

}  // namespace

// Empty parts are left out together with their separators. The summary keeps its line breaks and
// its own Markdown; only its ends are trimmed.
std::string MeetingExport::markdown(const std::string& title, const std::string& date,
                                    const std::vector<std::string>& participants,
                                    const std::optional<std::string>& summary,
                                    const std::optional<Transcript>& transcript,
                                    const std::optional<SpeakerNameRecord>& names, bool includeTranscript) {
    // The title, the people and the speakers' names stay on their lines:
    // none of them can start a heading or a list of its own.
    std::vector<std::string> blocks = {"# " + Transcript::oneLine(title)};
    std::vector<std::string> meta;
    if (!date.empty()) meta.push_back(Transcript::oneLine(date));
    if (!participants.empty()) meta.push_back(Transcript::oneLine(joined(participants, ", ")));
    if (!meta.empty()) blocks.push_back(joined(meta, " \u00b7 "));
    if (summary && !summary->empty()) blocks.push_back(trimmedText(*summary));
    if (includeTranscript && transcript) {
        blocks.push_back(std::string("## ") + localised("Transcript", "Расшифровка"));
        std::vector<std::string> lines;
        for (const auto& s : SpeakerNames::forReading(*transcript, names).segments)
            lines.push_back("**" + playerClockOfMilliseconds(s.start_ms) + " " + Transcript::oneLine(s.speaker) + ":** " +
                            Transcript::oneLine(s.text));
        // The blank line makes each segment a paragraph; with a single newline the preview would
        // run them together with spaces.
        blocks.push_back(joined(lines, "\n\n"));
    }
    return joined(blocks, "\n\n") + "\n";
}

std::string MeetingExport::fileName(const std::string& title, const std::string& extension) {
    // What other systems forbid in a name, and the line breaks, become "-".
    platform::MadeName::Options options;
    options.separators = U":\\?*\"<>|\n\u2028\u2029";
    options.separatorAs = U'-';
    options.characters = 120;
    // Leaves space for the dot and the extension, which is passed without its dot. The comparison
    // comes first because the unsigned subtraction would wrap round to a huge number for a very
    // long extension.
    const size_t room = platform::MadeName::room > extension.size() + 1 ? platform::MadeName::room - extension.size() - 1 : 0;
    std::string name = platform::MadeName::part(title, room, options);
    if (name.empty()) name = "meeting";
    return name + "." + extension;
}

bool MeetingExport::writePDF(const std::string& markdown, const fs::path& file) {
    auto document = MarkdownPreview::render(markdown);
    QTextCursor all(document.get());
    all.select(QTextCursor::Document);
    QTextCharFormat black;
    black.setForeground(Qt::black);
    // The preview uses the palette's text colour, which may be light on a dark desktop. Merging
    // changes only the colour and keeps fonts and links.
    all.mergeCharFormat(black);
    if (document->isEmpty()) return writeEmptyPdf(file);

    QPdfWriter writer(QString::fromStdString(file.string()));
    writer.setResolution(72);  // one unit is one point
    writer.setPageLayout(QPageLayout(QPageSize(QSizeF(pageWidth, pageHeight), QPageSize::Point), QPageLayout::Portrait,
                                     QMarginsF(0, 0, 0, 0), QPageLayout::Point));
    const QSizeF area(pageWidth - 2 * margin, pageHeight - 2 * margin);
    // Set before the page count is asked for, so that text is measured for the PDF and not for the
    // screen. The page size then cuts the layout into slices of 487 by 734 points.
    document->documentLayout()->setPaintDevice(&writer);
    document->setPageSize(area);

    QPainter painter;
    if (!painter.begin(&writer)) return false;
    const int pages = document->pageCount();
    for (int page = 0; page < pages; ++page) {
        // The writer opens with its first page ready, so only later pages are added.
        if (page > 0) writer.newPage();
        painter.save();
        // Moves this page's slice of the document to the top margin: for the second page the shift
        // is 54 - 734 = -680, which brings y 734 to 54. The clip, in document coordinates, keeps
        // neighbouring slices out of the margins.
        painter.translate(margin, margin - page * area.height());
        const QRectF shown(0, page * area.height(), area.width(), area.height());
        painter.setClipRect(shown);
        document->drawContents(&painter, shown);
        painter.restore();
    }
    return painter.end();
}

}  // namespace scribwell
