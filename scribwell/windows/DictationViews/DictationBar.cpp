/*
 * Keeps a small dictation bar at the right edge of a screen: a thin tab at rest, a column with
 * buttons beside it under the pointer, and a taller column with a sound wave while in use. A slow
 * timer polls the pointer, opens and closes the bar and moves it between screens; a fast one runs
 * only while something still moves. The bar owns the window, the timers and the callbacks, while
 * the view works out shapes, hits and drawing and hands clicks back to perform. Until
 * configure(true) has made the panel, mode and level calls do nothing.
 */
#include "scribwell/windows/DictationViews/DictationBar.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/desktop/FloatingWindow.h"
#include "scribwell/core/Dictation/DictationLog.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/Symbols.h"
#include "scribwell/windows/Controls/WindowMotion.h"

namespace scribwell {

namespace {
const char* modeName(DictationBar::Mode mode) {
    switch (mode) {
        case DictationBar::Mode::idle: return "idle";
        case DictationBar::Mode::listening: return "listening";
        case DictationBar::Mode::working: return "working";
    }
    return "";
}

QColor grey(double white, double alpha) { return QColor::fromRgbF(white, white, white, alpha); }

// Fetches the image at the device's pixel ratio and centres it in `in` as a square of `side`; a
// name that gives no image draws nothing.
void drawSymbol(QPainter& p, const QString& name, double side, const QRectF& in, const QColor& colour) {
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    QImage image = Symbols::tinted(Symbols::image(name, side, dpr), colour);
    if (image.isNull()) return;
    p.drawImage(QRectF(in.center().x() - side / 2, in.center().y() - side / 2, side, side), image);
}

// The history button starts 3 below the column; grown by 1 it starts 2 below, and what is left of
// the gap still counts as dictate in itemAt.
bool grownContains(QRectF r, const QPointF& at) { return r.adjusted(0, -1, 0, 1).contains(at); }
}  // namespace

// ----- the bar -------------------------------------------------------------------------

DictationBar::DictationBar(bool animates) : animates_(animates) {
    // A look every 66 ms, for which a coarse timer will do; the frames below come every 16 ms and
    // need a precise one.
    edgeTimer_.setInterval(1000 / 15);
    edgeTimer_.setTimerType(Qt::CoarseTimer);
    QObject::connect(&edgeTimer_, &QTimer::timeout, [this] { lookAtTheEdge(); });
    frameTimer_.setInterval(1000 / 60);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frameTimer_, &QTimer::timeout, [this] {
        if (!view_) return;
        view_->tick();
        reshape();
        // The timer ends itself once the view is at rest, so whatever changes the view's state has
        // to call keepMoving to start it again.
        if (!view_->isMoving()) frameTimer_.stop();
    });
    // The frame timer stands for the bar: the connection ends with it.
    QObject::connect(&WindowMotion::shared(), &WindowMotion::changed, &frameTimer_, [this] { followMotion(); });
}

void DictationBar::followMotion() {
    if (!view_) return;
    // While the desktop asks for less motion the bar takes each shape at
    // once, its level bars follow the sound directly and the working pulse
    // stands.
    view_->moves = animates_ && !WindowMotion::shared().reduced();
    if (!view_->moves) {
        frameTimer_.stop();
        // A glide under way is dropped and its target counts as reached, so that when motion is
        // allowed again the bar goes on from the shape it shows.
        view_->gliding.reset();
        view_->settled = view_->outline();
        view_->level = view_->heard;
    }
    view_->update();
    reshape();
    keepMoving();
}

DictationBar::~DictationBar() {
    edgeTimer_.stop();
    frameTimer_.stop();
    // The panel has no parent to delete it; the view is its child and goes with it.
    delete panel_;
}

