/*
 * Builds the tray menu once and afterwards only changes the texts, states and visibility of its
 * items. Clicks run the callbacks of the surface, which are looked up at the moment of the click,
 * so they may be set after construction. Whether an item shows follows from its callback and, for
 * some, a stored flag; this is worked out again each time the menu opens. The menu exists without
 * the tray icon, which comes and goes with setVisible, so the state updates work while the icon is
 * hidden.
 */
#include "scribwell/App/TrayMenu.h"

#include <QAction>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "scribwell/Support/InterfaceLanguage.h"

namespace scribwell {
namespace {
QString q(const std::string& text) { return QString::fromStdString(text); }

QIcon mark(bool recording) {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(recording ? QColor(220, 50, 47) : QColor(120, 120, 120));
    // 12 + 40 + 12 fills the 64 pixels, so the disc sits in the middle with a clear margin.
    painter.drawEllipse(12, 12, 40, 40);
    return QIcon(pixmap);
}
}  // namespace

TrayMenu::TrayMenu(bool visible) : menu_(std::make_unique<QMenu>()) {
    // Appends one item, so the order of the calls below is the order in the menu. `fire` points to
    // a callback member, not to a copy of it: what is assigned later takes effect, and an empty
    // callback makes the click do nothing.
    auto add = [this](const char* en, const char* ru, const char* key, std::function<void()>* fire) {
        auto* action = menu_->addAction(q(localised(en, ru)));
        // "r" gives Ctrl+R and "," gives Ctrl+comma.
        if (key) action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + QString::fromLatin1(key)));
        if (fire) QObject::connect(action, &QAction::triggered, this, [fire] {
                if (*fire) (*fire)();
            });
        return action;
    };
    // The label items have no callback and are disabled: they only show text.
    stateLabel_ = add("ready", "готово к записи", nullptr, nullptr);
    stateLabel_->setEnabled(false);
    transcriptionLabel_ = add("", "", nullptr, nullptr);
    transcriptionLabel_->setEnabled(false);
    transcriptionLabel_->setVisible(false);
    // Unlike the other status lines this one can be clicked, and it leads to the settings.
    configProblem_ = add("", "", nullptr, &onShowSettings);
    configProblem_->setVisible(false);
    menu_->addSeparator();
    toggle_ = add("Start recording", "Начать запись", "r", &onToggle);
    pause_ = add("Pause", "Пауза", "p", &onTogglePause);
    pause_->setEnabled(false);
    menu_->addSeparator();
    autoRecord_ = add("Record meetings automatically", "Записывать встречи автоматически", nullptr, &onToggleAutoRecord);
    // Qt flips the check mark itself on a click, before the callback runs; updateAutoRecord then
    // sets it to the state that really holds.
    autoRecord_->setCheckable(true);
    autoRecordStatus_ = add("", "", nullptr, nullptr);
    autoRecordStatus_->setEnabled(false);
    autoRecordStatus_->setVisible(false);
    menu_->addSeparator();
    showWindow_ = add("Show Vesk window", "Показать окно Vesky", "w", &onShowWindow);
    openFolder_ = add("Open recordings folder", "Открыть папку записей", "o", &onOpenFolder);
    recordings_ = add("Manage recordings…", "Управление записями…", "l", &onShowRecordings);
    import_ = add("Import…", "Импортировать…", "i", &onImport);
    dictationHistory_ = add("Dictation history…", "История диктовок…", nullptr, &onShowDictationHistory);
    copyDictation_ = add("Copy last dictation", "Скопировать последнюю диктовку", nullptr, &onCopyLastDictation);
    settings_ = add("Settings…", "Настройки…", ",", &onShowSettings);
    setup_ = add("Setup…", "Начальная настройка…", nullptr, &onShowSetup);
    updates_ = add("Check for updates…", "Проверить обновления…", nullptr, &onCheckForUpdates);
    feedback_ = add("Idea or bug…", "Идея или ошибка…", nullptr, &onShowFeedback);
    about_ = add("About Vesk", "О программе Vesky", nullptr, &onShowAbout);
    menu_->addSeparator();
    quit_ = add("Quit Vesk", "Завершить Vesky", "q", &onQuit);
    // The owner assigns its callbacks after this constructor, so visibility has to be worked out
    // anew at each opening.
    QObject::connect(menu_.get(), &QMenu::aboutToShow, this, [this] { prepareToShow(); });
    prepareToShow();
    // There is no icon yet, so this sets only the texts and the pause item.
    update(SurfaceState::idle, std::nullopt);
    setVisible(visible);
}

// Defined here because the header only declares the Qt classes and unique_ptr needs them complete
// to delete them. The icon is declared after the menu and so goes first, while the menu it refers
// to still exists.
TrayMenu::~TrayMenu() = default;

void TrayMenu::prepareToShow() {
    // An item shows only if it is wanted and its callback is set. The recording, pause and
    // automatic recording items are not handled here and stay visible without a callback.
    auto follow = [](QAction* item, const auto& callback, bool wanted = true) { item->setVisible(wanted && callback); };
    follow(showWindow_, onShowWindow);
    follow(openFolder_, onOpenFolder);
    follow(recordings_, onShowRecordings);
    follow(import_, onImport);
    follow(dictationHistory_, onShowDictationHistory, dictationVisible_);
    follow(copyDictation_, onCopyLastDictation, dictationVisible_);
    follow(settings_, onShowSettings);
    follow(setup_, onShowSetup, setupVisible_);
    follow(updates_, onCheckForUpdates, updatesVisible_);
    follow(feedback_, onShowFeedback);
    follow(about_, onShowAbout);
    follow(quit_, onQuit);
}

