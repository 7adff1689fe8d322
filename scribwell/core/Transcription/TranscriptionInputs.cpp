/*
 * Turns a meeting's recorded tracks into transcript segments, in one of three ways: perTrack sends
 * each track to the engine separately, multichannel sends one file with a side per channel, and
 * mixed sends one file with everything in it and works out the speakers afterwards. Each way
 * passes through transcribe, which drops lines whose times are not finite. The joined files are
 * kept in the audio folder and used again when present, while extracted channels are temporary and
 * removed on success and failure alike. Silent, missing or dropped material is noted in the
 * session log, and engine errors reach the caller.
 */
#include "scribwell/core/Transcription/TranscriptionInputs.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/fs/Existence.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/PrivateTemp.h"
#include "platform/media/AudioFile.h"
#include "scribwell/core/Audio/AudioChannelExtractor.h"
#include "scribwell/core/Audio/AudioMixer.h"
#include "scribwell/core/Audio/TrackCompressor.h"
#include "scribwell/core/Capture/AudioLevel.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Sessions/Uuid.h"
#include "scribwell/core/Transcription/FarEndVoices.h"
#include "scribwell/core/Transcription/MultichannelSpeakerLabels.h"
#include "scribwell/core/Transcription/SegmentTime.h"
#include "scribwell/core/Transcription/SilentLineFilter.h"
#include "scribwell/core/Transcription/SpeakerAttribution.h"
#include "scribwell/core/Transcription/WordText.h"

namespace fs = std::filesystem;

