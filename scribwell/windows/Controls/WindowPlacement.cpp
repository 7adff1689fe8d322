#include "scribwell/windows/Controls/WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "scribwell/core/Config/Config.h"

namespace scribwell {
namespace {
// Where a span of `size` starting at `at` goes within `room` from `from`:
// where it is when it fits, else against the nearer edge; a span larger
// than the room starts at its start.
int placed(int at, int size, int from, int room) {
    if (size >= room) return from;
    return std::clamp(at, from, from + room - size);
}

// The decorations around `window`'s content, as far as the window manager
// has told them (none before it framed the window).
QMargins decorations(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

// Fits `window` each time it comes up. The window manager frames a window
// while mapping it, so the decorations' size is known once the window is
// exposed; a window brought back from the taskbar is exposed already when
// it says it shows.
class Watcher final : public QObject {
public:
    explicit Watcher(QWidget* window) : QObject(window), window_(window) {
        setObjectName(QStringLiteral("window.placement"));
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Show) {
            QWindow* handle = window_->windowHandle();
            if (handle && handle != handle_) {
                handle_ = handle;
                handle->installEventFilter(this);
            }
            if (handle && handle->isExposed())
                fitSoon();
            else
                pending_ = true;
        } else if (watched == handle_ && event->type() == QEvent::Expose && pending_ && handle_->isExposed()) {
            pending_ = false;
            fitSoon();
        }
        return false;
    }

private:
    // After the toolkit has dealt with the show or the exposure.
    void fitSoon() {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (window_ && window_->isVisible()) WindowPlacement::keepOnScreen(window_);
            },
            Qt::QueuedConnection);
    }

    QWidget* window_;
    QPointer<QWindow> handle_;
    bool pending_ = false;
};
}  // namespace

QRect WindowPlacement::fitWithin(const QRect& frame, const QRect& area, const QSize& smallest) {
    if (frame.isEmpty() || area.isEmpty()) return frame;
    const int width = std::max(std::min(frame.width(), area.width()), smallest.width());
    const int height = std::max(std::min(frame.height(), area.height()), smallest.height());
    return QRect(placed(frame.x(), width, area.x(), area.width()), placed(frame.y(), height, area.y(), area.height()),
                 width, height);
}

QRect WindowPlacement::fit(const QRect& frame, const std::vector<Screen>& screens, const QSize& smallest) {
    if (screens.empty() || frame.isEmpty()) return frame;
    const Screen* under = &screens.front();
    long long most = 0;
    for (const auto& screen : screens) {
        const QRect common = screen.geometry.intersected(frame);
        const long long covered = common.isEmpty() ? 0 : static_cast<long long>(common.width()) * common.height();
        if (covered > most) {
            most = covered;
            under = &screen;
        }
    }
    return fitWithin(frame, under->available.isEmpty() ? under->geometry : under->available, smallest);
}

std::vector<WindowPlacement::Screen> WindowPlacement::screens() {
    std::vector<Screen> out;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) out.push_back({primary->geometry(), primary->availableGeometry()});
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary) out.push_back({screen->geometry(), screen->availableGeometry()});
    return out;
}

void WindowPlacement::restore(QWidget* window, const QRect& saved) {
    if (!window) return;
    if (saved.isEmpty() || saved.topLeft() == QPoint(0, 0)) {
        centre(window);
        return;
    }
    window->setGeometry(QRect(saved.topLeft(), saved.size().expandedTo(window->minimumSize())));
    keepOnScreen(window);
    watch(window);
}

void WindowPlacement::centre(QWidget* window) {
    if (!window) return;
    const auto all = screens();
    if (!all.empty()) {
        const QRect area = all.front().available.isEmpty() ? all.front().geometry : all.front().available;
        const QMargins margins = decorations(window);
        const QSize outer = window->size().grownBy(margins);
        const QRect frame(area.center() - QPoint(outer.width() / 2, outer.height() / 2), outer);
        window->setGeometry(fitWithin(frame, area, window->minimumSize().grownBy(margins)).marginsRemoved(margins));
    }
    watch(window);
}

void WindowPlacement::keepOnScreen(QWidget* window) {
    if (!window || !window->isWindow()) return;
    if (window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    const QMargins margins = decorations(window);
    const QRect frame = window->geometry().marginsAdded(margins);
    const QRect fitted = fit(frame, screens(), window->minimumSize().grownBy(margins));
    if (fitted != frame) window->setGeometry(fitted.marginsRemoved(margins));
}

void WindowPlacement::watch(QWidget* window) {
    if (!window || window->findChild<QObject*>(QStringLiteral("window.placement"), Qt::FindDirectChildrenOnly)) return;
    new Watcher(window);
}

QSettings WindowPlacement::settings() {
    return QSettings(QString::fromStdString((Config::configDir() / "windows.ini").string()), QSettings::IniFormat);
}

}  // namespace scribwell
