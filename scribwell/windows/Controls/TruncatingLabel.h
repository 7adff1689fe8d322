#pragma once
// A one-line label that gives way to its neighbours: it asks for its whole
// text but may be squeezed to nothing, and then cuts its text with "…".
#include <QLabel>

namespace scribwell {

class TruncatingLabel : public QLabel {
    Q_OBJECT
public:
    explicit TruncatingLabel(const QString& text = QString(), QWidget* parent = nullptr,
                             Qt::TextElideMode mode = Qt::ElideRight);

    Qt::TextElideMode elideMode() const { return mode_; }
    // The text, whole first, then shorter forms that leave out whole parts:
    // it shows the first that fits (the whole one as its tip), and cuts
    // only the last. `text()` stays the whole.
    void setForms(const QStringList& forms);
    // The text as drawn at the current width.
    QString shownText() const;
    bool isTruncated() const { return shownText() != text(); }
    // None of its forms fits, and the one drawn is cut with "…".
    bool isCut() const { return shownText() != fittingForm(); }

    QSize minimumSizeHint() const override;

    // `text` when it fits `width`, else as many of its first words as fit
    // with "…" after them (a word cut short only when not even the first
    // fits).
    static QString cutAtWord(const QString& text, const QFontMetrics& metrics, int width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The form that fits the width, or the last.
    QString fittingForm() const;
    void tipWhenShortened();

    Qt::TextElideMode mode_;
    QStringList forms_;
};

}  // namespace scribwell
