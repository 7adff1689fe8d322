#pragma once
// What the recordings window shows of other areas of the program: the
// meeting companion's Markdown preview, chat and brief, and dictation's
// history page. The executable's wiring fills in what its build has; a
// piece left out is shown as not available, never as something that works.
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Sessions/SessionInventory.h"
#include "scribwell/windows/RecordingsWindow/UpcomingMeeting.h"

class QTextDocument;

namespace scribwell {

class ChatPane;

// The brief of one upcoming meeting, made by the meeting companion.
struct UpcomingBrief {
    // Equal fingerprints mean the same brief: the home page then leaves its
    // panel as it is.
    std::string fingerprint;
    // The panel; `open` opens an earlier recording by its folder.
    std::function<QWidget*(std::function<void(const std::filesystem::path&)> open)> panel;
};

struct DictationPage {
    QWidget* view = nullptr;
    std::function<void()> reload;  // reads the history again
};

struct RecordingsWindowPieces {
    // ----- Meeting companion ------------------------------------------------
    // Markdown to rich text for the Summary, Transcript and Notes tabs;
    // absent: Qt's own Markdown reader.
    std::function<void(QTextDocument&, const std::string& markdown)> renderMarkdown;
    // A chat view; absent: the meeting companion's chat.
    std::function<ChatPane*()> chat;
    // An upcoming meeting's row (`toggle` folds or unfolds its brief);
    // absent: a plain line with its time, title and calendar.
    std::function<QWidget*(const UpcomingMeeting&, bool open, std::function<void()> toggle)> upcomingRow;
    // The brief of a meeting over the library; absent: meetings have none.
    std::function<std::optional<UpcomingBrief>(const UpcomingMeeting&, const std::vector<SessionInventory::Item>&)>
        brief;

    // ----- Dictation ----------------------------------------------------------
    // The dictation history file: while it exists the Dictation section shows.
    std::optional<std::filesystem::path> dictationHistory;
    // The history page; absent: a page that says dictation is not part of the build.
    std::function<DictationPage()> dictation;

    // ----- The calendar -------------------------------------------------------
    // Only the installed application reads the user's calendars.
    bool runsAsApplication = false;

    // Qt's own Markdown reader, in the preview's font.
    static void plainMarkdown(QTextDocument& document, const std::string& markdown);
};

}  // namespace scribwell
