#pragma once
// The brief of an upcoming meeting, unfolded under its row: who is coming,
// the last meeting with them and its decisions and tasks, and a button that
// opens that recording. It only shows what it is given.
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "scribwell/core/Companion/MeetingPrep.h"

class QTextBrowser;
class QTextDocument;

namespace scribwell {

class VeskButton;
class VeskSurface;

class MeetingPrepPanel : public QWidget {
    Q_OBJECT
public:
    using OnOpen = std::function<void(const std::filesystem::path& dir)>;

    MeetingPrepPanel(const MeetingPrep::Brief& brief, OnOpen onOpen, QWidget* parent = nullptr);

    static constexpr int maximumTextHeight = 220;

    // The styled brief.
    static std::unique_ptr<QTextDocument> words(const MeetingPrep::Brief& brief, const QWidget* look);

    void openClicked();
    const std::optional<std::filesystem::path>& recording() const { return recording_; }
    int textHeight() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitText();

    MeetingPrep::Brief brief_;
    VeskSurface* surface_ = nullptr;
    QTextBrowser* text_ = nullptr;
    VeskButton* open_ = nullptr;
    OnOpen onOpen_;
    std::optional<std::filesystem::path> recording_;
};

}  // namespace scribwell