QString DictationBar::tip(Item item, bool meetingRecording) {
    switch (item) {
        case Item::dictate: return localisedQString("Dictate", "Диктовать");
        case Item::cancel: return localisedQString("Cancel", "Отменить");
        case Item::finish: return localisedQString("Finish and paste", "Закончить и вставить");
        case Item::history: return localisedQString("Dictation history", "История диктовок");
        case Item::meeting:
            return meetingRecording ? localisedQString("Stop recording the meeting", "Остановить запись встречи")
                                    : localisedQString("Record a meeting", "Записать встречу");
    }
    return {};
}

const char* DictationBar::name(Item item) {
    switch (item) {
        case Item::dictate: return "dictate";
        case Item::cancel: return "cancel";
        case Item::finish: return "finish";
        case Item::history: return "history";
        case Item::meeting: return "meeting";
    }
    return "";
}

void DictationBar::configure(bool available) {
    if (available == available_) return;
    available_ = available;
    if (available) {
        // The panel is made the first time dictation is available and only hidden afterwards, so
        // turning dictation off and on keeps the same window.
        if (!panel_) makePanel();
        anchor_ = screenWithPointer();
        place();
        showOrHide();
        // A bar made without animation never polls the pointer by itself.
        if (animates_ && !edgeTimer_.isActive()) edgeTimer_.start();
    } else {
        edgeTimer_.stop();
        frameTimer_.stop();
        if (panel_) panel_->hide();
    }
}

void DictationBar::makePanel() {
    panel_ = new QWidget(nullptr);
    panel_->setObjectName(QStringLiteral("dictation.bar"));
    panel_->setAttribute(Qt::WA_DeleteOnClose, false);
    platform::FloatingWindow::prepare(panel_);
    panel_->resize(width, height);
    view_ = new DictationBarView(panel_);
    view_->setGeometry(0, 0, width, height);
    view_->bar = this;
    view_->meetingRecording = meetingRecording_;
    view_->moves = animates_ && !WindowMotion::shared().reduced();
    // Comes after the geometry and `moves`, because the outline is measured from the view's right
    // edge and its middle.
    view_->settled = view_->outline();  // the first frame is already at rest
    setIgnoresMouse(true);
    reshape();
}

void DictationBar::reshape() {
    // With a compositor the transparent parts need no mask. Without one the window is cut to what
    // is drawn, so each change of mode, hover or glide has to come through here, or new parts
    // would be clipped away.
    if (!panel_ || !view_ || platform::FloatingWindow::compositing()) return;
    panel_->setMask(view_->drawnRegion());
}

void DictationBar::setIgnoresMouse(bool ignore) {
    if (!panel_) return;
    // An equal value is skipped only when there is a native window that can already carry the
    // flag; before that, the first call must go through.
    if (ignore == ignoresMouse_ && panel_->windowHandle()) return;
    ignoresMouse_ = ignore;
    panel_->winId();  // the native window, to carry the flag
    if (auto* w = panel_->windowHandle()) w->setFlag(Qt::WindowTransparentForInput, ignore);
}

// Falls back from the pointer's screen to the primary one, then to the first in the list; null
// when there is no screen, which place and followScreen both allow for.
QScreen* DictationBar::screenWithPointer() {
    if (auto* s = QGuiApplication::screenAt(QCursor::pos())) return s;
    if (auto* s = QGuiApplication::primaryScreen()) return s;
    const auto all = QGuiApplication::screens();
    return all.isEmpty() ? nullptr : all.front();
}

void DictationBar::place() {
    QScreen* screen = anchor_ ? anchor_.data() : screenWithPointer();
    if (!screen || !panel_) return;
    const QRect v = screen->availableGeometry();
    // Flush with the right edge of the usable area and centred on its height. The edge is x plus
    // width, as QRect::right is one less: an area 1920 wide from 0 ends the panel at 1920, not
    // 1919.
    const QRect frame(v.x() + v.width() - width, int(std::round(v.y() + v.height() / 2.0 - height / 2.0)), width, height);
    // This runs on every look of an idle bar, so the window is touched only when its frame
    // differs.
    if (panel_->geometry() != frame) panel_->setGeometry(frame);
}

