#pragma once
// A small floating card in the top-right corner of the screen in use: an
// update is ready, an update waits for the end of a recording, or the
// program has just been updated; and, from a second banner, the notices
// that no desktop notification service shows. It never takes focus, stays
// above other windows on every workspace, keeps clear of the program's own
// windows and floating panels (also one that opens or grows under it
// later: the card then moves aside), and fades in and out. A detail longer
// than one line wraps onto up to fourteen, and the card grows to hold them.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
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
    // The height of a card whose detail fits on one line.
    static constexpr int height = 78;
    static constexpr int detailLines = 14;
    static constexpr int titleLines = 2;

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
    // The seconds the card on screen stays, when it closes by itself.
    std::optional<double> lifetime() const;

    // Where a card `cardHeight` high goes in `area` (the screen's available
    // geometry, top-left coordinates): in the top-right corner, moved down
    // below each of `clearing` (the program's windows and floating panels)
    // it would cover; where that runs off the screen, the same down the
    // left side. Where neither fits, the top-right corner below the
    // floating panels among them (`floating`) and the title bars of the
    // program's windows (`titleBars`), so that their buttons stay in reach.
    static QRect frame(const std::optional<QRect>& area, const std::vector<QRect>& clearing,
                       int cardHeight = height, const std::vector<QRect>& floating = {},
                       const std::vector<QRect>& titleBars = {});
    // The strip of a window's title bar, for its frame and its content's
    // geometry: what the desktop reports, and at least `titleBarHeight`
    // (a frame drawn by the window itself, or not reported yet).
    static QRect titleBar(const QRect& frame, const QRect& content);
    static constexpr int titleBarHeight = 40;
    // `text` in lines that fit `lineWidth`, at most `most` of them; the last
    // ends in "…" when the text goes on.
    static QStringList wrapped(const QString& text, const QFont& font, int lineWidth, int most);

protected:
    // Watches the program's windows: one that shows, moves or grows under
    // the card sends it aside.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void installClicked();
    void dismissClicked();
    // Places the card again when it lies over one of the program's windows.
    void keepClear();
    bool watching_ = false;
    bool placing_ = false;

    QPointer<QWidget> panel_;
    QTimer* expiry_ = nullptr;
};

}  // namespace scribwell
