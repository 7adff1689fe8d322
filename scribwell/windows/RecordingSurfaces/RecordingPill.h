#pragma once
// While a recording runs, the status window folds into a narrow floating
// pill at the right edge of the screen: the brand mark (back to the status
// window), a level meter, a flag that marks a moment, meeting notes and a
// red stop button. Hovering a button shows its name to the left.
#include <QColor>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>

#include "scribwell/core/MarkHotkey/MarkKeyReach.h"

namespace scribwell {

class HintedButton;
class LevelMeter;

class PillView : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 40;
    static constexpr int height = 186;

    explicit PillView(QWidget* parent = nullptr);

    HintedButton* mark() const { return mark_; }
    LevelMeter* meter() const { return meter_; }
    HintedButton* flag() const { return flag_; }
    HintedButton* notes() const { return notes_; }
    HintedButton* stop() const { return stop_; }

    // The hovered button, or none when the pointer left one.
    void setOnHover(std::function<void(HintedButton*)> onHover);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // The capsule's fill for the display as it is now.
    QColor fill();

    HintedButton* mark_;
    LevelMeter* meter_;
    HintedButton* flag_;
    HintedButton* notes_;
    HintedButton* stop_;
    QPoint dragOffset_;
    bool dragging_ = false;
    QPixmap background_;
    QColor backgroundFill_;
};

// The small dark label left of the pill naming the hovered button.
class PillHint : public QObject {
    Q_OBJECT
public:
    explicit PillHint(QObject* parent = nullptr);
    ~PillHint() override;
    // An empty text hides the hint.
    void show(const QString& text, int leftOf, int level);
    QWidget* panel() const { return panel_; }
    const QString& text() const { return text_; }
    // Its frame for a text `textWidth` wide: 8 left of `leftOf`, centred on
    // `level`, 20 wider than the text and 24 high.
    static QRect frameFor(int textWidth, int leftOf, int level);

private:
    QPointer<QWidget> panel_;
    QString text_;
};

class RecordingPill : public QObject {
    Q_OBJECT
public:
    explicit RecordingPill(bool animates, QObject* parent = nullptr);
    ~RecordingPill() override;

    std::function<void()> onStop;
    std::function<void()> onExpand;
    std::function<void()> onMark;
    std::function<void()> onNotes;

    // Shows the pill (growing out of `from`, the status window's frame, when
    // given); nothing when it is shown already.
    void show(const std::optional<QRect>& from);
    void hide();
    // The flag turns green for a moment after a mark was added.
    void flashMark();
    // The flag's name (its hint) names the mark key only where it marks.
    void setMarkKey(MarkKeyReach reach);
    static QString flagHint(MarkKeyReach reach);

    QWidget* panel() const { return panel_; }
    PillView* content() const { return content_; }
    // The pill's frame and its screen's visible area, while it shows.
    std::optional<QRect> panelFrame() const;
    std::optional<QRect> screenFrame() const;
    bool hasContent() const { return content_ != nullptr; }
    // The meter's two flags (the owner's one-second tick); redraws it.
    void setMeter(bool active, bool paused);
    PillHint& hint() { return hint_; }
    bool animates() const { return animates_; }

    // Where the pill goes on a screen's visible area (a 1440 × 900 area at
    // the origin when there is no screen): 12 from the right, centred.
    static QRect target(const std::optional<QRect>& visible);

private:
    void hover(HintedButton* button);

    QPointer<QWidget> panel_;
    QPointer<PillView> content_;
    PillHint hint_;
    bool animates_;
    MarkKeyReach markKey_ = MarkKeyReach::works;
};

}  // namespace scribwell
