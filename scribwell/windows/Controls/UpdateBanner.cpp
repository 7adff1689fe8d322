/*
 * Shows one notice at a time as a frameless card and moves it out of the way of the program's
 * other windows. The show methods all go through present, which drops the old card and its timer,
 * builds a new card, places it with frame and may start an expiry timer. From the first card on,
 * an application-wide event filter notices windows that show, move or resize and has keepClear run
 * the same placement again. The card held in panel_ is the current one; close lets go of it before
 * the fade, so a leaving card finishes on its own.
 */
#include "scribwell/windows/Controls/UpdateBanner.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

#include "platform/desktop/FloatingWindow.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/Symbols.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskLogo.h"
#include "scribwell/windows/Controls/VeskSurface.h"
#include "scribwell/windows/Controls/WindowMotion.h"
#include "scribwell/windows/Controls/WindowPlacement.h"

namespace scribwell {
namespace {
// The dynamic property that carries the address of a card's banner. makeCard writes it and
// programWindows compares it to tell a banner's own cards from those of another.
constexpr const char* ownerProperty = "bannerOwner";


QLabel* label(const QString& text, const QFont& font, const BrandColour& colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setTextFormat(Qt::PlainText);
    BrandAppearance::tintText(l, Tone(colour));
    return l;
}

// The icon of the program: the window icon when there is one, else the
// mark in the ink of the look, redrawn when the look changes.
class BannerIcon : public QLabel, public LayerTinted {
public:
    explicit BannerIcon(QWidget* parent) : QLabel(parent) {
        setFixedSize(side, side);
        setAlignment(Qt::AlignCenter);
        retint();
    }
    void applyLayerColours() override {
        // A window icon keeps its own colours, so a change of look matters only to the mark drawn
        // below.
        const auto icon = QApplication::windowIcon();
        if (!icon.isNull()) {
            setPixmap(icon.pixmap(side, side));
            return;
        }
        setPixmap(QPixmap::fromImage(Symbols::tinted(VeskLogo::image(side, devicePixelRatioF()), Brand::ink.on(this))));
    }

private:
    static constexpr int side = 40;
};

// The card: a rounded surface with the icon, the title, the detail, an
// optional action and the dismiss button. `owner` marks the cards of one
// banner, so that a banner's new card does not step aside for its old one.
QWidget* makeCard(const void* owner, const QString& title, const QString& detail, const std::optional<QString>& action,
                  VeskButton** install, QToolButton** dismiss) {
    // The card has no parent widget, so nothing deletes it by itself: the banner does so through
    // panel_, or the end of the fade does.
    auto* window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                            Qt::WindowDoesNotAcceptFocus);
    window->setObjectName("update-banner");
    // The address is stored as a number for comparison; it is not turned back into a pointer.
    window->setProperty(ownerProperty, QVariant::fromValue(reinterpret_cast<quintptr>(owner)));
    window->setWindowTitle(title);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setFixedSize(UpdateBanner::width, UpdateBanner::height);
    platform::FloatingWindow::prepare(window);

    auto* surface = new VeskSurface(Brand::surface, 16, Tone(Brand::line), window);
    surface->setGeometry(0, 0, UpdateBanner::width, UpdateBanner::height);
    auto* row = new QHBoxLayout(surface);
    row->setContentsMargins(16, 0, 12, 0);
    row->setSpacing(12);

