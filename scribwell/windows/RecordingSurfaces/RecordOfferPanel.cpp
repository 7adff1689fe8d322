/*
 * Builds a small floating window that offers to record a call, and reports the answer through
 * onAccept or onDecline. show() closes the former offer, builds a fresh window and view, and
 * starts a timer in the view that redraws the bar from the clock until the deadline. A click
 * closes the offer first and then runs the callback. panel_ points at the current offer alone:
 * close() clears it at once, while the old window fades out and is then deleted.
 */
#include "scribwell/windows/RecordingSurfaces/RecordOfferPanel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "platform/desktop/FloatingWindow.h"
#include "scribwell/core/Recording/MeetingContext.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/Symbols.h"
#include "scribwell/windows/Controls/TruncatingLabel.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskLogo.h"
#include "scribwell/windows/Controls/VeskSurface.h"
#include "scribwell/windows/RecordingSurfaces/Fade.h"
#include "scribwell/windows/RecordingSurfaces/HintedButton.h"

namespace scribwell {
namespace {
// The application's icon, or the brand mark on a tile when it has none.
QWidget* appIcon(QWidget* parent) {
    QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) {
        auto* view = new QLabel(parent);
        view->setFixedSize(40, 40);
        view->setPixmap(icon.pixmap(QSize(40, 40), parent->devicePixelRatioF()));
        view->setScaledContents(true);
        return view;
    }
    auto* tile = new VeskSurface(Tone(Brand::fill), 10, std::nullopt, parent);
    tile->setFixedSize(40, 40);
    auto* mark = new QLabel(tile);
    mark->setAlignment(Qt::AlignCenter);
    QImage image = VeskLogo::image(20, parent->devicePixelRatioF());
    mark->setPixmap(QPixmap::fromImage(Symbols::tinted(image, Brand::ink.on(parent))));
    auto* layout = new QHBoxLayout(tile);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mark);
    return tile;
}
}  // namespace

RunOutBar::RunOutBar(double fraction, QWidget* parent) : QWidget(parent), fraction_(fraction) {
    setFixedHeight(3);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RunOutBar::setFraction(double fraction) {
    if (fraction == fraction_) return;
    fraction_ = fraction;
    update();
}

void RunOutBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The panel's rounded top corners, so the bar follows them.
    QPainterPath corners;
    // The path is 32 high, twice the radius of 16, though the bar is only 3: the widget cuts off
    // the lower part, so just the top curves shape it.
    corners.addRoundedRect(QRectF(0, 0, width(), 32), 16, 16);
    painter.setClipPath(corners);
    QColor track = Brand::line.on(this);
    track.setAlphaF(0.4f);
    painter.fillRect(rect(), track);
    painter.fillRect(QRectF(0, 0, width() * fraction_, height()), Brand::accentFill.on(this));
}

OfferView::OfferView(const QString& title, double fraction, Clock clock, QWidget* parent)
    : QWidget(parent), clock_(std::move(clock)) {
    auto* background = new VeskSurface(Tone(Brand::surface), 16, Tone(Brand::line), this);
    auto* whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->addWidget(background);

    record_ = new VeskButton(localisedQString("Record", "Записать"), VeskButton::Kind::primary, VeskButton::Size::regular, background);
    record_->setObjectName(QStringLiteral("record-offer.record"));
    record_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    dismiss_ = new HintedButton(background);
    dismiss_->setObjectName(QStringLiteral("record-offer.dismiss"));
    dismiss_->setFixedButtonSize(QSize(26, 26));
    dismiss_->setPicture(Symbols::image(QStringLiteral("xmark.circle.fill"), 20, devicePixelRatioF()));
    dismiss_->setTint(Tone(Brand::faint));
    dismiss_->setToolTip(localisedQString("Not now", "Не сейчас"));
    dismiss_->setAccessibleName(localisedQString("Not now", "Не сейчас"));

    auto* titleLabel = new TruncatingLabel(title, background);
    titleLabel->setObjectName(QStringLiteral("record-offer.title"));
    titleLabel->setFont(Fonts::system(14, QFont::DemiBold));
    BrandAppearance::tintText(titleLabel, Tone(Brand::ink));
    auto* question = new TruncatingLabel(localisedQString("Record this meeting?", "Записать эту встречу?"), background);
    question->setFont(Fonts::system(12));
    BrandAppearance::tintText(question, Tone(Brand::sub));
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(titleLabel);
    column->addWidget(question);

    auto* row = new QHBoxLayout(background);
    row->setContentsMargins(16, 1, 12, 0);  // centred one pixel below the middle
    row->setSpacing(12);
    row->addWidget(appIcon(background), 0, Qt::AlignVCenter);
    row->addLayout(column, 1);
    row->addWidget(record_, 0, Qt::AlignVCenter);
    // The row already puts 12 between its items; adding 8 - 12 = -4 brings the gap between the two
    // buttons to 8.
    row->addSpacing(8 - 12);
    row->addWidget(dismiss_, 0, Qt::AlignVCenter);

    // The bar is a child of the view outside any layout and is raised over the background, so it
    // takes no room from the row; resizeEvent() keeps its width.
    bar_ = new RunOutBar(fraction, this);
    bar_->setGeometry(0, 0, width(), 3);
    bar_->raise();
}

