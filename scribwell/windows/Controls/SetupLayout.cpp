/*
 * Builds form pages out of Qt widgets and layouts, from single rows up to a scrolling page. The
 * builders return widgets without a parent; adding a row to a box, or a box to a section, hands it
 * to the widget around it, so the caller is left with the outermost piece. The two painted types
 * keep their line colour in a field that applyLayerColours fills and paintEvent reads. A click on
 * a row's text reaches its switch through event filters that the row builder installs.
 */
#include "scribwell/windows/Controls/SetupLayout.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/Symbols.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskSwitch.h"

namespace scribwell {
namespace {
constexpr int rowTop = 13, rowLeft = 14, rowBottom = 13, rowRight = 14;  // 26 together vertically
// The insets take 26, so this floor counts for content under 18 high: content of 16 asks for 42
// and is lifted to 44, while content of 30 asks for 56 and is past it.
constexpr int minimumRow = 44;

// Forwards a click on a row's text to the row's switch.
class LabelClick : public QObject {
public:
    LabelClick(VeskSwitch* target, QObject* parent) : QObject(parent), target_(target) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && target_) target_->toggleFromItsLabel();
            // The release stops here whatever the button. Passed on, a release on the title would
            // climb to the text widget around it, whose own filter would flip the switch a second
            // time and so back.
            return true;
        }
        return event->type() == QEvent::MouseButtonPress;
    }

private:
    // Turns null when the switch is destroyed first, and clicks on the text then flip nothing.
    QPointer<VeskSwitch> target_;
};


QLabel* symbolView(const QString& name, QWidget* parent) {
    auto* view = new QLabel(parent);
    view->setFixedWidth(18);
    view->setAlignment(Qt::AlignCenter);
    // Drawn and coloured once, for the pixel ratio and tone the view has now. An unknown name
    // gives a null image, and the label stays as an empty column 18 wide.
    QImage image = Symbols::image(name, 16, view->devicePixelRatioF());
    view->setPixmap(QPixmap::fromImage(Symbols::tinted(image, Brand::sub.on(view))));
    return view;
}
}  // namespace

Box::Box(QWidget* parent) : QWidget(parent), stack_(new QVBoxLayout(this)) {
    stack_->setContentsMargins(1, 1, 1, 1);
    stack_->setSpacing(0);
    retint();
}

void Box::applyLayerColours() { border_ = Brand::line.on(this); }

void Box::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A pen one wide straddles its path, so the half-pixel inset puts it on whole pixels: in a box
    // 100 wide the path runs from 0.5 to 99.5 and the line covers 0 to 1 and 99 to 100.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.strokePath(shape, QPen(border_, 1));
}

Hairline::Hairline(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
    retint();
}

void Hairline::applyLayerColours() { colour_ = Brand::line.on(this); }

void Hairline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colour_);
}

FlippedStackView::FlippedStackView(QWidget* parent) : QWidget(parent), stack_(new QVBoxLayout(this)) {
    // Aligned to the top, the stack keeps its preferred height and leaves spare room below, unless
    // one of the views asks to expand.
    stack_->setAlignment(Qt::AlignTop);
    stack_->setContentsMargins(0, 0, 0, 0);
}

void FlippedStackView::addView(QWidget* view) { stack_->addWidget(view); }

// Built on the first call, not at program start, as fonts need the application object. The three
// below work the same way.
const QFont& SetupLayout::sectionFont() {
    static const QFont font = Fonts::system(12, QFont::Medium);
    return font;
}
const QFont& SetupLayout::titleFont() {
    static const QFont font = Fonts::system(14);
    return font;
}
const QFont& SetupLayout::detailFont() {
    static const QFont font = Fonts::system(12);
    return font;
}
const QFont& SetupLayout::statusFont() {
    static const QFont font = Fonts::system(11);
    return font;
}

void SetupLayout::fitRowHeight(QWidget* row) {
    // The row's layout already keeps it as high as its tallest view plus
    // its insets; the kit adds the floor.
    row->setMinimumHeight(minimumRow);
}

