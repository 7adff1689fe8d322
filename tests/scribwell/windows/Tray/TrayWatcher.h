#pragma once
// A StatusNotifierWatcher of the test's own on the test's session bus: the
// tray host a desktop panel runs. It lives in a thread of its own, because
// the program under test asks it questions from the main thread and waits
// for the answers. It records the items that register with it.
#include <QString>
#include <QStringList>
#include <memory>

namespace traytest {

class TrayWatcher {
public:
    // Takes the watcher's name on the bus; `withHost` says that a panel
    // draws the items already.
    explicit TrayWatcher(bool withHost = true);
    ~TrayWatcher();

    // A panel comes up and says so.
    void registerHost();
    // The items that registered so far (their bus names).
    QStringList items() const;

private:
    struct Running;
    std::unique_ptr<Running> running_;
};

}  // namespace traytest