void DictationBar::showOrHide() {
    if (!available_ || !panel_ || !view_) return;
    // A meeting being recorded hides the idle bar; a hands-free dictation
    // under way keeps it until it is done.
    if (meetingRecording_ && view_->mode == Mode::idle) {
        panel_->hide();
        return;
    }
    // A bar that is already visible is neither moved nor raised again.
    if (!panel_->isVisible()) {
        place();
        panel_->show();
        panel_->raise();
    }
}

void DictationBar::show(Mode mode) {
    if (!view_ || view_->mode == mode) return;
    view_->mode = mode;
    view_->update();
    reshape();
    dictationLog(std::string("bar mode ") + modeName(mode));
    keepMoving();
    // Comes after the mode is set, which it reads: during a meeting, leaving idle brings the panel
    // up and returning to idle hides it.
    showOrHide();
}

void DictationBar::level(float value) {
    if (!view_) return;
    // The square root lifts quiet sound: 0.01 becomes 0.14 and 0.25 becomes 0.7, while anything
    // from about 0.51 up is held at 1. Negative values count as 0.
    view_->heard = std::min(std::sqrt(std::max(double(value), 0.0)) * 1.4, 1.0);
    // With motion, tick eases `level` towards `heard`; without it no frames run, so the level is
    // set here.
    if (!view_->moves) {
        view_->level = view_->heard;
        view_->update();
    }
}

void DictationBar::setMeetingRecording(bool recording) {
    // Kept in the bar as well, for a view that is made later.
    meetingRecording_ = recording;
    if (view_) {
        view_->meetingRecording = recording;
        view_->update();
    }
    showOrHide();
}

void DictationBar::lookAtTheEdge() {
    if (!panel_ || !view_) return;
    // Polled, because a window that lets input through gets no pointer events to open it. The view
    // fills the panel from 0, 0, so panel coordinates are the view's too. This goes first, as it
    // updates `inside`, which is tested next.
    pointer(QPointF(QCursor::pos() - panel_->pos()));
    // A bar in use or under the pointer never jumps.
    if (view_->mode == Mode::idle && !view_->inside) {
        followScreen();
        place();
    }
}

// Changes the anchor only after the pointer has stayed on another screen for more than 700 ms.
// Going back to the anchored screen drops the candidate, and reaching a third screen starts the
// wait anew, so a pointer just passing through doesn't pull the bar along.
void DictationBar::followScreen() {
    QScreen* s = screenWithPointer();
    if (!s || s == anchor_) {
        nextAnchor_ = nullptr;
        return;
    }
    if (nextAnchor_ == s) {
        if (nextAnchorSince_.elapsed() > 700) {
            anchor_ = s;
            nextAnchor_ = nullptr;
        }
        return;
    }
    nextAnchor_ = s;
    nextAnchorSince_.start();
}

void DictationBar::pointer(const QPointF& at) {
    if (!view_ || !panel_) return;
    const bool active = view_->isActive(at);
    // Clicks beside the hot area fall through to the windows below.
    if (active == ignoresMouse_) setIgnoresMouse(!active);
    // The view still has the old `inside` here. On the look that opens an idle bar the item is
    // therefore dictate wherever the strip was hit; the next look tells the buttons apart.
    const auto item = active ? view_->itemAt(at) : std::nullopt;
    if (view_->hovered == item && view_->inside == active) return;
    if (view_->inside != active) dictationLog(std::string("bar pointer ") + (active ? "in" : "out"));
    view_->hovered = item;
    view_->inside = active;
    view_->update();
    reshape();
    keepMoving();
}

void DictationBar::keepMoving() {
    // May be called after any change: it does nothing while frames already run or the view is at
    // rest.
    if (!animates_ || frameTimer_.isActive() || !view_ || !view_->isMoving()) return;
    frameTimer_.start();
}