namespace scribwell {

// The base class is initialised before file_, so the message is built from `file` before the move
// empties it.
TrackFileMissing::TrackFileMissing(fs::path file)
    : std::runtime_error("no such file: " + file.string()), file_(std::move(file)) {}

namespace {

// Takes an error code instead of throwing, so it can run inside a catch block without replacing
// the error in flight. A second call for the same path does no harm, because removing a file that
// is gone is not an error.
void removeQuietly(const std::optional<fs::path>& p) {
    if (!p) return;
    std::error_code ec;
    fs::remove(*p, ec);
}

// Starts with a space so it can follow a file name directly, and is empty for a track that owns
// its whole file.
std::string channelPart(const SessionMeta::Track& track) {
    return track.channel ? " channel " + std::to_string(*track.channel) : "";
}

// The label comes from the caller, not from s.speaker. Nothing is returned when either time has no
// millisecond value, and callers then leave the line out.
std::optional<Transcript::Segment> converted(const TranscriptSegment& s, std::string speaker, double offsetSeconds) {
    auto start = segment_time::milliseconds(s.start, offsetSeconds);
    auto end = segment_time::milliseconds(s.end, offsetSeconds);
    if (!start || !end) return std::nullopt;
    return Transcript::Segment{std::move(speaker), *start, *end, s.text};
}

bool flag(Config::Key key) { return Config::flag(key, Config::load()); }

}  // namespace

// A missing file, an unreadable size, zero bytes and zero frames all count as no audio. A file
// that can't be opened as audio returns false, so perTrack carries on with it instead of logging
// the speaker as silent.
bool TranscriptionInputs::holdsNoAudio(const fs::path& url) {
    std::error_code ec;
    const auto size = fs::file_size(url, ec);
    if (ec || size == 0) return true;
    try {
        return platform::AudioFile::open(url)->frames() == 0;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<TranscriptSegment> TranscriptionInputs::transcribe(const fs::path& file) const {
    auto raw = engine->transcribe(file, stop);
    // Times that are not finite numbers can't be placed on the time line.
    std::vector<TranscriptSegment> segments;
    segments.reserve(raw.size());
    for (auto& s : raw)
        if (segment_time::isFinite(s)) segments.push_back(std::move(s));
    // Moving elements out leaves raw.size() unchanged, so the difference is the number skipped: 10
    // raw lines with 8 kept logs 2.
    if (const size_t left = raw.size() - segments.size(); left > 0)
        appendSessionLog("left out " + std::to_string(left) + " line(s) from " + engine->name() +
                             " whose times are not numbers",
                         meeting.folder());
    return segments;
}

std::vector<Transcript::Segment> TranscriptionInputs::perTrack() const {
    std::vector<const SessionMeta::Track*> missing;
    bool usable = false;
    // This first pass settles whether the run can go on before anything is sent. Only whole-file
    // tracks are collected as missing; a channel track counts as usable if its file merely exists,
    // without a look at its frames.
    for (const auto& t : meta.tracks) {
        const bool found = platform::pathExists(audio / t.file);
        if (!t.channel && !found) missing.push_back(&t);
        if (found && (t.channel || !holdsNoAudio(audio / t.file))) usable = true;
    }
    // One absent track is tolerated while another is usable: with "them" present and "me" gone,
    // the loop below logs "me" as silent. If nothing is usable, the first missing file is
    // reported. Files that are all present but empty don't throw, and the result is an empty list.
    if (!usable && !missing.empty()) throw TrackFileMissing(named(audio / missing.front()->file));

    std::vector<Transcript::Segment> out;
    for (const auto& track : meta.tracks) {
        const fs::path source = audio / track.file;
        const bool isMissing =
            std::any_of(missing.begin(), missing.end(), [&](const auto* m) { return m->file == track.file; });
        if (!track.channel && isMissing) {
            appendSessionLog(track.file + " is not in the folder — " + track.speaker + " is silent in this recording",
                             meeting.folder());
            continue;
        }
        // A channel track whose file is absent ends the run here, even when other tracks are
        // usable, as does a file that vanished after the first pass.
        if (!platform::pathExists(source)) throw TrackFileMissing(named(source));
        if (!track.channel && holdsNoAudio(source)) {
            appendSessionLog(track.file + " holds no audio — " + track.speaker + " is silent in this recording",
                             meeting.folder());
            continue;
        }

        std::optional<fs::path> temporary;
        fs::path send = source;
        if (track.channel) {
            try {
                // Meeting audio: only ever in the private scratch folder.
                temporary = platform::PrivateTemp::createFile(
                    "Vesk ScribWell-" + newUuidText() + "-channel-" + std::to_string(*track.channel) + "-", ".m4a");
                AudioChannelExtractor::extract(*track.channel, source, *temporary);
                // The extractor replaces the file; keep the copy private to this user.
                fs::permissions(*temporary, static_cast<fs::perms>(platform::privateFileMode));
            } catch (const std::exception& e) {
                // This try ends before the one whose catch-all cleans up, so a failed extraction
                // has to remove its own file.
                removeQuietly(temporary);
                appendSessionLog("could not extract " + track.speaker + " channel in " + track.file + ": " + e.what(),
                                 meeting.folder());
                throw;
            }
            send = *temporary;
        }

        try {
            // Measured on the extracted channel, not on the source, since one side of a shared
            // file can be silent while the other speaks.
            if (AudioLevel::isInaudible(send)) {
                removeQuietly(temporary);
                appendSessionLog(track.file + channelPart(track) + " is inaudible — " + track.speaker +
                                     " is silent in this recording",
                                 meeting.folder());
                continue;
            }
            if (report)
                report->step(track.speaker == "me" ? ProcessingProgress::Step::mine : ProcessingProgress::Step::theirs,
                             meeting.path());
            appendSessionLog("transcribing " + track.file + channelPart(track) + " (" + engine->name() + ")", meeting.folder());
            std::vector<TranscriptSegment> segments;
            // Only adds a log line; the rethrow reaches the outer catch, which removes the
            // temporary file.
            try {
                segments = transcribe(send);
            } catch (const std::exception& e) {
                appendSessionLog("could not transcribe " + track.file + ": " + e.what(), meeting.folder());
                throw;
            }

            // Levels come from the same file the engine heard, so they are compared while line
            // times still lack the track's offset. Without levels, all lines stay.
            if (!segments.empty() && flag(Config::Key::transcriptSilenceFilter)) {
                if (auto levels = SilentLineFilter::levels(send)) {
                    const size_t before = segments.size();
                    auto kept = SilentLineFilter::keep(segments, *levels);
                    if (kept.dropped > 0)
                        appendSessionLog("dropped " + std::to_string(kept.dropped) + " of " + std::to_string(before) +
                                             " " + track.speaker + " lines with no voice under them",
                                         meeting.folder());
                    segments = std::move(kept.kept);
                }
            }
            // Has to precede the labels, which are matched to segments by index.
            std::erase_if(segments, [](const TranscriptSegment& s) { return !word_text::hasLetterOrNumber(s.text); });

            std::vector<std::string> labels(segments.size(), track.speaker);
            // The split is optional: if the model is out of reach or diarization yields nothing,
            // every line keeps "them" and the run continues.
            if (track.speaker == "them" && !segments.empty() && flag(Config::Key::transcriptionSplitVoices)) {
                if (!FarEndVoices::modelWithinReach()) {
                    FarEndVoices::sayOff();
                } else if (auto turns = FarEndVoices::diarize(send)) {
                    labels = FarEndVoices::labels(segments, *turns, "them");
                    const size_t voices = std::set<std::string>(labels.begin(), labels.end()).size();
                    appendSessionLog("the far end is " + std::to_string(voices) + (voices == 1 ? " voice" : " voices"),
                                     meeting.folder());
                } else {
                    appendSessionLog("could not tell the far end's voices apart — they stay \"them\"", meeting.folder());
                }
            }
            removeQuietly(temporary);
            // Milliseconds to seconds: an offsetMs of 1500 is passed on as 1.5.
            const double offset = static_cast<double>(track.offsetMs) / 1000.0;
            for (size_t i = 0; i < segments.size(); ++i)
                if (auto s = converted(segments[i], labels[i], offset)) out.push_back(std::move(*s));
        } catch (...) {
            removeQuietly(temporary);
            throw;
        }
    }
    // Lines are grouped by track in the order of meta.tracks; they are not merged by time here.
    return out;
}

// For error messages: a file directly inside the folder the meeting was reached through is shown
// under the meeting's own path. Reading still uses the original path.
fs::path TranscriptionInputs::named(const fs::path& file) const {
    return file.parent_path() == meeting.reachedThrough() ? meeting.path() / file.filename() : file;
}

// The test is whether a channel is set, not its value, so channel 0 counts.
std::optional<fs::path> TranscriptionInputs::stereoSource() const {
    if (meta.tracks.size() == 2 && meta.tracks[0].channel && meta.tracks[1].channel &&
        meta.tracks[0].file == meta.tracks[1].file)
        return audio / meta.tracks[0].file;
    return std::nullopt;
}

std::vector<Transcript::Segment> TranscriptionInputs::multichannel() const {
    fs::path send;
    if (auto stereo = stereoSource()) {
        send = *stereo;
    } else if (meta.tracks.size() == 1 && meta.tracks[0].speaker == "speaker") {
        // With a single "speaker" track there are no sides to tell apart, so the engine's own
        // labels are kept, with "speaker" where it gave none.
        const auto& track = meta.tracks[0];
        appendSessionLog("transcribing " + track.file + " (" + engine->name() + ")", meeting.folder());
        std::vector<Transcript::Segment> out;
        for (const auto& s : transcribe(audio / track.file))
            if (auto c = converted(s, s.speaker.value_or("speaker"), 0)) out.push_back(std::move(*c));
        return out;
    } else {
        send = audio / multichannelFile;
        if (!platform::pathExists(send)) {
            // A side with no track is passed to the encoder as nothing instead of stopping the
            // run.
            auto stereoTrack = [&](const char* speaker) -> std::optional<TrackCompressor::StereoTrack> {
                auto t = meta.track(speaker);
                if (!t) return std::nullopt;
                return TrackCompressor::StereoTrack{audio / t->file, t->offsetMs};
            };
            appendSessionLog("aligning tracks → multichannel.m4a", meeting.folder());
            // Encoding goes to a temporary name and is renamed only once finished, because the
            // existence check above takes any file under the final name as ready to send. A
            // failure removes the partial file and leaves the next run to encode again.
            const fs::path temporary = audio / multichannelTemporary;
            try {
                TrackCompressor::encodeStereo(stereoTrack("me"), stereoTrack("them"), temporary);
                std::error_code ec;
                fs::remove(send, ec);
                fs::rename(temporary, send);
            } catch (...) {
                std::error_code ec;
                fs::remove(temporary, ec);
                throw;
            }
        }
    }
    appendSessionLog("transcribing " + send.filename().string() + " (" + engine->name() + ")", meeting.folder());
    return MultichannelSpeakerLabels::map(transcribe(send));
}

std::vector<Transcript::Segment> TranscriptionInputs::mixed() const {
    fs::path source;
    if (meta.tracks.size() == 1 && meta.tracks[0].speaker == "speaker") {
        source = audio / meta.tracks[0].file;
    } else if (auto stereo = stereoSource()) {
        source = *stereo;
    } else {
        source = audio / mixedFile;
        if (!platform::pathExists(source)) {
            appendSessionLog("mixing tracks → mixed.m4a", meeting.folder());
            // Offsets go into the mix itself, so the mixed file's times need no further shift
            // below.
            std::vector<AudioMixer::Track> tracks;
            for (const auto& t : meta.tracks)
                tracks.push_back({audio / t.file, static_cast<double>(t.offsetMs) / 1000.0});
            AudioMixer::mix(tracks, source);
        }
    }
    appendSessionLog("transcribing " + source.filename().string() + " (" + engine->name() + ")", meeting.folder());
    const auto segments = transcribe(source);

    // Attribution needs both a "me" and a "them" track. Without them, or when resolve gives no
    // answer, the engine's labels stand.
    std::optional<std::vector<std::string>> labels;
    auto me = meta.track("me");
    auto them = meta.track("them");
    if (me && them)
        labels = SpeakerAttribution::resolve(segments, audio / me->file, static_cast<double>(me->offsetMs) / 1000.0,
                                             audio / them->file, static_cast<double>(them->offsetMs) / 1000.0);
    if (labels) {
        // The map orders labels by name, giving a line such as "speakers: me ×3, them ×5".
        std::map<std::string, int> counts;
        for (const auto& l : *labels) counts[l] += 1;
        std::string line = "speakers: ";
        bool first = true;
        for (const auto& [label, count] : counts) {
            line += (first ? "" : ", ") + label + " ×" + std::to_string(count);
            first = false;
        }
        appendSessionLog(line, meeting.folder());
    } else {
        appendSessionLog("couldn't attribute speakers to tracks — keeping diarization labels", meeting.folder());
    }

    std::vector<Transcript::Segment> out;
    // Labels and segments share the index i, so a line that converted rejects is skipped without
    // shifting the labels of those after it.
    for (size_t i = 0; i < segments.size(); ++i) {
        std::string speaker = labels ? (*labels)[i] : segments[i].speaker.value_or("speaker");
        if (auto c = converted(segments[i], std::move(speaker), 0)) out.push_back(std::move(*c));
    }
    return out;
}

}  // namespace scribwell
