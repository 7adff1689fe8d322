#pragma once
// The short texts the recordings window writes about a recording: the day
// heading over a list's rows, the time line and date line, the one-line
// processing status, the notice of what blocks processing, and the
// placeholders of the meeting detail. Pure functions of the item, the
// current date, the user's calendar and locale, and the interface language.
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Sessions/SessionInventory.h"
#include "scribwell/core/Sessions/TranscriptVersions.h"

namespace scribwell {

class RecordingLines {
public:
    using Item = SessionInventory::Item;

    // The folder name of the session the transcription queue works on now;
    // none while it is idle. The application controller sets it.
    static std::optional<std::string> transcribing;

    // The heading above row `row` of `items`: none outside the list, for an
    // item without a start, and for one that started on the same day as the
    // item before it; else "Today", "Yesterday" or the weekday and date.
    static std::optional<std::string> dayHeading(int row, const std::vector<Item>& items,
                                                 SystemTime now = SystemTime::clock::now());
    // "10:00–10:45 · 45:00", "≈ 10:00"; the folder name without a start.
    // The length is on the player's clock (RecordingPlayerBar::clock).
    static std::string timeLine(const Item& item);
    // "4 March 2025, 10:00–10:45 · 45:00 · From phone".
    static std::string dateLine(const Item& item);

    // The processing state in a few words, and the folder's last name when
    // `showingProject`; empty when there is nothing to say.
    static std::string statusLine(const Item& item, bool showingProject);
    // What keeps the meeting from being finished, or nothing: why its
    // transcript is not there (when the last run failed, and what to do),
    // a sign-in, a failed summary; for a meeting not on the disk yet, that.
    static std::optional<std::string> noticeLine(const Item& item);
    // A meeting not on the disk yet (Item::unwritten): its state in a few
    // words for its row, and in a sentence, with what the user can do, for
    // its page.
    static std::string unwrittenStatus(const Item::Unwritten& unwritten);
    static std::string unwrittenNotice(const Item::Unwritten& unwritten);
    // The meeting needs the user's attention.
    static bool isTrouble(const Item& item);
    static std::string transcribingNow();

    // Above an older transcript shown while a new one is requested.
    static std::string waitingLine(const TranscriptVersions::Version& version);
    // The Summary tab of a new transcript version that is not made yet.
    static std::string summaryAfterNewTranscript();
    // The Summary tab's text when there is no "summary.md".
    static std::string summaryPlaceholder(const Item& item);
};

}  // namespace scribwell
