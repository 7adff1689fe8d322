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
    // The text as drawn at the current width.
    QString shownText() const;
    bool isTruncated() const { return shownText() != text(); }

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_;
};

}  // namespace scribwell
