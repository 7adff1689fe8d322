/*
 * Builds the tray menu once, then keeps its texts, visibility, icon and tooltip in step with what
 * is pushed in. The menu is wired to the addresses of the callback members, so they may be set
 * after construction. update() is the hub: it stores state and time, rewrites the labels, picks
 * the dot's look and refreshes the icon, and it is replayed from the stored values when the motion
 * setting changes or a tray item is made. The mark goes from redrawMark() into the dot as its
 * base, and the dot's pictures come back through onIcon to showIcon().
 */
#include "scribwell/windows/Tray/MenuBarController.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include "platform/desktop/TrayHost.h"
#include "scribwell/windows/Controls/WindowMotion.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/Symbols.h"
#include "scribwell/windows/Controls/VeskLogo.h"
#include "scribwell/windows/Controls/WindowKeys.h"
#include "scribwell/windows/RecordingSurfaces/RecordingDot.h"

namespace scribwell {
namespace {
// The compact mark on a square for the tray, in its ink and, with an edge,
// ringed in that colour.
QIcon mark(const MenuBarController::MarkColours& colours) {
    const int side = 64;
    // The ring's width: about a pixel and a half at the size a panel shows.
    const int ring = 5;
    // Starts fully transparent, so when the logo cannot be had the result is an empty square
    // rather than random pixels.
    QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    // With an edge the logo gets 64 - 2 * 5 - 4 = 50 pixels, so a logo 50 wide starts at 7 and its
    // ring reaches out to 2, clear of the border. Without one it may take 0.8 of the side.
    const QImage logo = VeskLogo::image(colours.edge ? side - 2 * ring - 4 : side * 0.8);
    if (!logo.isNull()) {
        const QPointF at((side - logo.width()) / 2.0, (side - logo.height()) / 2.0);
        QPainter painter(&square);
        if (colours.edge) {
            const QImage edge = Symbols::tinted(logo, *colours.edge);
            // The ring is the logo's own shape stamped at the whole-pixel offsets inside a disc of
            // radius 5: (3, 4) counts, since 9 + 16 = 25, while (4, 4) gives 32 and is skipped.
            // The disc test keeps the ring evenly wide; a full square of offsets would make it
            // thicker along the diagonals.
            for (int dy = -ring; dy <= ring; ++dy)
                for (int dx = -ring; dx <= ring; ++dx)
                    if (dx * dx + dy * dy <= ring * ring) painter.drawImage(at + QPointF(dx, dy), edge);
        }
        // Drawn last, because the stamps above also cover the middle of the logo.
        painter.drawImage(at, Symbols::tinted(logo, colours.ink));
    }
    return QIcon(QPixmap::fromImage(square));
}
}  // namespace

MenuBarController::MenuBarController(bool visible)
    : menu_(std::make_unique<QMenu>()), dot_(std::make_unique<RecordingDot>()) {
    // pointSizeF() is -1 for a font sized in pixels, hence the fallback to 13. Digits of equal
    // width keep the running time from shifting the state line.
    menu_->setFont(Fonts::monospacedDigits(menu_->font().pointSizeF() > 0 ? menu_->font().pointSizeF() : 13));
    // Takes the address of a callback, not its value: the callbacks are still empty here, and the
    // connections look at them only when the item fires. A null `fire` makes a plain text line, a
    // null `key` an item without a shortcut.
    auto add = [this](const char* en, const char* ru, const char* key, std::function<void()>* fire) {
        auto* action = menu_->addAction(localisedQString(en, ru));
        if (key) action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + QString::fromLatin1(key)));
        if (fire)
            QObject::connect(action, &QAction::triggered, this, [fire] {
                // Calling an empty std::function throws, so an unset callback has to be passed
                // over.
                if (*fire) (*fire)();
            });
        if (key && fire) {
            // The same key in the windows: it does what the item does, unless
            // the item is greyed out (Pause while nothing records).
            auto* inWindows = new QAction(action->text(), this);
            inWindows->setShortcut(action->shortcut());
            inWindows->setShortcutContext(Qt::WindowShortcut);
            QObject::connect(inWindows, &QAction::triggered, this, [action, fire] {
                // QAction reports a hidden item as disabled too, so visibility is asked first. An
                // item may still be hidden only because its callback was set after the last
                // prepareToShow(); its key then works all the same.
                if (action->isVisible() && !action->isEnabled()) return;
                if (*fire) (*fire)();
            });
            keys_.push_back(inWindows);
            WindowKeys::shared().serve(inWindows, WindowKeys::Owner::tray);
        }
        return action;
    };
    stateLabel = add("ready", "готово к записи", nullptr, nullptr);
    stateLabel->setEnabled(false);
    transcriptionLabel = add("", "", nullptr, nullptr);
    transcriptionLabel->setEnabled(false);
    transcriptionLabel->setVisible(false);
    configProblemItem = add("", "", nullptr, &onShowSettings);
    configProblemItem->setVisible(false);
    menu_->addSeparator();
    toggleItem = add("Start recording", "Начать запись", "r", &onToggle);
    pauseItem = add("Pause", "Пауза", "p", &onTogglePause);
    pauseItem->setEnabled(false);
    menu_->addSeparator();
    autoRecordItem = add("Record meetings automatically", "Записывать встречи автоматически", nullptr, &onToggleAutoRecord);
    autoRecordItem->setCheckable(true);
    autoRecordStatus = add("", "", nullptr, nullptr);
    autoRecordStatus->setEnabled(false);
    autoRecordStatus->setVisible(false);
    menu_->addSeparator();
    showWindowItem = add("Show Vesk window", "Показать окно Vesky", "w", &onShowWindow);
    openFolderItem = add("Open recordings folder", "Открыть папку записей", "o", &onOpenFolder);
    recordingsItem = add("Manage recordings…", "Управление записями…", "l", &onShowRecordings);
    importItem = add("Import…", "Импортировать…", "i", &onImport);
    dictationHistoryItem = add("Dictation history…", "История диктовок…", nullptr, &onShowDictationHistory);
    copyLastDictationItem = add("Copy last dictation", "Скопировать последнюю диктовку", nullptr, &onCopyLastDictation);
    settingsItem = add("Settings…", "Настройки…", ",", &onShowSettings);
    setupItem = add("Setup…", "Начальная настройка…", nullptr, &onShowSetup);
    updatesItem = add("Check for updates…", "Проверить обновления…", nullptr, &onCheckForUpdates);
    feedbackItem = add("Idea or bug…", "Идея или ошибка…", nullptr, &onShowFeedback);
    aboutItem = add("About Vesk", "О программе Vesky", nullptr, &onShowAbout);
    menu_->addSeparator();
    quitItem = add("Quit Vesk", "Завершить Vesky", "q", &onQuit);
    // Covers the menu being opened by the tray host, which does not pass through iconClicked().
    QObject::connect(menu_.get(), &QMenu::aboutToShow, this, [this] { prepareToShow(); });

    QObject::connect(&WindowMotion::shared(), &WindowMotion::changed, this, [this] { update(state_, elapsed_); });
    // Gives the dot its base picture before update() first asks it for a look.
    redrawMark();
    dot_->onIcon = [this](const QIcon& icon) { showIcon(icon); };
    feedbackWaiting(0);
    prepareToShow();
    update(State::idle, std::nullopt);

    // A tray that comes up later gets the item then, drawn for that tray.
    trayHost_ = std::make_unique<platform::TrayHost>();
    // The colours are read again first, since a new tray may want others than those found at
    // start. `wanted_` keeps the item away if it was switched off in the meantime.
    QObject::connect(trayHost_.get(), &platform::TrayHost::appeared, this, [this] {
        redrawMark();
        if (wanted_ && !statusItem_) makeItem();
    });
    QObject::connect(trayHost_.get(), &platform::TrayHost::coloursChanged, this, [this] { redrawMark(); });
    QObject::connect(&BrandAppearance::shared(), &BrandAppearance::desktopChanged, this, [this] { redrawMark(); });
    setVisible(visible);
}

