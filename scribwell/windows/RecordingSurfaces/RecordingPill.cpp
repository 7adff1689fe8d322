/*
 * Shows a narrow floating pill for a running recording and, beside it, a small label naming the
 * button under the pointer. RecordingPill::show builds a top-level panel around a PillView,
 * connects its buttons to the owner's callbacks and then fades the panel in or grows it out of
 * another frame. Pointer changes travel from the buttons through PillView::setOnHover to
 * RecordingPill::hover, which turns them into a text and a position for PillHint. Hiding clears
 * the panel and content pointers before the fade ends, so the methods that act on the content do
 * nothing from then on and a new show builds a fresh pill.
 */
#include "scribwell/windows/RecordingSurfaces/RecordingPill.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "platform/desktop/CompositorWatch.h"
#include "platform/desktop/FloatingWindow.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/LevelMeter.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/Symbols.h"
#include "scribwell/windows/Controls/VeskLogo.h"
#include "scribwell/windows/RecordingSurfaces/Fade.h"
#include "scribwell/windows/RecordingSurfaces/HintedButton.h"

namespace scribwell {
namespace {
// The dark translucent fill that stands in for a blur behind the window; an
// opaque one where nothing can show through.
QColor pillFill() {
    // An alpha of 224 out of 255 is about 88 % opaque. The capsule, the meter's backdrop and the
    // hint all take their fill from here, so they match.
    return platform::FloatingWindow::compositing() ? QColor(28, 28, 30, 224) : QColor(28, 28, 30);
}

// Falls back to the first screen when none is primary, and gives null when there is no screen at
// all; callers have to test for that.
QScreen* mainScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().front();
    return screen;
}

// Paints its own rounded box and centred text. It has no Q_OBJECT, so it can't be looked up by its
// type; PillHint finds it by object name. Whoever changes `text` must call update() as well.
class HintLabel : public QWidget {
public:
    explicit HintLabel(QWidget* parent) : QWidget(parent) {}
    QString text;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, pillFill());
        painter.setFont(Fonts::system(12, QFont::Medium));
        painter.setPen(Brand::ink.on(this));
        painter.drawText(rect(), Qt::AlignCenter, text);
    }
};
}  // namespace

// Builds the column of buttons and the meter between two equal stretches, which keep it centred in
// the fixed height. The pictures are drawn once here, for the pixel ratio the view has at this
// moment.
PillView::PillView(QWidget* parent) : QWidget(parent) {
    BrandAppearance::forceLook(this, Look::dark);
    setFixedSize(width, height);
    auto button = [this](const QString& id, const QImage& picture, const QString& label, const Tone& tint, QSize size) {
        auto* b = new HintedButton(this);
        b->setObjectName(id);
        b->setPicture(picture);
        b->setAccessibleName(label);
        b->setTint(tint);
        b->setFixedButtonSize(size);
        return b;
    };
    qreal dpr = devicePixelRatioF();
    qreal side = Symbols::sideForPointSize(13);
    mark_ = button(QStringLiteral("pill.mark"), VeskLogo::image(12, dpr), localisedQString("Open Vesk", "Открыть Vesky"),
                   Tone(Brand::ink), QSize(30, 24));
    flag_ = button(QStringLiteral("pill.flag"), Symbols::image(QStringLiteral("flag.fill"), side, dpr),
                   RecordingPill::flagHint(MarkKeyReach::works),
                   Tone(Brand::ink), QSize(30, 26));
    notes_ = button(QStringLiteral("pill.notes"), Symbols::image(QStringLiteral("square.and.pencil"), side, dpr),
                    localisedQString("Meeting notes", "Заметки к встрече"), Tone(Brand::ink), QSize(30, 26));
    stop_ = button(QStringLiteral("pill.stop"), Symbols::image(QStringLiteral("stop.fill"), side, dpr),
                   localisedQString("Stop recording", "Остановить запись"), Tone(Brand::recording), QSize(30, 26));
    meter_ = new LevelMeter(this);
    meter_->barWidth = 2;
    meter_->setFixedSize(22, 18);
    // The meter sits inside the capsule, on its plain fill: its frames,
    // twelve a second, need not draw the capsule under it.
    meter_->setBackdrop(pillFill());
    auto* separator = new QWidget(this);
    separator->setFixedSize(20, 1);
    separator->setAutoFillBackground(true);
    QPalette p = separator->palette();
    p.setColor(QPalette::Window, QColor(255, 255, 255, 36));
    separator->setPalette(p);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stack->addStretch(1);
    stack->addWidget(mark_, 0, Qt::AlignHCenter);
    stack->addWidget(meter_, 0, Qt::AlignHCenter);
    stack->addWidget(separator, 0, Qt::AlignHCenter);
    // The layout already puts 10 between neighbouring widgets, so a spacer of -4 leaves 6 between
    // the separator and the flag. The two below do the same for the buttons.
    stack->addSpacing(6 - 10);
    stack->addWidget(flag_, 0, Qt::AlignHCenter);
    stack->addSpacing(6 - 10);
    stack->addWidget(notes_, 0, Qt::AlignHCenter);
    stack->addSpacing(6 - 10);
    stack->addWidget(stop_, 0, Qt::AlignHCenter);
    stack->addStretch(1);

    // A compositor that starts or stops while the pill shows changes its fill.
    if (auto* compositor = platform::CompositorWatch::shared())
        connect(compositor, &platform::CompositorWatch::changed, this, [this] {
            meter_->setBackdrop(pillFill());
            update();
        });
}

