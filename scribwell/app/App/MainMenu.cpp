#include "scribwell/app/App/MainMenu.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMetaObject>
#include <QWidget>

#include "scribwell/app/App/AppDelegate.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/QtText.h"

namespace scribwell {
namespace {
QAction* add(QMenu* menu, const char* en, const char* ru, const char* key) {
    auto* action = menu->addAction(localisedQString(en, ru));
    if (key) action->setShortcut(QKeySequence(QString("Ctrl+") + QString::fromLatin1(key)));
    return action;
}

// Edit commands go to the widget with the keyboard focus, as the responder
// chain would send them.
void sendToFocus(const char* method) {
    if (auto* widget = QApplication::focusWidget())
        QMetaObject::invokeMethod(widget, method);
}
}  // namespace

QMenu* MainMenu::build(AppDelegate* target, std::optional<long long> setupCompletedVersion) {
    auto* menu = new QMenu;

    auto* app = menu->addMenu(toQString("Vesk"));
    QObject::connect(add(app, "About Vesk", "О программе Vesky", nullptr), &QAction::triggered, target,
                     &AppDelegate::showAboutClicked);
    QObject::connect(add(app, "Idea or bug…", "Идея или ошибка…", nullptr), &QAction::triggered, target,
                     &AppDelegate::showFeedbackClicked);
    app->addSeparator();
    QObject::connect(add(app, "Settings…", "Настройки…", ","), &QAction::triggered, target,
                     &AppDelegate::showSettingsClicked);
    auto* setup = add(app, "Setup…", "Начальная настройка…", nullptr);
    QObject::connect(setup, &QAction::triggered, target, &AppDelegate::showSetupClicked);
    QObject::connect(add(app, "Check for updates…", "Проверить обновления…", nullptr), &QAction::triggered, target,
                     &AppDelegate::checkForUpdatesClicked);
    app->addSeparator();
    QObject::connect(add(app, "Quit Vesk", "Завершить Vesky", "q"), &QAction::triggered, target,
                     &AppDelegate::terminate);

    auto* file = menu->addMenu(localisedQString("File", "Файл"));
    QObject::connect(add(file, "Import…", "Импортировать…", "i"), &QAction::triggered, target,
                     &AppDelegate::importClicked);

    auto* edit = menu->addMenu(localisedQString("Edit", "Правка"));
    QObject::connect(add(edit, "Cut", "Вырезать", "x"), &QAction::triggered, [] { sendToFocus("cut"); });
    QObject::connect(add(edit, "Copy", "Скопировать", "c"), &QAction::triggered, [] { sendToFocus("copy"); });
    QObject::connect(add(edit, "Paste", "Вставить", "v"), &QAction::triggered, [] { sendToFocus("paste"); });
    QObject::connect(add(edit, "Select All", "Выбрать все", "a"), &QAction::triggered,
                     [] { sendToFocus("selectAll"); });

    auto* window = menu->addMenu(localisedQString("Window", "Окно"));
    QObject::connect(add(window, "Close", "Закрыть", "w"), &QAction::triggered, [] {
        if (auto* w = QApplication::activeWindow()) w->close();
    });
    QObject::connect(add(window, "Minimise", "Свернуть", "m"), &QAction::triggered, [] {
        if (auto* w = QApplication::activeWindow()) w->showMinimized();
    });

    setup->setVisible(!(setupCompletedVersion && *setupCompletedVersion > 0));
    target->setupItem = setup;
    return menu;
}

}  // namespace scribwell
