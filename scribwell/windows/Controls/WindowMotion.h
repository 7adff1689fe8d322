#pragma once
// Whether the windows move: fades, glides, swinging meters and busy bars
// hold still while the desktop asks for less motion. One reader of the
// desktop's setting for every window and the tray; it asks without waiting,
// so until the desktop answers (or when nothing does) the windows move.
#include <QObject>

namespace platform {
class DesktopMotion;
}

namespace scribwell {

class WindowMotion : public QObject {
    Q_OBJECT
public:
    static WindowMotion& shared();

    // Asks the desktop (again, when it was asked before) and follows its
    // changes from now on.
    void followDesktop();
    bool reduced() const;

Q_SIGNALS:
    void changed(bool reduced);

private:
    WindowMotion() = default;
    platform::DesktopMotion* desktop_ = nullptr;
};

}  // namespace scribwell
