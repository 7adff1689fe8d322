#pragma once
// Whether an X11 compositing manager runs (it owns the selection
// "_NET_WM_CM_S<screen>"), asked once and then followed: the display server
// tells of every change of the selection's owner (the XFIXES extension's
// selection events), on a connection of the watch's own, so asking again
// costs no round trip to the server and nothing wakes while nothing changes.
// A server without that extension is asked each time.
#include <QObject>
#include <memory>
#include <string>

namespace platform {

class CompositorWatch : public QObject {
    Q_OBJECT
public:
    // Follows the screen `display` names ("host:display.screen").
    explicit CompositorWatch(const std::string& display, QObject* parent = nullptr);
    ~CompositorWatch() override;

    // The watch of the display the program's windows are on; none off X11.
    static CompositorWatch* shared();

    bool compositing();
    // Whether changes come from the server (else each answer is asked for).
    bool follows() const;

Q_SIGNALS:
    void changed(bool compositing);

private:
    struct Connection;
    std::unique_ptr<Connection> x_;
    bool compositing_ = false;
    void readEvents();
    bool askOwner();
};

}  // namespace platform
