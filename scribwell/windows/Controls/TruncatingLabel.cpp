/*
 * Draws one line of text that adapts to whatever width the layout leaves it. setForms keeps the
 * candidate texts and makes the first one the label's text; fittingForm picks among them by
 * measured width, shownText elides that pick, and paintEvent draws the result in place of QLabel's
 * own painting. The drawn form is worked out afresh at every paint, while the tip is renewed in
 * setForms and on resize.
 */
#include "scribwell/windows/Controls/TruncatingLabel.h"

#include <QPainter>
#include <QStyle>

namespace scribwell {

TruncatingLabel::TruncatingLabel(const QString& text, QWidget* parent, Qt::TextElideMode mode)
    : QLabel(text, parent), mode_(mode) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setTextFormat(Qt::PlainText);
}

void TruncatingLabel::setForms(const QStringList& forms) {
    forms_ = forms;
    setText(forms.isEmpty() ? QString() : forms.front());
    tipWhenShortened();
}

QString TruncatingLabel::fittingForm() const {
    // Forms set for another text than the one shown now count no more.
    if (forms_.size() < 2 || forms_.front() != text()) return text();
    const int room = contentsRect().width();
    for (const QString& form : forms_)
        if (fontMetrics().horizontalAdvance(form) <= room) return form;
    return forms_.back();
}

void TruncatingLabel::tipWhenShortened() {
    // Without usable forms the tip is left alone, so one set by the label's owner survives a
    // resize.
    if (forms_.size() < 2 || forms_.front() != text()) return;
    setToolTip(fittingForm() == text() ? QString() : text());
}

void TruncatingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    tipWhenShortened();
}

QString TruncatingLabel::shownText() const {
    return fontMetrics().elidedText(fittingForm(), mode_, contentsRect().width());
}

QString TruncatingLabel::cutAtWord(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    const QString ellipsis(QChar(0x2026));
    // Steps back one space at a time: "one two three" is tried as "one two…", then "one…". A space
    // at index 0 has no word before it and ends the search.
    for (qsizetype end = text.lastIndexOf(QLatin1Char(' ')); end > 0; end = text.lastIndexOf(QLatin1Char(' '), end - 1)) {
        const QString kept = text.left(end).trimmed();
        if (!kept.isEmpty() && metrics.horizontalAdvance(kept + ellipsis) <= width) return kept + ellipsis;
    }
    return metrics.elidedText(text, Qt::ElideRight, width);
}

QSize TruncatingLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void TruncatingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    // An enabled label takes the Active colours even in an inactive window, so its text does not
    // change when the window loses activation.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, shownText());
}

}  // namespace scribwell