void TrayMenu::update(SurfaceState state, const std::optional<std::string>& elapsed) {
    // Stands in when recording or paused comes without a time; idle doesn't show one.
    const std::string e = elapsed.value_or("0:00");
    switch (state) {
        case SurfaceState::idle:
            stateLabel_->setText(q(localised("ready", "готово к записи")));
            toggle_->setText(q(localised("Start recording", "Начать запись")));
            pause_->setText(q(localised("Pause", "Пауза")));
            pause_->setEnabled(false);
            break;
        case SurfaceState::recording:
            // With "12:34" the line reads "● recording · 12:34".
            stateLabel_->setText(q(localised("● recording · " + e, "● запись · " + e)));
            toggle_->setText(q(localised("Stop recording", "Остановить запись")));
            pause_->setText(q(localised("Pause", "Пауза")));
            pause_->setEnabled(true);
            break;
        case SurfaceState::paused:
            stateLabel_->setText(q(localised("❙❙ paused · " + e, "❙❙ пауза · " + e)));
            toggle_->setText(q(localised("Stop recording", "Остановить запись")));
            pause_->setText(q(localised("Resume", "Продолжить")));
            pause_->setEnabled(true);
            break;
    }
    // Without an icon only the menu changes. Paused has the same red mark as recording, and the
    // tooltip repeats the state line set above.
    if (tray_) {
        tray_->setIcon(mark(state != SurfaceState::idle));
        tray_->setToolTip(state == SurfaceState::idle ? QStringLiteral("Vesk") : QStringLiteral("Vesk · ") + stateLabel_->text());
    }
}

void TrayMenu::updateAutoRecord(bool enabled, const std::optional<std::string>& decision) {
    // Setting the mark from code doesn't emit `triggered`, so this can't call onToggleAutoRecord
    // back.
    autoRecord_->setChecked(enabled);
    autoRecordStatus_->setText(q("   " + decision.value_or("")));
    // A decision is shown only while automatic recording is on; its text is set in either case.
    autoRecordStatus_->setVisible(enabled && decision.has_value());
}

void TrayMenu::updateConfigProblem(const std::optional<std::string>& headline) {
    // The second character asks for the plain text form of the warning sign instead of the
    // coloured emoji.
    configProblem_->setText(headline ? q("\u26A0\uFE0E " + *headline) : QString());
    configProblem_->setVisible(headline.has_value());
}

void TrayMenu::feedbackWaiting(int count) {
    std::string title = localised("Idea or bug…", "Идея или ошибка…");
    // With 3 the title ends in "(3 waiting to send)"; with 0 it returns to the plain one.
    if (count > 0)
        title += localised(" (" + std::to_string(count) + " waiting to send)", " (ждут отправки: " + std::to_string(count) + ")");
    feedback_->setText(q(title));
}

void TrayMenu::updateReady(const std::string& version) {
    // Changes only the text; the item appears once setUpdatesItemVisible allows it and its
    // callback is set.
    updates_->setText(q(localised("Update to " + version + " and restart", "Обновить до " + version + " и перезапустить")));
}

void TrayMenu::setVisible(bool visible) {
    visible_ = visible;
    // A repeated call with the same value does nothing, so there is at most one icon.
    if (visible && !tray_) {
        tray_ = std::make_unique<QSystemTrayIcon>(mark(false));
        tray_->setToolTip(QStringLiteral("Vesk"));
        // The icon doesn't take ownership of the menu, so dropping the icon later leaves the items
        // and their states intact.
        tray_->setContextMenu(menu_.get());
        // A primary click goes to the status window when there is one, else
        // it opens the menu.
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
            if (why != QSystemTrayIcon::Trigger) return;
            if (onClick) {
                auto frame = tray_->geometry();
                // The frame tells the receiver where the icon sits; if the system reports no
                // usable one, it gets none and has to do without.
                onClick(frame.isValid() ? std::optional<QRect>(frame) : std::nullopt);
            } else {
                menu_->popup(QCursor::pos());
            }
        });
        if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
    } else if (!visible && tray_) {
        tray_.reset();
    }
}

void TrayMenu::showTranscription(const std::optional<std::string>& line) {
    // No line clears and hides the item; an empty string would leave it visible.
    transcriptionLabel_->setText(line ? q(*line) : QString());
    transcriptionLabel_->setVisible(line.has_value());
}

void TrayMenu::setSetupItemVisible(bool visible) {
    // The flag is kept for later openings and applied at once, so a menu that is already open
    // changes too.
    setupVisible_ = visible;
    prepareToShow();
}

void TrayMenu::setUpdatesItemVisible(bool visible) {
    updatesVisible_ = visible;
    prepareToShow();
}

void TrayMenu::setDictationItemsVisible(bool visible) {
    // One flag governs both the history and the copy item, each still subject to its own callback.
    dictationVisible_ = visible;
    prepareToShow();
}

}  // namespace scribwell
