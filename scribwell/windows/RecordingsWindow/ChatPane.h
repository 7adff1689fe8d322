#pragma once
// Where the recordings window shows a chat over meetings: the Chat tab of
// one meeting and the Ask page over many. The meeting companion supplies the
// chat view; without it the place says that asking is not available.
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Companion/MeetingChat.h"

class QLabel;
class QVBoxLayout;

namespace scribwell {

class ChatPane : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // A citation was clicked: a session folder and a moment in it.
    std::function<void(const std::filesystem::path&, int64_t ms)> onOpen;
    // The meetings a question is about; the owner answers through `reply`
    // on the main thread, now or later.
    std::function<void(const std::string& question, std::function<void(std::vector<MeetingChat::Source>)> reply)>
        sourcesForQuestion;

    // Points the chat at one meeting's folder (its saved chat), or at none.
    virtual void showMeeting(const std::optional<std::filesystem::path>& dir) = 0;
    virtual void setMargin(int margin) = 0;
    // A view at the front of the header row (the ask page's scope).
    virtual void setHeader(QWidget* header) = 0;
    virtual void setPlaceholder(const QString& placeholder) = 0;

    // The pane a build without the meeting companion shows.
    static ChatPane* unavailable(QWidget* parent = nullptr);
    // The meeting companion's chat view.
    static ChatPane* meetingChat(QWidget* parent = nullptr);
};

}  // namespace scribwell