    row->addWidget(new BannerIcon(surface), 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    auto* titleLabel = label(title, Fonts::system(14, QFont::DemiBold), Brand::ink, surface);
    titleLabel->setObjectName("update-banner.title");
    auto* detailLabel = label(detail, Fonts::system(12), Brand::sub, surface);
    detailLabel->setObjectName("update-banner.detail");
    for (auto* line : {titleLabel, detailLabel}) {
        // The Ignored policy lets a long text give way instead of widening the row, and the
        // minimum of 40 matches the floor used for textWidth below.
        line->setMinimumWidth(40);
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(line);
    }
    texts->setAlignment(Qt::AlignVCenter);
    row->addLayout(texts, 1);

    *install = nullptr;
    if (action) {
        auto* button = new VeskButton(*action, VeskButton::Kind::primary, VeskButton::Size::regular, surface);
        button->setObjectName("update-banner.install");
        button->setFont(Fonts::system(13, QFont::Medium));
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        row->addWidget(button, 0, Qt::AlignVCenter);
        // A spacer of -4 takes the row's spacing of 12 down to 8 between the action and the
        // dismiss button.
        row->addSpacing(8 - 12);
        *install = button;
    }
    auto* close = new QToolButton(surface);
    close->setObjectName("update-banner.dismiss");
    close->setAutoRaise(true);
    close->setIcon(QIcon(QPixmap::fromImage(
        Symbols::tinted(Symbols::image("xmark.circle.fill", 16, close->devicePixelRatioF()), Brand::faint.on(close)))));
    close->setIconSize(QSize(16, 16));
    const QString notNow = localisedQString("Not now", "Не сейчас");
    close->setToolTip(notNow);
    close->setAccessibleName(notNow);
    close->setStyleSheet("QToolButton { border: none; background: transparent; }");
    close->setFocusPolicy(Qt::NoFocus);
    row->addWidget(close, 0, Qt::AlignVCenter);
    *dismiss = close;

    // The texts get the width the row leaves them; a long detail wraps, and
    // the card grows to hold it.
    row->activate();
    // The row has just been laid out although the card is not shown yet, so the label already has
    // the width left beside the icon and buttons. Wrapping has to wait for that width, and an
    // action button makes it smaller.
    const int textWidth = std::max(40, detailLabel->width());
    // A title that does not fit wraps onto a second line rather than losing its end.
    const QStringList titleLines = UpdateBanner::wrapped(title, titleLabel->font(), textWidth, UpdateBanner::titleLines);
    titleLabel->setText(titleLines.join(QLatin1Char('\n')));
    const QStringList lines = UpdateBanner::wrapped(detail, detailLabel->font(), textWidth, UpdateBanner::detailLines);
    detailLabel->setText(lines.join(QLatin1Char('\n')));
    // An ellipsis at the end is the sign that wrapped ran out of lines; the tip then gives both
    // texts in full.
    if (titleLines.join(QLatin1Char(' ')).endsWith(QChar(0x2026)) || lines.join(QLatin1Char(' ')).endsWith(QChar(0x2026)))
        window->setToolTip(title + QLatin1Char('\n') + detail);
    // Each text counts as at least one line, so an empty detail still keeps its place in the
    // height.
    const int textHeight = QFontMetrics(titleLabel->font()).lineSpacing() * std::max<int>(1, titleLines.size()) +
                           texts->spacing() +
                           QFontMetrics(detailLabel->font()).lineSpacing() * std::max<int>(1, lines.size());
    // The texts keep 16 above and below them. Up to 46 high they fit the standard 78; texts 60
    // high make a card of 92.
    const int cardHeight = std::max<int>(UpdateBanner::height, textHeight + 2 * 16);
    window->setFixedSize(UpdateBanner::width, cardHeight);
    surface->setGeometry(0, 0, UpdateBanner::width, cardHeight);
    return window;
}

// The program's windows and floating panels on screen, the cards of another
// banner among them; `floating` gets the panels that stay above the others,
// `titleBars` the title bars of the windows the desktop frames.
std::vector<QRect> programWindows(const QWidget* card, std::vector<QRect>& floating, std::vector<QRect>& titleBars) {
    std::vector<QRect> frames;
    // Read from the card itself, so the caller has to pass a card made by makeCard.
    const QVariant owner = card->property(ownerProperty);
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (widget == card || !widget->isVisible()) continue;
        // This also passes over the banner's previous card, which may still be on screen while it
        // fades out.
        if (widget->objectName() == "update-banner" && widget->property(ownerProperty) == owner) continue;
        // Menus and tips come and go on their own.
        const Qt::WindowType type = widget->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen) continue;
        frames.push_back(widget->frameGeometry());
        // Every window reaching this point is in `frames`, but it joins at most one of the other
        // lists: a panel that stays on top is avoided whole, a framed window only by its title
        // bar.
        if (widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) floating.push_back(widget->frameGeometry());
        else if ((type == Qt::Window || type == Qt::Dialog) && !widget->windowFlags().testFlag(Qt::FramelessWindowHint))
            titleBars.push_back(UpdateBanner::titleBar(widget->frameGeometry(), widget->geometry()));
    }
    return frames;
}

// The screen under the pointer, else the primary one, else the first.
QScreen* screenInUse() {
    // screenAt gives null when the pointer lies on no screen.
    if (auto* screen = QGuiApplication::screenAt(QCursor::pos())) return screen;
    if (auto* screen = QGuiApplication::primaryScreen()) return screen;
    auto screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}
}  // namespace

UpdateBanner::UpdateBanner() = default;

UpdateBanner::~UpdateBanner() {
    // The timer is a child of the banner and goes with it. The card is not, so it is deleted here,
    // at once and without a fade.
    if (expiry_) expiry_->stop();
    if (panel_) delete panel_.data();
}

bool UpdateBanner::hasExpiry() const { return expiry_ && expiry_->isActive(); }