void PillView::setOnHover(std::function<void(HintedButton*)> onHover) {
    // The four buttons share one copy of the callback. An empty function is allowed: the pointer
    // events are then dropped.
    auto shared = std::make_shared<std::function<void(HintedButton*)>>(std::move(onHover));
    QPointer<PillView> self(this);
    for (HintedButton* b : {mark_, flag_, notes_, stop_}) {
        QPointer<HintedButton> button(b);
        // Leaving a button reports null, which is what takes the hint away. The button is held
        // weakly too, so one that has been deleted is also reported as null.
        b->onPointer = [self, button, shared](bool inside) {
            if (!self || !*shared) return;
            (*shared)(inside ? button.data() : nullptr);
        };
    }
}

QColor PillView::fill() {
    // The display's answer is followed, not asked for on each frame; a new
    // one redraws the whole pill (see the constructor).
    return pillFill();
}

void PillView::paintEvent(QPaintEvent* event) {
    // The meter redraws twelve times a second over this background: draw
    // the capsule once and copy it.
    qreal dpr = devicePixelRatioF();
    QColor fill = this->fill();
    // The cached picture is good for one pixel ratio, fill and size. A change in any of them, such
    // as a move to a screen with another scale or a compositor that stops, has it drawn again.
    if (background_.isNull() || background_.devicePixelRatio() != dpr || backgroundFill_ != fill ||
        background_.deviceIndependentSize() != QSizeF(size())) {
        background_ = QPixmap(size() * dpr);
        background_.setDevicePixelRatio(dpr);
        background_.fill(Qt::transparent);
        QPainter canvas(&background_);
        canvas.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        // The half-pixel inset keeps the 1-wide outline inside the widget: a stroke runs half a
        // unit to each side of its path, so on the bare edge its outer half would be cut off.
        capsule.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
        canvas.fillPath(capsule, fill);
        canvas.strokePath(capsule, QPen(QColor(255, 255, 255, 36), 1));
        backgroundFill_ = fill;
    }
    QPainter painter(this);
    // Source mode replaces the pixels, alpha included. Blending would lay the translucent fill
    // over what is already there, and the corners outside the capsule would not be cleared.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    QRect dirty = event->rect();
    // The source rectangle counts in the pixmap's own pixels, the target in widget units. At a
    // ratio of 1.5 a dirty corner at (10, 20) is copied from (15, 30).
    painter.drawPixmap(dirty, background_, QRectF(QPointF(dirty.topLeft()) * dpr, QSizeF(dirty.size()) * dpr));
}

void PillView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = true;
    // Remembers where in the window it was gripped. Pressed at (500, 300) with the window at (480,
    // 250), the offset is (20, 50); a pointer at (510, 300) then puts the window at (490, 250).
    dragOffset_ = event->globalPosition().toPoint() - window()->pos();
}

