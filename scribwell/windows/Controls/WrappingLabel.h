#pragma once
// A label that shows its whole text on as many lines as its width needs. It
// breaks lines between words, and inside a word only where the word alone is
// longer than a line (a long file name), so nothing is cut off and it never
// asks for more width than it is given.
#include <QLabel>

namespace scribwell {

class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(const QString& text = QString(), QWidget* parent = nullptr);

    // The text on one line: as wide as it asks to be.
    QSize sizeHint() const override;
    // Room for a few letters on a line; the rest goes below.
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;
    // How many lines the text takes at `width`.
    int linesAt(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace scribwell
