#pragma once
// The form kit of the settings pages, the setup wizard and the dictation
// pane: rows with a symbol, a title, a detail line and trailing controls;
// rounded boxes of rows split by hairlines; titled sections; groups;
// secondary text; link buttons; small action buttons; a scrolling page.
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "scribwell/windows/Controls/BrandAppearance.h"

class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QBoxLayout;

namespace scribwell {

class VeskButton;

// A word-wrapped text with a maximum width: its height is the lines its
// text takes at the width it is given, never more than its maximum, so that
// in a wider column it is not laid out a line short.
class WrappedLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappedLabel(const QString& text = {}, QWidget* parent = nullptr);
    int heightForWidth(int width) const override;
};

// A vertical box of rows with a rounded border in the line colour.
class Box : public QWidget, public LayerTinted {
    Q_OBJECT
public:
    explicit Box(QWidget* parent = nullptr);
    void applyLayerColours() override;
    QColor border() const { return border_; }
    QVBoxLayout* stack() const { return stack_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* stack_;
    QColor border_;
};

// A one-pixel line in the line colour.
class Hairline : public QWidget, public LayerTinted {
    Q_OBJECT
public:
    explicit Hairline(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);
    void applyLayerColours() override;
    QColor colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
};

// A page that grows from the top: the document of the scrolling forms.
class FlippedStackView : public QWidget {
    Q_OBJECT
public:
    explicit FlippedStackView(QWidget* parent = nullptr);
    QVBoxLayout* stack() const { return stack_; }
    void addView(QWidget* view);

private:
    QVBoxLayout* stack_;
};

struct SetupLayout {
    static const QFont& sectionFont();  // 12 medium
    static const QFont& titleFont();    // 14 regular
    static const QFont& detailFont();   // 12 regular
    static const QFont& statusFont();   // 11 regular

    // A settings row: an optional leading view, an optional symbol, the
    // title over an optional detail, then the trailing views at the right
    // edge. A click on the text flips the row's switch, if it has one.
    static QWidget* row(QWidget* leading, const std::optional<QString>& symbol, QWidget* title, QWidget* detail,
                        const std::vector<QWidget*>& trailing);
    // The views one under another in a rounded box, hairlines between them.
    static Box* box(const std::vector<QWidget*>& views);
    // A titled section: the title (after an optional leading view) over the
    // content.
    static QWidget* section(const QString& title, QWidget* leading, QWidget* content);
    // A vertical group, every view as wide as the group.
    static QWidget* group(const std::vector<QWidget*>& views, int spacing);
    // Secondary text: detail font, sub colour, wrapping, at most `lines`
    // lines at `width`.
    static QLabel* detail(const QString& text, int lines, int width);
    // A link-styled button: the title, a space and "↗", in the status font
    // and the accent colour.
    static QPushButton* link(const QString& title, const QString& identifier, std::function<void()> action);
    // A small secondary button.
    static VeskButton* actionButton(const QString& title, std::function<void()> action);
    // A scroll area with a vertical scroller that hides itself, around a
    // page pinned to its top and sides.
    static QScrollArea* scroller(QWidget* page);

    // The form kit's height rule: at least each arranged view's height plus
    // the row's top and bottom insets, and at least 44.
    static void fitRowHeight(QWidget* row);
};

}  // namespace scribwell
