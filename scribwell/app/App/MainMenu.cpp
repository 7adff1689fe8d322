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
#include "scribwell/windows/Controls/WindowKeys.h"

namespace scribwell {
namespace {
// An item; one with a key answers it in every window of the program.
QAction* add(QMenu* menu, const char* en, const char* ru, const char* key) {
    auto* action = menu->addAction(localisedQString(en, ru));
    if (key) {
        action->setShortcut(QKeySequence(QString("Ctrl+") + QString::fromLatin1(key)));
        action->setShortcutContext(Qt::WindowShortcut);
        WindowKeys::shared().serve(action, WindowKeys::Owner::window);
    }
    return action;
}

// Edit commands go to the widget with the keyboard focus, as the responder
// chain would send them. Text fields take these keys themselves before any
// window key sees them; this reaches the other views that can select or
// copy (lists, tables).
void sendToFocus(const char* method) {
    auto* widget = QApplication::focusWidget();
    if (!widget) return;
    const QByteArray signature = QByteArray(method) + "()";
    if (widget->metaObject()->indexOfMethod(signature.constData()) >= 0) QMetaObject::invokeMethod(widget, method);
}

// The window the user is in, when it is one of the program's ordinary
// windows or panels (not a question waiting for its answer).
QWidget* windowInFront() {
    auto* window = QApplication::activeWindow();
    return window && WindowKeys::takesOwnCommands(window) ? window : nullptr;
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
    // Close asks the window as its close button does: each window decides
    // what closing means for it (setup puts itself off, the status window
    // goes back to the taskbar while it keeps its entry there).
    QObject::connect(add(window, "Close", "Закрыть", "w"), &QAction::triggered, [] {
        if (auto* w = windowInFront()) w->close();
    });
    // Panels have no minimised state; only windows go down.
    QObject::connect(add(window, "Minimise", "Свернуть", "m"), &QAction::triggered, [] {
        if (auto* w = windowInFront(); w && w->windowType() == Qt::Window) w->showMinimized();
    });

    setup->setVisible(!(setupCompletedVersion && *setupCompletedVersion > 0));
    target->setupItem = setup;
    return menu;
}

}  // namespace scribwell