// The dot's callback captures this object. It is cut before the members go, so nothing the dot
// does while being destroyed can reach showIcon().
MenuBarController::~MenuBarController() { dot_->onIcon = nullptr; }

MenuBarController::MarkColours MenuBarController::panelInk() {
    // An X11 system tray says what colour its icons take.
    if (auto foreground = platform::TrayHost::foreground()) return {QColor::fromRgb(*foreground), std::nullopt};
    // Otherwise the desktop's own look, which the program's own light or
    // dark setting does not change, is the best guess of the panel's; a
    // tray that draws its panel otherwise still shows the ring.
    const Look look = BrandAppearance::shared().desktopLook();
    // The ink is the text colour of the desktop's look and the edge that of the opposite one: on a
    // light desktop, the light look's ink ringed in the dark look's.
    return {Brand::ink.resolve(look), Brand::ink.resolve(look == Look::light ? Look::dark : Look::light)};
}

void MenuBarController::redrawMark() {
    const MarkColours colours = panelInk();
    // On the first call `markColours_` is empty and compares unequal, so the mark is drawn at
    // least once. Later signals that leave the colours as they were cost no redraw.
    if (colours == markColours_) return;
    markColours_ = colours;
    dot_->setBaseIcon(mark(colours));
}

bool MenuBarController::motionReduced() const { return WindowMotion::shared().reduced(); }