std::optional<double> UpdateBanner::lifetime() const {
    // This is the whole time the card was given, not what is left of it: a card shown for 6
    // seconds reports 6.0 until it closes.
    if (!panel_ || !hasExpiry()) return std::nullopt;
    return expiry_->interval() / 1000.0;
}

QStringList UpdateBanner::wrapped(const QString& text, const QFont& font, int lineWidth, int most) {
    QString flowing = text;
    // QTextLayout does not break a line at a newline but does at the Unicode line separator. Both
    // are one character, so positions in the text stay the same.
    flowing.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flowing, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        // With `most` at 2, the first line is taken as laid out, and the second gets everything
        // after it, later line breaks turned into spaces, elided to the width.
        if (lines.size() == most - 1) {
            // What is left shares the last line, cut short when it does not fit.
            QString rest = flowing.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines << QFontMetrics(font).elidedText(rest.simplified(), Qt::ElideRight, lineWidth);
            break;
        }
        // Trimming drops the space at which the line was broken.
        lines << flowing.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

void UpdateBanner::show(const std::string& version) {
    // Without a lifetime the card stays until a button is pressed, close is called or another card
    // replaces it.
    present(localisedQString("Version " + version + " is ready", "Вышла версия " + version),
            localisedQString("Or it installs when you quit", "Или обновится при выходе"),
            localisedQString("Update", "Обновить"), std::nullopt);
}

void UpdateBanner::showWaiting() {
    present(localisedQString("The update will wait", "Обновление подождёт"),
            localisedQString("A meeting is being recorded. We'll remind you after.", "Идёт запись. Напомним, когда закончится."),
            std::nullopt, 6.0);
}

void UpdateBanner::showUpdated(const std::string& version) {
    present(localisedQString("Updated to version " + version, "Обновлено до версии " + version),
            localisedQString("The new version is running", "Новая версия уже работает"), std::nullopt, 30.0);
}

QRect UpdateBanner::titleBar(const QRect& frame, const QRect& content) {
    // A frame at y 100 with its content at 150 gives a strip of 50. With the content at 131 the 31
    // are raised to 40, and so is the 0 of a window without a desktop frame.
    return QRect(frame.x(), frame.y(), frame.width(), std::max(content.y() - frame.y(), titleBarHeight));
}

QRect UpdateBanner::frame(const std::optional<QRect>& area, const std::vector<QRect>& clearing, int cardHeight,
                          const std::vector<QRect>& floating, const std::vector<QRect>& titleBars) {
    // With no screen to ask, a 1440 by 900 area stands in, so there is always a rectangle to place
    // the card in.
    const QRect a = area.value_or(QRect(0, 0, 1440, 900));
    // Starts 10 below the top of the area and drops to 8 below whatever it meets. A window from y
    // 0 to 300 sends the card to 308. The list is in no order, so it is searched from the start
    // after every move; as the card only goes down and clears what it met, the search ends.
    auto below = [&](int x, const std::vector<QRect>& others) {
        QRect card(x, a.y() + 10, width, cardHeight);
        bool moved = true;
        while (moved) {
            moved = false;
            for (const auto& other : others) {
                if (card.intersects(other)) {
                    card.moveTop(other.y() + other.height() + 8);
                    moved = true;
                    break;
                }
            }
        }
        return card;
    };
    // In an area 1440 wide starting at 0, the right column begins at 1440 - 400 - 14 = 1026 and
    // the left one at 14.
    const int right = a.x() + a.width() - width - 14, left = a.x() + 14;
    for (int x : {right, left}) {
        QRect card = below(x, clearing);
        if (card.bottom() <= a.bottom()) return card;
    }
    // Over a window, then, but never over its title bar's buttons; and on
    // the screen, whatever floats down its side.
    std::vector<QRect> above = floating;
    // The bodies of ordinary windows no longer count here, which gives the card room that
    // `clearing` denied it.
    above.insert(above.end(), titleBars.begin(), titleBars.end());
    return WindowPlacement::fitWithin(below(right, above), a);
}

void UpdateBanner::present(const QString& title, const QString& detail, const std::optional<QString>& action,
                           std::optional<double> lifetime) {
    // The old timer has to stop before the new card exists, or it would close that card on the old
    // one's schedule.
    if (expiry_) {
        expiry_->stop();
        expiry_->deleteLater();
        expiry_ = nullptr;
    }
    if (panel_) {
        panel_->hide();
        panel_->deleteLater();
        panel_ = nullptr;
    }
    VeskButton* install = nullptr;
    QToolButton* dismiss = nullptr;
    // `install` stays null when there is no action, while `dismiss` is always set; the connections
    // below rely on that.
    auto* window = makeCard(this, title, detail, action, &install, &dismiss);
    if (install) QObject::connect(install, &QAbstractButton::clicked, this, [this] { installClicked(); });
    QObject::connect(dismiss, &QAbstractButton::clicked, this, [this] { dismissClicked(); });

    std::vector<QRect> floating, titleBars;
    // The new card is passed so that it does not count as an obstacle to itself.
    auto clearing = programWindows(window, floating, titleBars);
    std::optional<QRect> area;
    if (auto* screen = screenInUse()) area = screen->availableGeometry();
    window->setGeometry(frame(area, clearing, window->height(), floating, titleBars));
    // The filter goes on once, with the first card, and stays for later ones; eventFilter does
    // nothing while there is no card.
    if (!watching_) {
        watching_ = true;
        qApp->installEventFilter(this);
    }
    const bool fades = platform::FloatingWindow::compositing() && !WindowMotion::shared().reduced();
    // The opacity is set before show, so a fading card does not flash up in full first.
    window->setWindowOpacity(fades ? 0.0 : 1.0);
    window->show();
    window->raise();
    if (fades) {
        auto* fade = new QPropertyAnimation(window, "windowOpacity", window);
        fade->setDuration(200);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // Set only after show and raise: until now panel_ is null, so eventFilter ignores the events
    // the new card causes by appearing.
    panel_ = window;

    if (lifetime) {
        expiry_ = new QTimer(this);
        expiry_->setSingleShot(true);
        expiry_->setInterval(int(*lifetime * 1000));
        QObject::connect(expiry_, &QTimer::timeout, this, [this] { close(0.6); });
        expiry_->start();
    }
}

void UpdateBanner::close(double fadingOver) {
    if (expiry_) {
        expiry_->stop();
        expiry_->deleteLater();
        expiry_ = nullptr;
    }
    if (!panel_) return;
    // panel_ is cleared before the fade starts. From here panel() reports no card, keepClear
    // leaves the old one alone, and present can put up a new one while this one is still fading.
    QPointer<QWidget> leaving = panel_;
    panel_ = nullptr;
    if (!platform::FloatingWindow::compositing() || WindowMotion::shared().reduced() || fadingOver <= 0) {
        leaving->hide();
        leaving->deleteLater();
        return;
    }
    auto* fade = new QPropertyAnimation(leaving.data(), "windowOpacity", leaving.data());
    fade->setDuration(int(fadingOver * 1000));
    // The card may be closed while it is still fading in, so the start is its present opacity
    // rather than 1.
    fade->setStartValue(leaving->windowOpacity());
    fade->setEndValue(0.0);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    // The animation and this connection belong to the card, not to the banner, so a card already
    // leaving still deletes itself if the banner is destroyed first.
    QObject::connect(fade, &QPropertyAnimation::finished, leaving.data(), [leaving] {
        if (leaving) {
            leaving->hide();
            leaving->deleteLater();
        }
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

bool UpdateBanner::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (panel_ && !placing_ && (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize)) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // A window of the program other than this card: looked at once the
        // change has settled.
        if (widget && widget->isWindow() && widget != panel_) {
            // Dragging a window sends a run of move events. The flag lets the first one schedule a
            // check and the rest pass until that check has run.
            placing_ = true;
            QPointer<UpdateBanner> self(this);
            QTimer::singleShot(0, this, [self] {
                if (!self) return;
                self->placing_ = false;
                self->keepClear();
            });
        }
    }
    // Events are only observed here; the base class lets them go on to their receivers.
    return QObject::eventFilter(watched, event);
}

void UpdateBanner::keepClear() {
    if (!panel_ || !panel_->isVisible()) return;
    std::vector<QRect> floating, titleBars;
    const auto clearing = programWindows(panel_, floating, titleBars);
    const QRect card = panel_->frameGeometry();
    // A card that touches nothing stays where it is, so it does not climb back to the corner when
    // a window above it closes.
    if (std::none_of(clearing.begin(), clearing.end(), [&](const QRect& other) { return other.intersects(card); }))
        return;
    std::optional<QRect> area;
    // The card's own screen is used, not the one under the pointer, so that stepping aside does
    // not carry it to another screen.
    if (auto* screen = panel_->screen()) area = screen->availableGeometry();
    panel_->setGeometry(frame(area, clearing, panel_->height(), floating, titleBars));
}

void UpdateBanner::installClicked() {
    // The card is closed before the callback runs, so onInstall may present another card without
    // this close taking it away.
    close(0.15);
    if (onInstall) onInstall();
}

void UpdateBanner::dismissClicked() { close(0.15); }

}  // namespace scribwell
