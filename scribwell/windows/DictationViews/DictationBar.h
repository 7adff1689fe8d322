#pragma once
// The dictation bar: a thin handle at the right edge of the screen under the
// pointer that opens into a dark column (dictate, history, meeting) when the
// pointer comes near, grows into a taller column with cancel and finish keys
// and a live level while a hands-free dictation listens, and pulses while its
// text is produced. The view draws, hit-tests and animates; the bar owns the
// floating panel, its place, the pointer watch and the clicks.
#include <QElapsedTimer>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "scribwell/core/Dictation/DictationSurfaces.h"

class QScreen;

namespace scribwell {

class DictationBarView;

class DictationBar : public DictationBarSurface {
public:
    using Mode = DictationBarSurface::Mode;
    enum class Item { dictate, cancel, finish, history, meeting };
    static constexpr int width = 300;
    static constexpr int height = 140;

    // `animates`: the bar glides between shapes and its bars swing (unless
    // the desktop asks for less motion).
    explicit DictationBar(bool animates);
    ~DictationBar() override;

    void configure(bool available) override;
    void show(Mode mode) override;
    void level(float value) override;
    void setMeetingRecording(bool recording);

    bool meetingRecording() const { return meetingRecording_; }
    bool isAvailable() const { return available_; }
    bool animates() const { return animates_; }
    // Made at the first switch-on and kept.
    QWidget* panel() const { return panel_; }
    DictationBarView* view() const { return view_; }
    bool watchingTheEdge() const { return edgeTimer_.isActive(); }
    bool moving() const { return frameTimer_.isActive(); }
    // The panel lets clicks through to the windows below.
    bool ignoresMouse() const { return ignoresMouse_; }

    // The pointer at a point of the view (the edge watch calls it).
    void pointer(const QPointF& at);
    // A completed click on an item.
    void perform(Item item);
    // The tip text of an item, in the interface language.
    static QString tip(Item item, bool meetingRecording);
    static const char* name(Item item);

private:
    void makePanel();
    void place();
    void showOrHide();
    void lookAtTheEdge();
    void followScreen();
    void keepMoving();
    void followMotion();
    void setIgnoresMouse(bool ignore);
    // Without a compositing manager, cuts the panel to what is drawn.
    void reshape();
    static QScreen* screenWithPointer();

    bool animates_;
    bool meetingRecording_ = false;
    bool available_ = false;
    bool ignoresMouse_ = true;
    QWidget* panel_ = nullptr;
    DictationBarView* view_ = nullptr;
    QPointer<QScreen> anchor_;
    QPointer<QScreen> nextAnchor_;
    QElapsedTimer nextAnchorSince_;
    QTimer edgeTimer_;
    QTimer frameTimer_;
};

class DictationBarView : public QWidget {
public:
    using Item = DictationBar::Item;
    using Mode = DictationBar::Mode;
    struct Outline {
        QRectF rect;
        double white = 0;
        double alpha = 0;
        double stroke = 0;
        bool operator==(const Outline&) const = default;
    };

    explicit DictationBarView(QWidget* parent = nullptr);

    DictationBar* bar = nullptr;
    Mode mode = Mode::idle;
    bool inside = false;
    std::optional<Item> hovered;
    bool meetingRecording = false;
    std::optional<Item> pressed;
    bool moves = false;
    double heard = 0;
    double level = 0;
    double phase = 0;
    std::optional<Outline> gliding;
    std::optional<Outline> settled;

    QRectF column() const;
    QRectF edgeStrip() const;
    QRectF rectOf(Item item) const;
    Outline outline() const;
    bool isActive(const QPointF& at) const;
    std::optional<Item> itemAt(const QPointF& at) const;
    bool isMoving() const;
    void tick();
    // The reveal of the contents, 0…1, for a shape.
    double reveal(const QRectF& shape) const;
    // The shape drawn now.
    Outline shape() const;
    // The width of the level bar i of 9 (listening); 2 while working.
    double waveWidth(int i) const;
    // What is drawn now: the shape, the open bar's buttons and the tip. A
    // desktop without translucent windows shows only this much of the panel.
    QRegion drawnRegion() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRectF tipFrame() const;
    void drawColumnContents(class QPainter& p);
    void drawWave(QPainter& p, double top, double bottom);
    void drawTip(QPainter& p);
};

}  // namespace scribwell
