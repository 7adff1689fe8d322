// Why a session can't be transcribed again, and the sentences with which
// requests are refused, in the window and on the command line.
#include "scribwell/core/PostProcessing/PostProcessor.h"
#include "scribwell/core/Sessions/OutsideTrack.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
using nlohmann::json;

// No value means that nothing stands in the way. The checks run in a fixed order, and the first
// that applies decides. A record passed in is used as it is; otherwise it is read from the folder,
// and only that reading can end in unreadable.
std::optional<PostProcessor::Obstacle> PostProcessor::obstacleToTranscribing(const std::filesystem::path& dir,
                                                                             const std::optional<json>& meta) {
    std::optional<json> record = meta;
    if (!record) {
        record = SessionState::record(dir);
        if (!record) return Obstacle::unreadable;
    }
    // Has to come before the file check: joining dir with an absolute name yields that name alone,
    // and ".." climbs out, so a file elsewhere could pass for this recording's audio.
    if (auto outside = OutsideTrack::in(*record)) return Obstacle(Obstacle::trackOutside, *outside);
    if (record->is_object()) {
        auto files = record->find("files");
        if (files != record->end() && files->is_object()) {
            // One value that isn't text rules out the whole list, since get would throw on it. The
            // search for audio is then skipped and the discarded flag decides.
            bool texts = true;
            for (const auto& [key, value] : files->items()) texts = texts && value.is_string();
            if (texts) {
                std::error_code ec;
                for (const auto& [key, value] : files->items()) {
                    std::string name = value.get<std::string>();
                    // A single track that is still there is enough: with "a.wav" gone and "b.wav"
                    // present, the session can be transcribed. The error code keeps a failed
                    // lookup from throwing, and such a file counts as absent.
                    if (std::filesystem::exists(dir / name, ec)) return std::nullopt;
                }
            }
        }
        // Reached only when no listed file was found, so audio that is still present outweighs the
        // flag. The flag merely separates audio removed on purpose from audio that has vanished.
        auto discarded = record->find("audio_discarded");
        if (discarded != record->end() && discarded->is_boolean() && discarded->get<bool>())
            return Obstacle::audioDiscarded;
    }
    // Also the answer for a record that parsed but isn't an object, and for one that lists no
    // files.
    return Obstacle::audioGone;
}

// Returns a fragment, not a sentence: it starts in lower case and has no full stop, because
// Refusal::described sets it after a colon and closes the sentence itself. New wording has to fit
// that place.
std::string PostProcessor::described(Obstacle obstacle) {
    switch (obstacle.kind) {
        case Obstacle::unreadable: return localised("its meta.json can't be read", "не читается её meta.json");
        case Obstacle::audioDiscarded:
            return localised(
                "the audio was discarded after transcribing \u2014 keep_audio is off, so the transcript is all there is",
                "звук удалён после расшифровки \u2014 keep_audio выключен, осталась только расшифровка");
        case Obstacle::audioGone: return localised("the recording is no longer in the folder", "записи больше нет в папке");
        case Obstacle::trackOutside: return OutsideTrack::described(obstacle.track);
    }
    // Reached only by a value outside the enumeration. With no default in the switch, a compiler
    // can warn when a new kind is left out.
    return {};
}

// The counterpart of described for the command line, in English whatever the interface language.
// Its wording is held separately, so a change to one does not reach the other.
std::string PostProcessor::description(Obstacle obstacle) {
    switch (obstacle.kind) {
        case Obstacle::unreadable: return "its meta.json can't be read";
        case Obstacle::audioDiscarded:
            return "its audio was discarded after transcribing \u2014 keep_audio is off, so the transcript is all there "
                   "is";
        case Obstacle::audioGone: return "the recording is no longer in the folder";
        case Obstacle::trackOutside: return OutsideTrack::description(obstacle.track);
    }
    return {};
}

// Compares only the field that the kind uses. Two configUnreadable refusals with different reasons
// differ, while two of transcriptionOff are equal whatever their other fields hold.
bool PostProcessor::Refusal::operator==(const Refusal& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
        case Kind::configUnreadable:
        case Kind::retired: return reason == other.reason;
        case Kind::cannotTranscribe: return obstacle == other.obstacle;
        case Kind::transcriptionOff: return true;
    }
    return true;
}

// Gives the whole text for the window in the interface language. A reason is inserted
// untranslated, so both versions carry the same words there.
std::string PostProcessor::Refusal::described() const {
    switch (kind) {
        case Kind::configUnreadable:
            return localised("config.json can't be read (" + reason +
                                 "), and until it can, transcription and summaries wait. Nothing in this recording has "
                                 "been touched.",
                             "config.json не читается (" + reason +
                                 "), и пока это так, расшифровка и саммари ждут. В этой записи ничего не тронуто.");
        case Kind::cannotTranscribe:
            // The class name is required: inside Refusal a plain described finds the member
            // without parameters and hides the outer one that takes an obstacle.
            return localised("This recording can't be transcribed: " + PostProcessor::described(obstacle) + ".",
                             "Эту запись не расшифровать: " + PostProcessor::described(obstacle) + ".");
        case Kind::retired:
            // The line break follows the reason directly, so any closing punctuation has to come
            // with the reason itself.
            return localised("This recording was retired without a transcript: " + reason +
                                 "\nRe-transcribe makes one from its audio anyway.",
                             "Эту запись оставили без расшифровки: " + reason +
                                 "\nКнопка «Расшифровать заново» всё равно расшифрует её из звука.");
        case Kind::transcriptionOff:
            return localised(
                "Transcription is off in the settings, so there is nothing to transcribe with \u2014 turn "
                "transcription.enabled back on.",
                "Расшифровка выключена в настройках, расшифровывать нечем \u2014 включите transcription.enabled обратно.");
    }
    return {};
}

// The same four cases for the command line, in English only. The advice differs as well: it points
// to a command to run where the window's text names a button. A new kind needs a branch both here
// and in described, or it yields an empty text.
std::string PostProcessor::Refusal::description() const {
    switch (kind) {
        case Kind::configUnreadable:
            return "config.json can't be read (" + reason +
                   ") \u2014 transcription and summaries wait until it can. Nothing in this session has been touched; "
                   "fix the file and run this again.";
        case Kind::cannotTranscribe:
            // Uses the English fragment, not the localised one, so the sentence never mixes
            // languages.
            return "This session can't be transcribed: " + PostProcessor::description(obstacle) + ".";
        case Kind::retired:
            return "This session was retired without a transcript: " + reason +
                   "\nTranscribe it from its audio anyway with `scribwell process --again`.";
        case Kind::transcriptionOff:
            return "Transcription is off in the config, so there is nothing to transcribe with \u2014 set "
                   "transcription.enabled back to true.";
    }
    return {};
}

}  // namespace scribwell
