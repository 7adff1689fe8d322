#pragma once
// The push button of every window: flat, coloured from the brand palette,
// in four kinds and three sizes, with an optional picture before the title.
#include <QAbstractButton>
#include <QImage>
#include <optional>

#include "scribwell/windows/Controls/FocusRing.h"

namespace scribwell {

class VeskButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { primary, secondary, ghost, recording };
    enum class Size { small, regular, large };
    // The platform's control sizes, mapped onto `Size`.
    enum class ControlSize { mini, small, regular, large };

    struct Metrics {
        int height;          // intrinsic height
        int fontSize;        // title font, medium weight
        int pictureSide;     // picture height when `pictureSide` is none
        int radius;          // corner radius unless a pill
        int padding;         // horizontal padding, both sides together
        int leadingInset;    // content start with `leadingContent`
    };
    static const Metrics& metrics(Size size);
    static constexpr int pictureGap = 6;
    static constexpr int pictureColumn = 20;
    static constexpr int twoLineInset = 4;

    // Made the standard way: not bordered, the title, kind, size and the
    // size's font (system, medium).
    explicit VeskButton(const QString& title = QString(), Kind kind = Kind::secondary, Size size = Size::regular,
                        QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    void setKind(Kind kind);
    Size size() const { return size_; }
    void setSize(Size size);
    void setControlSize(ControlSize controlSize);
    bool isChosen() const { return chosen_; }
    void setChosen(bool chosen);
    bool leadingContent() const { return leadingContent_; }
    void setLeadingContent(bool leading);
    bool isPill() const { return pill_; }
    void setPill(bool pill);
    std::optional<qreal> pictureSide() const { return pictureSide_; }
    void setPictureSide(std::optional<qreal> side);
    // Image position "image only": the title is never drawn. The title is
    // then the button's tip, unless the button has a tip of its own.
    void setImageOnly(bool imageOnly);
    bool isImageOnly() const { return imageOnly_; }
    // Where the button is narrower than its title on one line, the title
    // breaks between words onto a second line and the button grows as high
    // as the two lines need, rather than cutting the title. Its least width
    // is then that of the title on two lines.
    void setWrapsTitle(bool wraps);
    bool wrapsTitle() const { return wrapsTitle_; }

    void setTitle(const QString& title);
    QString title() const { return text(); }
    // A picture drawn in the foreground colour (black shapes on clear).
    void setPicture(const QImage& picture);
    // A picture from the bundled symbol set; an empty name removes it.
    void setSymbol(const QString& name);
    QString symbol() const { return symbol_; }
    bool hasPicture() const;

    // Replaces the title and the picture (a symbol, or none), and the kind
    // when one is given.
    using QAbstractButton::show;
    void show(const QString& title, const std::optional<QString>& symbol, const std::optional<Kind>& kind);

    static QImage tinted(const QImage& image, const QColor& colour);

    // What the button draws now: none means no background.
    std::optional<QColor> backgroundColour() const;
    QColor foregroundColour() const;
    bool isHovering() const { return hovering_; }

    // Where the picture and the title go in bounds of `size`.
    struct Layout {
        QRectF picture;
        QRectF title;  // every line of it
        // The title's lines as drawn: one, or two where it wraps; the last
        // cut with "…" where even that has no room.
        QStringList lines;
        bool showsTitle = false;
        bool showsPicture = false;
    };
    Layout layoutIn(const QSizeF& size) const;
    QSizeF pictureSize() const;
    // The title does not fit the button's width and is cut with an ellipsis;
    // then, without a tool tip of its own, the button shows the whole title
    // as its tip.
    bool titleCut() const;

    QSize sizeHint() const override;
    // The size it asks for with its title shown, image only or not.
    QSize titledSizeHint() const;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool titleShown() const;
    qreal titleWidth() const;
    // The title on two lines, broken at the space that leaves the longer
    // line shortest among those that fit `room` (any room when none);
    // empty when the title has no space or no break fits.
    QStringList twoLines(std::optional<qreal> room) const;
    qreal lineHeight() const;
    qreal radius() const;
    void refit();

    Kind kind_;
    Size size_;
    bool chosen_ = false;
    bool leadingContent_ = false;
    bool pill_ = false;
    bool imageOnly_ = false;
    bool wrapsTitle_ = false;
    std::optional<qreal> pictureSide_;
    bool hovering_ = false;
    QImage picture_;
    QString symbol_;

    FocusRing focusRing_;
};

}  // namespace scribwell
