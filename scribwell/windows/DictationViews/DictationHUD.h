#pragma once
// A small floating pill at the bottom centre of the screen under the
// pointer: a red level meter and "Listening…" while the key is held, grey
// bars and "Writing it down…" while the phrase is recognised, or a one-line
// message, for good or for a few seconds. It never takes the focus and lets
// clicks through.
#include <QTimer>
#include <QWidget>
#include <array>
#include <optional>
#include <string>

#include "scribwell/core/Dictation/DictationSurfaces.h"

class QLabel;

namespace scribwell {

class DictationHUDView;

class DictationHUD : public DictationHUDSurface {
public:
    struct Content {
        enum class Kind { listening, transcribing, message };
        Kind kind = Kind::listening;
        std::string text;
        bool operator==(const Content&) const = default;
    };

    DictationHUD();
    ~DictationHUD() override;

    void show(const Content& content);
    void showListening() override { show({Content::Kind::listening, {}}); }
    void showTranscribing() override { show({Content::Kind::transcribing, {}}); }
    void showMessage(const std::string& text) override { show({Content::Kind::message, text}); }
    void hide() override;
    void flash(const std::string& text, double seconds) override;
    void push(float level) override;

    // What is on screen now; nothing while hidden.
    const std::optional<Content>& showing() const { return showing_; }
    // The panel, made at the first show.
    DictationHUDView* view() const { return view_; }
    bool meterRunning() const { return meterTimer_.isActive(); }
    bool hidePending() const { return hideTimer_.isActive(); }

private:
    DictationHUDView* view_ = nullptr;
    std::optional<Content> showing_;
    QTimer hideTimer_;
    QTimer meterTimer_;
};

class DictationHUDView : public QWidget {
public:
    static constexpr int bars = 7;
    explicit DictationHUDView(QWidget* parent = nullptr);

    void setContent(const DictationHUD::Content& content);
    const DictationHUD::Content& content() const { return content_; }
    // One microphone level (a peak 0…1) into the meter, the oldest bar out.
    void push(float level);
    // One decay step of every bar.
    void settleMeter();
    const std::array<double, bars>& levels() const { return levels_; }
    QLabel* label() const { return label_; }
    // The pill's width for the current content: the label's width plus the
    // insets, 160 to 460.
    int preferredWidth() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    DictationHUD::Content content_;
    std::array<double, bars> levels_{};
    QLabel* label_;
};

}  // namespace scribwell
