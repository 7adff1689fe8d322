#pragma once
// The rich texts of the meeting detail: the conversation of the Transcript
// tab (one paragraph per turn, headed by its time and the speaker's name,
// both links) and the Notes tab (the marked moments with the words spoken
// before each, then the notes), and the reading of the links they carry.
#include <QColor>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/MeetingNotes/MeetingNotes.h"
#include "scribwell/core/Sessions/SpeakerNameRecord.h"
#include "scribwell/core/Sessions/Transcript.h"

class QTextDocument;
class QUrl;
class QWidget;

namespace scribwell {

class MeetingTexts {
public:
    static constexpr const char* seekPrefix = "scribwell-seek:";
    static constexpr const char* speakerPrefix = "scribwell-speaker:";

    // The colours the texts are drawn in.
    struct Colours {
        QColor ink;
        QColor sub;
        // In the look of `view`.
        static Colours of(const QWidget* view);
    };

    struct Link {
        enum class Kind { seek, speaker, other };
        Kind kind = Kind::other;
        int64_t milliseconds = 0;  // seek
        std::string label;         // speaker
        bool operator==(const Link&) const = default;
    };
    // A seek link needs a non-empty decimal number; anything else is `other`.
    static Link read(const QUrl& link);
    static std::string seekLink(int64_t ms);
    static std::string speakerLink(const std::string& label);

    // The text format property naming the brand colour a run is drawn in,
    // so that the run follows the look when it changes.
    static constexpr int brandProperty = 0x100000 + 29;
    // Draws every tagged run again in the colours of `view`'s look.
    static void retint(QTextDocument& document, const QWidget* view);

    // Replaces the document's text with the conversation; empty without segments.
    static void conversation(QTextDocument& document, const Transcript& transcript,
                             const std::optional<SpeakerNameRecord>& names, bool canSeek, const Colours& colours);
    // Replaces the document's text with the Notes tab; notes kept beside the
    // meeting's (`kept`) follow them, each under its file's name.
    static void notesPage(QTextDocument& document, const std::string& notes, const std::vector<int64_t>& marks,
                          const std::optional<Transcript>& transcript, const std::optional<SpeakerNameRecord>& names,
                          bool canSeek, const Colours& colours, const std::vector<MeetingNotes::KeptBeside>& kept = {});
};

}  // namespace scribwell