void DictationBar::perform(Item item) {
    dictationLog(std::string("bar clicked ") + name(item));
    const std::function<void()>* callback = nullptr;
    switch (item) {
        case Item::dictate: callback = &onDictate; break;
        case Item::cancel: callback = &onCancel; break;
        case Item::finish: callback = &onFinish; break;
        case Item::history: callback = &onHistory; break;
        case Item::meeting: callback = &onMeeting; break;
    }
    // A callback that was not set is skipped.
    if (callback && *callback) (*callback)();
}

// ----- the view: geometry ----------------------------------------------------------------

DictationBarView::DictationBarView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dictation.bar.view"));
    setAttribute(Qt::WA_TranslucentBackground);
    resize(DictationBar::width, DictationBar::height);
}

// Where the open column comes to rest, 5 in from the right edge. Buttons and hit tests are
// measured from it and not from the gliding outline, so they stay put while the shape grows around
// them.
QRectF DictationBarView::column() const {
    const double h = mode == Mode::idle ? 50 : 106;
    return {width() - 35.0, std::round(height() / 2.0 - h / 2), 30, h};
}

QRectF DictationBarView::edgeStrip() const {
    const double w = width(), midY = height() / 2.0;
    return {w - 14, midY - 32, 14, 64};
}

QRectF DictationBarView::rectOf(Item item) const {
    const QRectF col = column();
    switch (item) {
        case Item::dictate: return col;
        // The 24 wide circles sit 3 inside the column's sides and ends; history and meeting stand
        // 3 clear of it, below and above.
        case Item::cancel: return {col.center().x() - 12, col.top() + 3, 24, 24};
        case Item::finish: return {col.center().x() - 12, col.bottom() - 27, 24, 24};
        case Item::history: return {col.left(), col.bottom() + 3, 30, 30};
        case Item::meeting: return {col.left(), col.top() - 33, 30, 30};
    }
    return {};
}

// The shape the present state asks for, which tick glides towards: a tab 5 by 40 at rest, 30 by 50
// when open, 30 by 106 in use. The two larger ones must match column, and reveal reckons with
// these widths and heights, so they change together.
DictationBarView::Outline DictationBarView::outline() const {
    const double w = width(), midY = height() / 2.0;
    if (mode != Mode::idle) return {{w - 35, std::round(midY - 53), 30, 106}, 0, 0.97, 0.3};
    if (inside) {
        const bool hover = hovered == Item::dictate;
        const double white = pressed == Item::dictate ? 0.34 : hover ? 0.24 : 0;
        return {{w - 35, std::round(midY - 25), 30, 50}, white, 0.97, hover ? 0.55 : 0.3};
    }
    return {{w - 9, midY - 20, 5, 40}, 0.5, 0.9, 0};
}

// Decides where the panel takes the mouse, and depends on whether the bar is open. Closed, it is a
// strip 64 high at the edge; open, it is the box around strip, column and both buttons, which
// reaches about 58 above and below the middle.
bool DictationBarView::isActive(const QPointF& at) const {
    const double w = width(), midY = height() / 2.0;
    if (mode != Mode::idle) return QRectF(w - 35, std::round(midY - 53), 31, 106).contains(at);
    if (!inside) return QRectF(w - 14, midY - 32, 15, 64).contains(at);
    // Once open the hot area is larger, so the bar doesn't flicker closed
    // while the pointer moves onto its buttons.
    QRectF area = edgeStrip().united(column()).united(rectOf(Item::history)).united(rectOf(Item::meeting));
    area.setWidth(area.width() + 1);
    return area.contains(at);
}

std::optional<DictationBarView::Item> DictationBarView::itemAt(const QPointF& at) const {
    switch (mode) {
        case Mode::idle:
            if (!isActive(at)) return std::nullopt;
            // The buttons aren't out yet, so the whole strip means dictate.
            if (!inside) return Item::dictate;
            if (grownContains(rectOf(Item::history), at)) return Item::history;
            if (grownContains(rectOf(Item::meeting), at)) return Item::meeting;
            // The column and the gaps around the buttons.
            return Item::dictate;
        case Mode::listening: {
            const QRectF col = column();
            // The hit area is the column's full width and 4 more above and below the 24 high
            // circle, which is easier to hit than the circle itself.
            if (QRectF(col.left(), rectOf(Item::finish).top() - 4, 30, 32).contains(at)) return Item::finish;
            if (QRectF(col.left(), rectOf(Item::cancel).top() - 4, 30, 32).contains(at)) return Item::cancel;
            return std::nullopt;
        }
        // Nothing can be hovered or pressed while working, though isActive still holds the column,
        // so clicks there end in the view without effect.
        case Mode::working: return std::nullopt;
    }
    return std::nullopt;
}

