/*
 * Makes a button whose press pops up a menu of three commands, each run through a pointer to a
 * callback that the owner keeps. The constructor builds the menu and its connections, serve hands
 * over the pointers, and triggering an entry follows its pointer at that moment, so the owner may
 * fill or clear a callback after serve. Whether an entry is enabled is worked out again before the
 * menu shows.
 */
#include "scribwell/windows/Controls/AppMenuButton.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

AppMenuButton::AppMenuButton(const QString& title, Kind kind, Size size, QWidget* parent)
    : VeskButton(title, kind, size, parent), menu_(std::make_unique<QMenu>()) {
    setSymbol(QStringLiteral("ellipsis.circle"));
    const QString what = QString::fromUtf8(localised("Settings, About and Quit", "Настройки, о программе и выход"));
    if (title.isEmpty()) setToolTip(what);
    setAccessibleName(what);
    menu_->setObjectName(QStringLiteral("app-menu"));
    // callback is a pointer to a member, so the handler below reads onShowSettings_ and its
    // siblings when triggered; they are still null while the constructor runs.
    auto add = [this](const char* en, const char* ru, const char* key, std::function<void()>* AppMenuButton::*callback) {
        QAction* action = menu_->addAction(QString::fromUtf8(localised(en, ru)));
        // The key is shown here for the user to learn; the program's window
        // keys answer it in every window (WindowKeys).
        if (key) {
            action->setShortcut(QKeySequence(QString::fromLatin1(key)));
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        // Two checks: serve may not have been called, and the function it points to may be empty.
        connect(action, &QAction::triggered, this, [this, callback] {
            if (this->*callback && *(this->*callback)) (*(this->*callback))();
        });
        return action;
    };
    settings_ = add("Settings…", "Настройки…", "Ctrl+,", &AppMenuButton::onShowSettings_);
    about_ = add("About Vesk", "О программе Vesky", nullptr, &AppMenuButton::onShowAbout_);
    menu_->addSeparator();
    quit_ = add("Quit Vesk", "Завершить Vesky", "Ctrl+Q", &AppMenuButton::onQuit_);
    settings_->setObjectName(QStringLiteral("app-menu.settings"));
    about_->setObjectName(QStringLiteral("app-menu.about"));
    quit_->setObjectName(QStringLiteral("app-menu.quit"));
    // Covers a menu opened by other means than openMenu, such as popup on menu().
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { prepareToShow(); });
    connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
}

AppMenuButton::~AppMenuButton() = default;

void AppMenuButton::serve(std::function<void()>* showSettings, std::function<void()>* showAbout,
                          std::function<void()>* quit) {
    onShowSettings_ = showSettings;
    onShowAbout_ = showAbout;
    onQuit_ = quit;
    prepareToShow();
}

void AppMenuButton::prepareToShow() {
    auto set = [](const std::function<void()>* callback) { return callback && static_cast<bool>(*callback); };
    settings_->setEnabled(set(onShowSettings_));
    about_->setEnabled(set(onShowAbout_));
    quit_->setEnabled(set(onQuit_));
}

void AppMenuButton::openMenu() {
    prepareToShow();
    menu_->popup(mapToGlobal(QPoint(0, height() + 2)));
}

}  // namespace scribwell