void PillView::mouseMoveEvent(QMouseEvent* event) {
    // The held button is tested on each move, so a move that arrives without it leaves the window
    // where it is.
    if (dragging_ && (event->buttons() & Qt::LeftButton)) window()->move(event->globalPosition().toPoint() - dragOffset_);
}

PillHint::PillHint(QObject* parent) : QObject(parent) {}
// The panel is a top-level widget without a parent, so nothing else deletes it. Its QPointer is
// null if it is gone already, and deleting null does nothing.
PillHint::~PillHint() { delete panel_; }

// The extra 20 leaves 10 on each side of the centred text. For a text 100 wide, leftOf 1000 and
// level 300 the frame is x 872, y 288, 120 by 24: it ends at 992, 8 short of the pill.
QRect PillHint::frameFor(int textWidth, int leftOf, int level) {
    int w = textWidth + 20;
    return QRect(leftOf - 8 - w, level - 12, w, 24);
}

// Keeps one panel while the pointer goes from button to button: it is given the new text and
// moved. An empty text drops the panel, and the next text builds another.
void PillHint::show(const QString& text, int leftOf, int level) {
    if (text.isEmpty()) {
        text_.clear();
        if (panel_) {
            panel_->hide();
            panel_->deleteLater();
            // Cleared at once, without waiting for the deferred deletion, so that a show right
            // after this doesn't reuse a panel about to be deleted.
            panel_ = nullptr;
        }
        return;
    }
    bool fresh = !panel_;
    if (fresh) {
        auto* panel = new QWidget;
        panel->setObjectName(QStringLiteral("pill.hint"));
        platform::FloatingWindow::prepare(panel);
        panel->setAttribute(Qt::WA_TransparentForMouseEvents);
        panel->setWindowFlag(Qt::WindowTransparentForInput);
        BrandAppearance::forceLook(panel, Look::dark);
        auto* label = new HintLabel(panel);
        label->setObjectName(QStringLiteral("pill.hint.label"));
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(label);
        panel_ = panel;
    }
    // The cast relies on the object name being given to a HintLabel and nothing else in this
    // panel.
    auto* label = static_cast<HintLabel*>(panel_->findChild<QWidget*>(QStringLiteral("pill.hint.label")));
    label->text = text;
    // Measured in the font paintEvent draws with, and rounded up so that a fraction of a pixel
    // doesn't cut the text. Change the two fonts together.
    int width = static_cast<int>(std::ceil(QFontMetricsF(Fonts::system(12, QFont::Medium)).horizontalAdvance(text)));
    panel_->setGeometry(frameFor(width, leftOf, level));
    Fade::shape(panel_, 6);
    label->update();
    // A panel that is up already changes in place; fading it again would make it blink on each
    // step from one button to the next.
    if (fresh) Fade::in(panel_, 120);
    text_ = text;
}

RecordingPill::RecordingPill(bool animates, QObject* parent) : QObject(parent), animates_(animates) {}

RecordingPill::~RecordingPill() { delete panel_; }

// On the default area of 1440 by 900 the pill lands at x 1440 - 40 - 12 = 1388 and y 450 - 93 =
// 357.
QRect RecordingPill::target(const std::optional<QRect>& visible) {
    QRect v = visible.value_or(QRect(0, 0, 1440, 900));
    return QRect(v.x() + v.width() - PillView::width - 12, v.y() + v.height() / 2 - PillView::height / 2,
                 PillView::width, PillView::height);
}

