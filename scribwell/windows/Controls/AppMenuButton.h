#pragma once
// The program's own menu in a window: Settings…, About Vesk and Quit Vesk,
// each with the key the tray's menu gives it. On a desktop that shows no
// tray items this is where they are found; everywhere else it is one more
// way to them. An entry whose callback is not set is greyed out.
#include <functional>
#include <memory>

#include "scribwell/windows/Controls/VeskButton.h"

class QAction;
class QMenu;

namespace scribwell {

class AppMenuButton : public VeskButton {
    Q_OBJECT
public:
    // `title` empty: a round button with the symbol alone.
    AppMenuButton(const QString& title, Kind kind, Size size, QWidget* parent = nullptr);
    ~AppMenuButton() override;

    // The owner's callbacks the entries call (the owner outlives its
    // button); an entry whose callback is empty is greyed out.
    void serve(std::function<void()>* showSettings, std::function<void()>* showAbout, std::function<void()>* quit);

    QMenu* menu() const { return menu_.get(); }
    QAction* settingsItem() const { return settings_; }
    QAction* aboutItem() const { return about_; }
    QAction* quitItem() const { return quit_; }

    // Greys out the entries without a callback; done each time the menu opens.
    void prepareToShow();
    // Opens the menu under the button.
    void openMenu();

private:
    std::function<void()>* onShowSettings_ = nullptr;
    std::function<void()>* onShowAbout_ = nullptr;
    std::function<void()>* onQuit_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    QAction* settings_ = nullptr;
    QAction* about_ = nullptr;
    QAction* quit_ = nullptr;
};

}  // namespace scribwell
