#pragma once
// A small floating card in the top-right corner of the screen in use: an
// update is ready, an update waits for the end of a recording, or the
// program has just been updated. It never takes focus, stays above other
// windows on every workspace, moves down below the program's other floating
// panels, and fades in and out.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QTimer;

namespace scribwell {

class UpdateBanner : public QObject {
    Q_OBJECT
public:
    static constexpr int width = 400;
    static constexpr int height = 78;

    UpdateBanner();
    ~UpdateBanner() override;

    // Run when the card's action button is pressed.
    std::function<void()> onInstall;

    void show(const std::string& version);
    void showWaiting();
    void showUpdated(const std::string& version);
    // The common presentation; `lifetime` in seconds, none: until dismissed.
    void present(const QString& title, const QString& detail, const std::optional<QString>& action,
                 std::optional<double> lifetime);
    void close(double fadingOver);

    // The card on screen (none while fading out or closed).
    QWidget* panel() const { return panel_; }
    bool hasExpiry() const;

    // Where the card goes in `area` (the screen's available geometry, top-left
    // coordinates), moved down below each of `clearing` it would cover.
    static QRect frame(const std::optional<QRect>& area, const std::vector<QRect>& clearing);

private:
    void installClicked();
    void dismissClicked();

    QPointer<QWidget> panel_;
    QTimer* expiry_ = nullptr;
};

}  // namespace scribwell