void RecordingPill::show(const std::optional<QRect>& from) {
    if (panel_) return;
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("pill"));
    panel->setWindowTitle(localisedQString("Recording", "Идёт запись"));
    platform::FloatingWindow::prepare(panel);
    BrandAppearance::forceLook(panel, Look::dark);
    auto* view = new PillView(panel);
    view->flag()->setAccessibleName(flagHint(markKey_));
    panel->setFixedSize(PillView::width, PillView::height);
    // Takes a pointer to the member, not the function in it, so a callback the owner assigns or
    // replaces after the pill is shown is still the one called. An unset callback makes the click
    // do nothing.
    auto call = [this](std::function<void()> RecordingPill::*callback) {
        return [this, callback] {
            if (this->*callback) (this->*callback)();
        };
    };
    connect(view->stop(), &QAbstractButton::clicked, this, call(&RecordingPill::onStop));
    connect(view->mark(), &QAbstractButton::clicked, this, call(&RecordingPill::onExpand));
    connect(view->flag(), &QAbstractButton::clicked, this, call(&RecordingPill::onMark));
    connect(view->notes(), &QAbstractButton::clicked, this, call(&RecordingPill::onNotes));
    QPointer<RecordingPill> self(this);
    view->setOnHover([self](HintedButton* button) {
        if (self) self->hover(button);
    });
    panel_ = panel;
    content_ = view;
    QScreen* screen = mainScreen();
    QRect to = target(screen ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt);
    Fade::shape(panel, 20);
    if (from) {
        // The fixed size set above would hold the panel at the pill's own size; the limits are
        // lifted so that it can start at the other window's frame and shrink from there.
        panel->setMinimumSize(0, 0);
        panel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        panel->setGeometry(*from);
        Fade::grow(panel, to, 350);
    } else {
        panel->setGeometry(to);
        Fade::in(panel, 200);
    }
    if (animates_) view->meter()->start();
}

// The hint is taken away even when no pill is up, since it is a window of its own and would
// otherwise stay behind.
void RecordingPill::hide() {
    hint_.show(QString(), 0, 0);
    if (!panel_) return;
    QWidget* panel = panel_;
    // Given up before the fade starts: a show during these 150 ms builds a new pill instead of
    // finding this one, and the old panel deletes itself when the fade is done.
    panel_ = nullptr;
    if (content_) content_->meter()->stop();
    content_ = nullptr;
    Fade::out(panel, 150, [panel] { panel->deleteLater(); });
}

std::optional<QRect> RecordingPill::panelFrame() const {
    if (!panel_) return std::nullopt;
    return panel_->geometry();
}

std::optional<QRect> RecordingPill::screenFrame() const {
    if (!panel_) return std::nullopt;
    // The panel can be dragged to another screen, so its own screen is asked first.
    QScreen* screen = panel_->screen() ? panel_->screen() : mainScreen();
    if (!screen) return std::nullopt;
    return screen->availableGeometry();
}

void RecordingPill::setMeter(bool active, bool paused) {
    if (!content_) return;
    // Said every second: only a change is drawn (a moving meter draws
    // itself on its own timer).
    LevelMeter* meter = content_->meter();
    meter->setActive(active);
    meter->setPaused(paused);
}

void RecordingPill::flashMark() {
    if (!panel_ || !content_) return;
    HintedButton* flag = content_->flag();
    flag->setTint(Tone(Brand::good));
    QPointer<HintedButton> weak(flag);
    // The flag is the timer's context object, so the call is dropped if the pill goes away within
    // the 700 ms.
    QTimer::singleShot(700, flag, [weak] {
        if (weak) weak->setTint(Tone(Brand::ink));
    });
}

QString RecordingPill::flagHint(MarkKeyReach reach) {
    switch (reach) {
        case MarkKeyReach::works:
            return localisedQString("Mark an important moment (Ctrl+Alt+M)", "Отметить важный момент (Ctrl+Alt+M)");
        // Leaves the switch for the plain name below, which mentions no key.
        case MarkKeyReach::notRegistered: break;
        case MarkKeyReach::unavailable:
            return localisedQString("Mark an important moment (no mark key on this desktop)",
                                    "Отметить важный момент (клавиши пометки здесь нет)");
    }
    return localisedQString("Mark an important moment", "Отметить важный момент");
}

void RecordingPill::setMarkKey(MarkKeyReach reach) {
    // Kept even while no pill is up, because show names the flag of the next one from it.
    markKey_ = reach;
    if (content_) content_->flag()->setAccessibleName(flagHint(reach));
}

// The hint's text is the button's accessible name, so what setMarkKey writes there is also what
// hovering shows. The hint's right edge follows the panel, its height the button's centre in
// screen coordinates.
void RecordingPill::hover(HintedButton* button) {
    if (button && panel_ && button->window()) {
        QRect bounds(button->mapToGlobal(QPoint(0, 0)), button->size());
        hint_.show(button->accessibleName(), panel_->geometry().left(), bounds.center().y());
    } else {
        hint_.show(QString(), 0, 0);
    }
}

}  // namespace scribwell