void MenuBarController::prepareToShow() {
    // An item shows only if its callback is set and its flag, where it has one, allows it. During
    // construction the callbacks are empty, so these items start hidden and come up at a later
    // call.
    auto follow = [](QAction* item, const auto& callback, bool wanted = true) {
        item->setVisible(wanted && static_cast<bool>(callback));
    };
    follow(showWindowItem, onShowWindow);
    follow(openFolderItem, onOpenFolder);
    follow(recordingsItem, onShowRecordings);
    follow(importItem, onImport);
    follow(dictationHistoryItem, onShowDictationHistory, dictationVisible_);
    follow(copyLastDictationItem, onCopyLastDictation, dictationVisible_);
    follow(settingsItem, onShowSettings);
    follow(setupItem, onShowSetup, setupVisible_);
    follow(updatesItem, onCheckForUpdates, updatesVisible_);
    follow(feedbackItem, onShowFeedback);
    follow(aboutItem, onShowAbout);
    follow(quitItem, onQuit);
}

void MenuBarController::update(State state, const std::optional<std::string>& elapsed) {
    state_ = state;
    // The replaying callers pass `elapsed_` itself by reference, so this can be a self-assignment,
    // which std::optional and std::string allow.
    elapsed_ = elapsed;
    const std::string e = elapsed.value_or("0:00");
    switch (state) {
        case State::idle:
            stateLabel->setText(localisedQString("ready", "готово к записи"));
            toggleItem->setText(localisedQString("Start recording", "Начать запись"));
            pauseItem->setText(localisedQString("Pause", "Пауза"));
            pauseItem->setEnabled(false);
            title_.clear();
            dot_->show(RecordingDot::Look::hidden());
            break;
        case State::recording:
            stateLabel->setText(localisedQString("● recording · " + e, "● запись · " + e));
            toggleItem->setText(localisedQString("Stop recording", "Остановить запись"));
            pauseItem->setText(localisedQString("Pause", "Пауза"));
            pauseItem->setEnabled(true);
            // The leading space is part of the value, because applyIcon() appends it straight to
            // the name: "Vesk" and " 1:02" give "Vesk 1:02".
            title_ = toQString(" " + e);
            dot_->show(motionReduced() ? RecordingDot::Look::steady(RecordingDot::systemRed()) : RecordingDot::Look::pulsing());
            break;
        case State::paused:
            stateLabel->setText(localisedQString("❙❙ paused · " + e, "❙❙ пауза · " + e));
            toggleItem->setText(localisedQString("Stop recording", "Остановить запись"));
            pauseItem->setText(localisedQString("Resume", "Продолжить"));
            pauseItem->setEnabled(true);
            title_ = toQString(" " + e + localised(" paused", " пауза"));
            dot_->show(RecordingDot::Look::steady(RecordingDot::systemOrange()));
            break;
    }
    // Comes after the switch, as it reads both the dot's new look and `title_`.
    applyIcon();
}

void MenuBarController::applyIcon() {
    // Without a tray item the menu texts and `title_` are still kept current; makeItem() calls
    // update() to catch up.
    if (!statusItem_) return;
    showIcon(dot_->icon());
    // Tray items carry no title: the running time goes into the tooltip.
    const QString tip = localisedQString("Vesk", "Vesky") + title_;
    if (statusItem_->toolTip() != tip) statusItem_->setToolTip(tip);
}

void MenuBarController::showIcon(const QIcon& icon) {
    // The tray host draws (or fetches) the icon again on every set: only a
    // different picture is sent.
    if (!statusItem_ || icon.cacheKey() == shownIcon_) return;
    shownIcon_ = icon.cacheKey();
    statusItem_->setIcon(icon);
}