// ----- the view: animation ---------------------------------------------------------------

bool DictationBarView::isMoving() const {
    if (!moves) return false;
    // In use the wave or the pulse always needs frames. An idle view needs them until the level
    // has died away and the settled shape equals the outline.
    return mode != Mode::idle || level > 0 || gliding || !settled || !(*settled == outline());
}

void DictationBarView::tick() {
    if (mode == Mode::idle) heard = 0;
    // Rises fast and falls slowly: from 0 towards 1 the first frame gives 0.45, from 1 towards 0
    // it gives 0.88.
    const double factor = heard > level ? 0.45 : 0.12;
    level = level + (heard - level) * factor;
    // Easing alone would only creep towards 0, and isMoving would keep the timer running for long
    // after the bars look still.
    if (level < 0.002) level = 0;
    // Fades by itself, so the wave sinks when no new level comes in.
    heard *= 0.95;
    phase += mode == Mode::working ? 0.22 : 0.1 + 0.22 * level;

    const Outline target = outline();
    const Outline current = gliding ? *gliding : settled ? *settled : target;
    // Each frame covers 26% of what is left: a width going from 5 to 30 is 11.5 after the first.
    // Opening the resting tab takes about 17 frames.
    auto toward = [](double from, double to) { return from + (to - from) * 0.26; };
    Outline next{{toward(current.rect.x(), target.rect.x()), toward(current.rect.y(), target.rect.y()),
                  toward(current.rect.width(), target.rect.width()), toward(current.rect.height(), target.rect.height())},
                 toward(current.white, target.white),
                 toward(current.alpha, target.alpha),
                 toward(current.stroke, target.stroke)};
    // Only the rectangle is measured. A change of shade alone, as when the pointer moves onto the
    // open column, leaves 0 here and is taken over whole in one frame.
    const double left = std::abs(target.rect.x() - next.rect.x()) + std::abs(target.rect.y() - next.rect.y()) +
                        std::abs(target.rect.width() - next.rect.width()) +
                        std::abs(target.rect.height() - next.rect.height());
    if (left < 0.4) {
        gliding.reset();
        settled = target;
    } else {
        gliding = next;
    }
    update();
}

DictationBarView::Outline DictationBarView::shape() const {
    if (gliding) return *gliding;
    // After a change of state this is still the old shape until the next tick, so a repaint in
    // between doesn't jump ahead of the glide.
    if (moves && settled) return *settled;
    return outline();  // a view that doesn't move shows its target at once
}

// How far the column has opened, from 0 to 1, used as the opacity of its contents. In use it
// follows the height from 50 to 106, so 78 gives 0.5; idle it follows the width from 5 to 30, so
// 17.5 gives 0.5. A tab still lower than 50 would come out negative, hence the clamp.
double DictationBarView::reveal(const QRectF& r) const {
    const double v = mode != Mode::idle ? (r.height() - 50) / 56 : (r.width() - 5) / 25;
    return std::clamp(v, 0.0, 1.0);
}

