#pragma once
// What the recordings window does with the open meeting beyond reading its
// files: the handlers of the detail's buttons and menus, the summary bar,
// the speakers, the conversation and notes texts with their links, and the
// rows and context menu of the recording list. The meeting actions fill
// these in; each one left unset is shown as not available (its control
// disabled, with a tool tip saying so) and its text in a plain form.
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/MeetingNotes/MeetingNotes.h"
#include "scribwell/core/Sessions/SessionInventory.h"
#include "scribwell/core/Sessions/SpeakerNameRecord.h"
#include "scribwell/core/Sessions/Transcript.h"
#include "scribwell/windows/RecordingsWindow/RowTable.h"

class QAbstractButton;
class QMenu;
class QTextDocument;
class QUrl;

namespace scribwell {

struct MeetingActions {
    // ----- The detail's action row and the list's menu ---------------------------
    std::function<void()> finish, retranscribe, openTranscript, openFolder, deleteRecording, replaceWord;
    // Re-transcription with one engine ("parakeet", "whisper", ...).
    std::function<void(const std::string& engine)> retranscribeWith;

    // ----- The summary bar ---------------------------------------------------------
    std::function<void()> rebuild, restore, editSummary, cancelEdit, share;
    std::function<void(int index)> templatePicked, historyPicked;
    // Refills the bar's two menus for the shown meeting (or none).
    std::function<void(const std::optional<SessionInventory::Item>&)> updateSummaryBar;

    // Sets the enabled states of the detail's buttons after every showing.
    std::function<void()> updateButtons;

    // ----- Speakers ------------------------------------------------------------------
    std::function<void(QAbstractButton* chip)> speakerChipClicked;
    // The Speakers tab's row of one voice in the shown folder.
    std::function<QWidget*(const SessionInventory::Sample&, const std::filesystem::path& folder)> speakerRow;

    // ----- Texts of the Transcript and Notes tabs -------------------------------------
    std::function<void(QTextDocument&, const Transcript&, const std::optional<SpeakerNameRecord>&, bool canSeek)>
        conversation;
    std::function<void(QTextDocument&, const std::string& notes, const std::vector<int64_t>& marks,
                       const std::optional<Transcript>&, const std::optional<SpeakerNameRecord>&, bool canSeek,
                       const std::vector<MeetingNotes::KeptBeside>& kept)>
        notesPage;
    // A link clicked in the Summary, Transcript or Notes tab.
    std::function<void(const QUrl&)> linkClicked;

    // ----- The recording list ----------------------------------------------------------
    std::function<RowTable::Row(const SessionInventory::Item&, int row)> listRow;
    // Refreshes the context menu for the clicked row before it opens.
    std::function<void(QMenu& menu, int row)> menuWillOpen;

    // The tool tip of a control whose handler this build lacks.
    static QString unavailable();
};

}  // namespace scribwell