QWidget* SetupLayout::row(QWidget* leading, const std::optional<QString>& symbol, QWidget* title, QWidget* detail,
                          const std::vector<QWidget*>& trailing) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(rowLeft, rowTop, rowRight, rowBottom);
    layout->setSpacing(10);
    // Beside two lines of text the other views line up at the top with the title; beside a title
    // alone they stand centred.
    Qt::Alignment align = detail ? Qt::AlignTop : Qt::AlignVCenter;
    if (leading) layout->addWidget(leading, 0, align);
    if (symbol) layout->addWidget(symbolView(*symbol, row), 0, align);
    auto* text = new QWidget(row);
    auto* textStack = new QVBoxLayout(text);
    textStack->setContentsMargins(0, 0, 0, 0);
    textStack->setSpacing(2);
    textStack->addWidget(title);
    if (detail) textStack->addWidget(detail);
    layout->addWidget(text, 1, align);
    // A leading switch wins; otherwise the first switch among the trailing views is taken. The
    // cast gives null for a null leading view, so that case needs no check of its own.
    VeskSwitch* toggle = qobject_cast<VeskSwitch*>(leading);
    for (size_t i = 0; !toggle && i < trailing.size(); ++i) toggle = qobject_cast<VeskSwitch*>(trailing[i]);
    if (toggle) {
        text->installEventFilter(new LabelClick(toggle, text));
        title->installEventFilter(new LabelClick(toggle, title));
        if (detail) detail->installEventFilter(new LabelClick(toggle, detail));
        // The title is a separate label, so the switch is told its text for screen readers. The
        // text is copied here and does not follow later changes to the label.
        if (auto* label = qobject_cast<QLabel*>(title)) toggle->setAccessibleName(label->text());
        if (auto* label = qobject_cast<QLabel*>(detail); label && !label->text().isEmpty())
            toggle->setAccessibleDescription(label->text());
    }
    // The text takes the free width, so the trailing views sit at the right.
    for (QWidget* view : trailing) layout->addWidget(view, 0, align);
    fitRowHeight(row);
    return row;
}

Box* SetupLayout::box(const std::vector<QWidget*>& views) {
    auto* box = new Box;
    bool first = true;
    for (QWidget* view : views) {
        // A line goes before each view but the first: three rows get two lines, and one row or
        // none gets none.
        if (!first) box->stack()->addWidget(new Hairline(Qt::Horizontal, box));
        box->stack()->addWidget(view);
        first = false;
    }
    return box;
}

QWidget* SetupLayout::section(const QString& title, QWidget* leading, QWidget* content) {
    auto* section = new QWidget;
    auto* stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* label = new QLabel(title, section);
    label->setFont(sectionFont());
    BrandAppearance::tintText(label, Tone(Brand::sub));
    if (leading) {
        header->addWidget(leading, 0, Qt::AlignVCenter);
        if (auto* toggle = qobject_cast<VeskSwitch*>(leading)) toggle->setAccessibleName(title);
    }
    header->addWidget(label, 0, Qt::AlignVCenter);
    header->addStretch(1);
    stack->addLayout(header);
    stack->addWidget(content);
    return section;
}

QWidget* SetupLayout::group(const std::vector<QWidget*>& views, int spacing) {
    auto* group = new QWidget;
    auto* stack = new QVBoxLayout(group);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    for (QWidget* view : views) stack->addWidget(view);
    return group;
}

WrappedLabel::WrappedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { setWordWrap(true); }

// The label cannot grow past its maximum width, so its lines must be counted there: offered 500
// with a maximum of 300, the text wraps at 300 and may need more lines than 500 would.
int WrappedLabel::heightForWidth(int width) const { return QLabel::heightForWidth(std::min(width, maximumWidth())); }

QLabel* SetupLayout::detail(const QString& text, int lines, int width) {
    auto* label = new WrappedLabel(text);
    label->setFont(detailFont());
    BrandAppearance::tintText(label, Tone(Brand::sub));
    label->setWordWrap(true);
    QFontMetrics metrics(detailFont());
    // Room for the lines and two pixels over: at a line spacing of 16, three lines give 50. A
    // count of zero or less is taken as one.
    label->setMaximumHeight(metrics.lineSpacing() * std::max(1, lines) + 2);
    label->setMaximumWidth(width);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    return label;
}

QPushButton* SetupLayout::link(const QString& title, const QString& identifier, std::function<void()> action) {
    auto* button = new QPushButton(title + QStringLiteral(" \u2197"));
    button->setFlat(true);
    button->setFont(statusFont());
    button->setCursor(Qt::PointingHandCursor);
    button->setObjectName(identifier);
    button->setProperty("vesk.link", true);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; background: transparent; text-align: left; }"));
    BrandAppearance::tintText(button, Tone(Brand::accent));
    // An empty function is not connected, as calling it would throw. With the button as context
    // the connection ends when the button does.
    if (action) QObject::connect(button, &QPushButton::clicked, button, [action] { action(); });
    return button;
}

VeskButton* SetupLayout::actionButton(const QString& title, std::function<void()> action) {
    auto* button = new VeskButton(title, VeskButton::Kind::secondary, VeskButton::Size::small);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (action) QObject::connect(button, &QAbstractButton::clicked, button, [action] { action(); });
    return button;
}

QScrollArea* SetupLayout::scroller(QWidget* page) {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    // The scroll area takes the page over and deletes it with itself.
    scroll->setWidget(page);
    return scroll;
}

}  // namespace scribwell
