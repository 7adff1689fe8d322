/*
 * Shows a meeting's brief as one styled text document on a bordered surface, with a button below
 * it when an earlier recording was matched. words turns the lines from BriefText into a document,
 * and the panel puts a new one into its text view at the start and at each change of look. The
 * height follows from the width: a resize of the panel or of the text's viewport leads to fitText,
 * which wraps the document and sets the view's height. A click on the button hands the matched
 * recording's folder to the callback given at construction.
 */
#include "scribwell/windows/MeetingPrepViews/MeetingPrepPanel.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlockFormat>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>

#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskSurface.h"
#include "scribwell/windows/MeetingDocuments/MarkdownPreview.h"
#include "scribwell/windows/MeetingPrepViews/BriefText.h"

namespace scribwell {

namespace {
QTextCharFormat look(const QFont& font, const QColor& colour) {
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(colour);
    return format;
}
}  // namespace

// The colours are looked up for the given view and written into the text formats, so a finished
// document does not follow a change of look and has to be built again. The caller owns the result.
std::unique_ptr<QTextDocument> MeetingPrepPanel::words(const MeetingPrep::Brief& brief, const QWidget* view) {
    auto document = std::make_unique<QTextDocument>();
    document->setDocumentMargin(0);
    QTextCursor cursor(document.get());
    const QColor ink = Brand::ink.on(view), sub = Brand::sub.on(view), faint = Brand::faint.on(view);
    bool first = true;
    for (const auto& line : BriefText::lines(brief, std::chrono::system_clock::now())) {
        QTextBlockFormat paragraph;
        // This height type adds 2 between the lines and leaves each line as tall as its font
        // needs.
        paragraph.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
        paragraph.setBottomMargin(line.spacingAfter);
        // A new document already holds one empty block. The first line takes that block over;
        // inserting one would leave a blank paragraph on top.
        if (first)
            cursor.setBlockFormat(paragraph);
        else
            cursor.insertBlock(paragraph);
        first = false;
        using Kind = BriefText::Line::Kind;
        switch (line.kind) {
        case Kind::note:
            cursor.insertText(toQString(line.text), look(Fonts::system(12), sub));
            break;
        case Kind::labelled:
            cursor.insertText(toQString(line.label + ": "), look(Fonts::system(12, QFont::DemiBold), ink));
            cursor.insertText(toQString(line.text), look(Fonts::system(12), ink));
            break;
        case Kind::heading:
            cursor.insertText(toQString(line.text), look(Fonts::system(12, QFont::DemiBold), ink));
            break;
        case Kind::bullet:
            // The bullet is ordinary text, not a Qt list, which lets it have the faint colour
            // while the words after it are in ink.
            cursor.insertText(QStringLiteral("\u2022  "), look(Fonts::system(12), faint));
            for (const auto& run : MarkdownPreview::inlineRuns(line.text))
                cursor.insertText(toQString(run.text),
                                  look(Fonts::system(12, run.strong ? QFont::DemiBold : QFont::Normal), ink));
            break;
        }
    }
    return document;
}

MeetingPrepPanel::MeetingPrepPanel(const MeetingPrep::Brief& brief, OnOpen onOpen, QWidget* parent)
    : QWidget(parent), brief_(brief), onOpen_(std::move(onOpen)) {
    setObjectName(QStringLiteral("upcoming.prep"));
    // Stays empty without a match, and openClicked then does nothing.
    if (brief.match) recording_ = brief.match->recording.dir;

    surface_ = new VeskSurface(Tone(Brand::surface), 10, Tone(Brand::line), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 2, 0, 0);
    outer->addWidget(surface_);

    auto* stack = new QVBoxLayout(surface_);
    stack->setSpacing(10);
    stack->setContentsMargins(12, 10, 12, 10);
    text_ = new QTextBrowser(surface_);
    text_->setObjectName(QStringLiteral("meeting-words"));
    text_->setFrameShape(QFrame::NoFrame);
    text_->setOpenLinks(false);
    text_->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    text_->viewport()->setAutoFillBackground(false);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The view does not become the owner of a document set on it. Once released from its
    // unique_ptr the document needs a parent, which the next line gives it, so that it goes with
    // the view at the latest.
    text_->setDocument(words(brief, this).release());
    text_->document()->setParent(text_);
    // A starting height, until fitText knows the width of the viewport.
    text_->setFixedHeight(20);
    // The text is measured again whenever the width it is shown in changes.
    text_->viewport()->installEventFilter(this);
    stack->addWidget(text_);
    // The words take their colours from the look: written again when it changes.
    connect(&BrandAppearance::shared(), &BrandAppearance::changed, this, [this] {
        // Uses the panel's own copy of the brief, as the one passed to the constructor may be gone
        // by now. The new document has no wrapping width yet, so fitText has to follow.
        text_->setDocument(words(brief_, this).release());
        text_->document()->setParent(text_);
        fitText();
    });

    if (brief.match) {
        open_ = new VeskButton(localisedQString("Open this recording", "Открыть эту запись"), VeskButton::Kind::secondary,
                               VeskButton::Size::small, surface_);
        open_->setObjectName(QStringLiteral("upcoming.prep.open"));
        open_->setSymbol(QStringLiteral("arrow.up.right"));
        open_->setFont(Fonts::system(12, QFont::Medium));
        connect(open_, &QAbstractButton::clicked, this, [this] { openClicked(); });
        stack->addWidget(open_, 0, Qt::AlignLeft);
    }
}

void MeetingPrepPanel::openClicked() {
    if (recording_ && onOpen_) onOpen_(*recording_);
}

int MeetingPrepPanel::textHeight() const { return text_->height(); }

void MeetingPrepPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitText();
}

bool MeetingPrepPanel::eventFilter(QObject* watched, QEvent* event) {
    // The viewport can change width while the panel does not, as when the scroll bar appears. The
    // event is passed on, so the viewport still handles its own resize.
    if (watched == text_->viewport() && event->type() == QEvent::Resize) fitText();
    return QWidget::eventFilter(watched, event);
}

void MeetingPrepPanel::fitText() {
    // The text area grows with its text up to 220 and scrolls beyond.
    const int width = text_->viewport()->width();
    // Before the first layout there may be no width to wrap to, and a height measured then would
    // mean nothing.
    if (width <= 0) return;
    // The width goes in first, since the document's height depends on where its lines wrap.
    text_->document()->setTextWidth(width);
    // Rounded up so that the last line is not cut: 87.2 gives 88. A text 300 high is held at 220
    // and scrolls.
    const int height = std::min(int(std::ceil(text_->document()->size().height())), maximumTextHeight);
    // Setting the height resizes the viewport, which leads back here; the comparison ends that
    // round once the height has settled. The height set is at least 1.
    if (height != text_->height()) text_->setFixedHeight(std::max(height, 1));
}

}  // namespace scribwell