// Width of bar `i`, 0 to 8, between 2 and 16. The sine envelope is highest at bar 4 and holds the
// end bars at about 2, and two waves running with `phase` make up `mix`, between 0 and 1. At full
// level the middle bar with a mix of 0.5 has v = 1.25 * 0.65, about 0.81, and is about 13.4 wide.
// While working all bars stay at 2.
double DictationBarView::waveWidth(int i) const {
    if (mode == Mode::working) return 2;
    const double t = i / 8.0;
    const double e = std::pow(std::sin(std::numbers::pi * t), 1.3);
    const double mix = 0.7 * (0.5 * std::sin(7 * t - phase) + 0.5) + 0.3 * (0.5 * std::sin(13 * t + 1.7 * phase) + 0.5);
    const double v = level * 1.25 * e * (0.7 * mix + 0.3);
    if (std::isnan(v) || v < 0) return 2;
    return v >= 1 ? 16 : 2 + 14 * v;
}

// ----- the view: drawing -------------------------------------------------------------------

void DictationBarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Outline s = shape();
    // Half a unit in, so that the outline's pen, 1 wide, stays within the shape.
    const QRectF r = s.rect.adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = std::min(s.rect.width(), s.rect.height()) / 2;
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    // A soft shadow below the fill.
    for (int i = 4; i >= 1; --i) {
        // Four outlines, grown by 8.8 down to 2.2 and set 2 lower, with an alpha from 6 up to 27.
        // They overlap, so the shadow thickens towards the bar.
        QPainterPath halo;
        const double grow = i * 2.2;
        halo.addRoundedRect(r.adjusted(-grow, -grow + 2, grow, grow + 2), radius + grow, radius + grow);
        p.fillPath(halo, QColor(0, 0, 0, int(0.32 * 255 / (i * 3.0))));
    }
    p.fillPath(path, grey(s.white, s.alpha));
    if (s.stroke > 0) {
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, s.stroke), 1));
        p.drawPath(path);
    }
    const double reveal = this->reveal(s.rect);
    if (mode != Mode::idle && reveal > 0) {
        p.save();
        // The contents are laid out for the column at rest; while it still grows, the clip keeps
        // them from standing outside it.
        p.setClipPath(path);
        p.setOpacity(reveal);
        drawColumnContents(p);
        p.restore();
    }
    if (mode == Mode::idle && inside && reveal > 0) {
        p.save();
        p.setClipPath(path);
        p.setOpacity(reveal);
        drawSymbol(p, QStringLiteral("mic.fill"), 15, column(), Qt::white);
        p.restore();
        // A painter state without the clip, since these buttons lie outside the column.
        p.save();
        p.setOpacity(reveal);
        for (Item item : {Item::history, Item::meeting}) {
            const QRectF b = rectOf(item).adjusted(0.5, 0.5, -0.5, -0.5);
            const bool hover = hovered == item;
            const double white = pressed == item ? 0.34 : hover ? 0.24 : 0;
            p.setBrush(grey(white, 0.97));
            p.setPen(QPen(QColor::fromRgbF(1, 1, 1, hover ? 0.55 : 0.3), 1));
            p.drawEllipse(b);
            if (item == Item::history)
                drawSymbol(p, QStringLiteral("clock.arrow.circlepath"), 14, b, Qt::white);
            else
                drawSymbol(p, meetingRecording ? QStringLiteral("stop.fill") : QStringLiteral("circle.fill"), 11, b,
                           QColor(0xff, 0x3b, 0x30));
        }
        p.restore();
    }
    // The tip waits until the shape is mostly open, past a width of 20 when idle. drawnRegion uses
    // the same 0.6; if the two differ, the mask cuts the tip off or leaves an empty patch.
    if (reveal > 0.6) drawTip(p);
}

void DictationBarView::drawColumnContents(QPainter& p) {
    // While working the buttons are dimmed, as itemAt offers neither.
    const double a = mode == Mode::listening ? 1 : 0.35;
    const QRectF cancel = rectOf(Item::cancel), finish = rectOf(Item::finish);
    p.setPen(Qt::NoPen);
    p.setBrush(grey(pressed == Item::cancel ? 0.5 : hovered == Item::cancel ? 0.42 : 0.3, a));
    p.drawEllipse(cancel);
    drawSymbol(p, QStringLiteral("xmark"), 11, cancel, QColor::fromRgbF(1, 1, 1, a));
    p.setBrush(grey(pressed == Item::finish ? 0.72 : hovered == Item::finish ? 0.88 : 1.0, a));
    p.drawEllipse(finish);
    drawSymbol(p, QStringLiteral("checkmark"), 12, finish, QColor::fromRgbF(0, 0, 0, mode == Mode::listening ? 1 : 0.6));
    drawWave(p, finish.top(), cancel.bottom());
}