void MenuBarController::updateAutoRecord(bool enabled, const std::optional<std::string>& decision) {
    // A click flips a checkable item by itself, so this call brings the tick back to the real
    // setting. setChecked() does not emit triggered(), so the callback is not fired from here.
    autoRecordItem->setChecked(enabled);
    autoRecordStatus->setText(toQString("   " + decision.value_or("")));
    autoRecordStatus->setVisible(enabled && decision.has_value());
}

void MenuBarController::updateConfigProblem(const std::optional<std::string>& headline) {
    configProblemItem->setText(headline ? toQString("\u26A0\uFE0E " + *headline) : QString());
    configProblemItem->setVisible(headline.has_value());
}

void MenuBarController::feedbackWaiting(int count) {
    std::string title = localised("Idea or bug…", "Идея или ошибка…");
    // The title is built afresh from the plain text on each call, so counts never pile up: 2 gives
    // "Idea or bug… (2 waiting to send)", and 0 brings back the bare title.
    if (count > 0)
        title += localised(" (" + std::to_string(count) + " waiting to send)",
                           " (ждут отправки: " + std::to_string(count) + ")");
    feedbackItem->setText(toQString(title));
}

void MenuBarController::updateReady(const std::string& version) {
    // Only the wording changes. The item still fires onCheckForUpdates, and whether it shows is up
    // to setUpdatesItemVisible().
    updatesItem->setText(
        localisedQString("Update to " + version + " and restart", "Обновить до " + version + " и перезапустить"));
}

void MenuBarController::setVisible(bool visible) {
    // Remembered even when no tray is there, so that the handler for a tray appearing later knows
    // whether to make the item.
    wanted_ = visible;
    // Made only where a tray shows it; see TrayHost.
    if (visible && !statusItem_) {
        if (platform::TrayHost::present()) makeItem();
    } else if (!visible && statusItem_) {
        statusItem_.reset();
    }
    // With no tray to show it in, the dot neither pulses nor draws.
    dot_->setShown(statusItem_ && statusItem_->isVisible());
}

void MenuBarController::makeItem() {
    // setContextMenu() does not take ownership of the menu. `menu_` is declared before
    // `statusItem_` and so outlives it.
    statusItem_ = std::make_unique<QSystemTrayIcon>();
    // Tray hosts open an item's menu themselves on a secondary click, and
    // only when the menu is attached to the item.
    statusItem_->setContextMenu(menu_.get());
    // Other reasons, such as a middle or double click, are ignored.
    QObject::connect(statusItem_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::Trigger)
            iconClicked(QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier));
    });
    // A new item has no picture yet, while the dot's icon may be the very one the previous item
    // showed. Without this reset showIcon() would take it for already sent and leave the new item
    // blank.
    shownIcon_ = 0;
    // Sets icon and tooltip before show(), as Qt warns when a tray icon is shown without a
    // picture.
    update(state_, elapsed_);
    statusItem_->show();
    // Repeated here because the item may be made by the tray's arrival, without setVisible()
    // running.
    dot_->setShown(statusItem_->isVisible());
}

void MenuBarController::iconClicked(bool secondary) {
    if (!secondary && onClick) {
        std::optional<QRect> frame;
        // Some trays do not tell where the item sits; the callback then gets no frame and must
        // place its window without one.
        if (statusItem_ && statusItem_->geometry().isValid()) frame = statusItem_->geometry();
        onClick(frame);
        return;
    }
    prepareToShow();
    menu_->popup(QCursor::pos());
}

void MenuBarController::showTranscription(const std::optional<std::string>& line) {
    transcriptionLabel->setText(line ? toQString(*line) : QString());
    transcriptionLabel->setVisible(line.has_value());
}

void MenuBarController::setSetupItemVisible(bool visible) {
    setupVisible_ = visible;
    prepareToShow();
}

void MenuBarController::setUpdatesItemVisible(bool visible) {
    updatesVisible_ = visible;
    prepareToShow();
}

void MenuBarController::setDictationItemsVisible(bool visible) {
    dictationVisible_ = visible;
    prepareToShow();
}

// An existing item counts even if the tray has gone since.
bool MenuBarController::trayAvailable() const { return statusItem_ || platform::TrayHost::present(); }

}  // namespace scribwell