void OfferView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    bar_->setGeometry(0, 0, width(), 3);
}

void OfferView::runOut(Time deadline) {
    deadline_ = deadline;
    timer_ = new QTimer(this);
    // Integer division gives 33 ms. A late tick doesn't make the bar lag, since step() works from
    // the clock and doesn't count ticks.
    timer_->setInterval(1000 / 30);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &OfferView::step);
    timer_->start();
}

void OfferView::step() {
    if (!deadline_) return;
    // clock_ is called unchecked here, so it must hold a function; RecordOfferPanel's constructor
    // fills in the system clock when given none.
    bar_->setFraction(RecordOfferPanel::fraction(*deadline_, clock_()));
    // An empty bar only ends the ticking; it neither closes the offer nor runs a callback, which
    // is left to the panel's owner.
    if (bar_->fraction() <= 0) stop();
}

void OfferView::stop() {
    delete timer_;
    timer_ = nullptr;
}

RecordOfferPanel::RecordOfferPanel(QObject* parent, Clock clock) : QObject(parent), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

// The window has no parent, so it is deleted here, at once and without a fade; deleting a null
// pointer does nothing.
RecordOfferPanel::~RecordOfferPanel() { delete panel_; }

OfferView* RecordOfferPanel::view() const { return panel_ ? panel_->findChild<OfferView*>() : nullptr; }

// A non-empty title wins, then the app's name, then the general text. An app name that begins with
// "zoom" in any case, such as "ZOOM client", becomes "Zoom"; an empty one falls through to the
// general text.
std::string RecordOfferPanel::title(const std::optional<std::string>& title, const std::optional<std::string>& app) {
    if (title && !title->empty()) return *title;
    if (app) {
        std::string name = *app;
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.rfind("zoom", 0) == 0) name = "Zoom";
        if (!name.empty()) return localised("Call in " + name, "Звонок в " + name);
    }
    return localised("A call has started", "Начался звонок");
}

// With 5 s left the result is 5 / 20 = 0.25; 30 s left gives 1 and a deadline already past gives
// 0. Counting in double keeps the parts of a second.
double RecordOfferPanel::fraction(Time until, Time now) {
    double left = std::chrono::duration<double>(until - now).count() / decisionTime.count();
    return std::clamp(left, 0.0, 1.0);
}

// A visible area 1920 wide at x = 0, y = 0 gives x = 1920 - 380 - 14 = 1526 and y = 10.
QPoint RecordOfferPanel::placement(const QRect& visible) {
    return {visible.x() + visible.width() - width - 14, visible.y() + 10};
}

void RecordOfferPanel::show(const MeetingContext& context, Time until, Time now) {
    show(context.title, context.app, until, now);
}

void RecordOfferPanel::show(const std::optional<std::string>& meetingTitle, const std::optional<std::string>& app,
                            Time until, Time now) {
    close();
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("record-offer"));
    panel->setWindowTitle(localisedQString("Record this meeting?", "Записать эту встречу?"));
    platform::FloatingWindow::prepare(panel);
    panel->setFixedSize(width, height);
    auto* view = new OfferView(QString::fromStdString(title(meetingTitle, app)), fraction(until, now), clock_, panel);
    view->setGeometry(0, 0, width, height);
    view->runOut(until);
    QPointer<QWidget> weak(panel);
    // Closing comes first, so a callback that calls show() again keeps its new offer.
    connect(view->record(), &QAbstractButton::clicked, this, [this] {
        close();
        if (onAccept) onAccept();
    });
    connect(view->dismiss(), &QAbstractButton::clicked, this, [this] {
        close();
        if (onDecline) onDecline();
    });
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().front();
    if (screen) panel->move(placement(screen->availableGeometry()));
    // The shape needs the fixed size set above, and is applied before the window is shown.
    Fade::shape(panel, 16);
    Fade::in(panel, 200);
    panel_ = panel;
}

void RecordOfferPanel::close() {
    if (!panel_) return;
    QWidget* panel = panel_;
    // Cleared before the fade, so a second close() does nothing and show() can put up a new offer
    // while this one goes.
    panel_ = nullptr;
    if (auto* view = panel->findChild<OfferView*>()) view->stop();
    // deleteLater() rather than delete: without a fade this can run inside the clicked signal of a
    // button that belongs to the panel.
    Fade::out(panel, 150, [panel] { panel->deleteLater(); });
}

}  // namespace scribwell