void DictationBarView::drawWave(QPainter& p, double bottom, double top) {
    const double midX = column().center().x();
    p.setPen(Qt::NoPen);
    for (int i = 0; i <= 8; ++i) {
        const double t = i / 8.0;
        // Bar 0 is the lowest. In a column 106 high the buttons leave 27 to 79 free; with 4 spared
        // at each end the bars run from 75 up to 31, 5.5 apart.
        const double y = bottom - 4 - (bottom - top - 8) * t;
        const double w = waveWidth(i);
        // The pulse swings between 0.3 and 1, and each bar lags the one below, so the light
        // travels upwards as `phase` grows.
        const double o = mode == Mode::working ? 0.3 + 0.7 * (0.5 * std::sin(phase - 5 * t) + 0.5) : 1;
        p.setBrush(QColor::fromRgbF(1, 1, 1, o));
        p.drawRoundedRect(QRectF(midX - w / 2, y - 1, w, 2), 1, 1);
    }
}

QRectF DictationBarView::tipFrame() const {
    if (!hovered) return {};
    const QString text = DictationBar::tip(*hovered, meetingRecording);
    // 15 of room on either side of the text. The font has to be the one drawTip uses, or the text
    // won't fit its bubble.
    const double w = std::ceil(QFontMetricsF(Fonts::system(14)).horizontalAdvance(text)) + 30;
    return {column().left() - 4 - w, rectOf(*hovered).center().y() - 16, w, 32};
}

QRegion DictationBarView::drawnRegion() const {
    const Outline s = shape();
    const double radius = std::min(s.rect.width(), s.rect.height()) / 2;
    QPainterPath path;
    path.addRoundedRect(s.rect, radius, radius);
    if (mode == Mode::idle && inside)
        for (Item item : {Item::history, Item::meeting}) path.addEllipse(rectOf(item));
    // The tip belongs to the mask only when paintEvent draws it.
    if (reveal(s.rect) > 0.6 && hovered) path.addRoundedRect(tipFrame(), 16, 16);
    // Turning the path into whole coordinates can shave its edges, so the shape's rectangle,
    // rounded outwards, is added to keep the bar itself whole.
    return QRegion(path.toFillPolygon().toPolygon()).united(QRegion(s.rect.toAlignedRect()));
}

void DictationBarView::drawTip(QPainter& p) {
    if (!hovered) return;
    const QString text = DictationBar::tip(*hovered, meetingRecording);
    const QFont font = Fonts::system(14);
    const QRectF frame = tipFrame();
    QPainterPath bubble;
    bubble.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    p.save();
    p.setOpacity(1);
    p.fillPath(bubble, QColor::fromRgbF(0, 0, 0, 0.96));
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.2), 1));
    p.drawPath(bubble);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(frame, Qt::AlignCenter, text);
    p.restore();
}

// ----- the view: clicks ----------------------------------------------------------------------

void DictationBarView::mousePressEvent(QMouseEvent* event) {
    // Remembered for the release and for the pressed shade; empty when the press hit no item.
    pressed = itemAt(event->position());
    update();
}

void DictationBarView::mouseReleaseEvent(QMouseEvent* event) {
    const auto released = itemAt(event->position());
    const auto was = pressed;
    // Cleared before perform, whose callback may change the bar's mode. If the mode changed
    // between press and release, the item is looked up in the new layout and has to match the old
    // one.
    pressed.reset();
    update();
    // A press that ends on another item does nothing.
    if (was && released && *was == *released && bar) bar->perform(*released);
}

}  // namespace scribwell
