/*
 * Turns the loudness of the microphone and system tracks into one label per transcript line. Each
 * track is reduced to RMS levels scaled by one of its own loud frames, so a quiet microphone can
 * be weighed against a loud system track. resolve() measures a line on both envelopes after taking
 * off the track offsets, lets the measured lines of an engine speaker vote for a side, and adds
 * letters where a side holds several speakers. Without lines, without both envelopes or without a
 * single measured line it returns nothing.
 */
#include "scribwell/core/Transcription/SpeakerAttribution.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "platform/media/AudioFile.h"

namespace fs = std::filesystem;

namespace scribwell {

std::optional<SpeakerAttribution::Envelope> SpeakerAttribution::Envelope::make(const fs::path& url,
                                                                               std::optional<int> channel) {
    std::unique_ptr<platform::AudioFile> file;
    try {
        std::error_code ec;
        if (!fs::exists(url, ec)) return std::nullopt;
        file = platform::AudioFile::open(url);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const int channels = file->channels();
    // The channel number is checked here because it later offsets both the sums and the
    // interleaved samples without another test.
    if (channels <= 0 || (channel && (*channel < 0 || *channel >= channels))) return std::nullopt;
    // At 48000 Hz a frame is 4800 samples. At least 1, since a frame of 0 would make the chunk,
    // and so the buffer, empty.
    const int64_t frame = std::max<int64_t>(1, static_cast<int64_t>(std::floor(file->sampleRate() * 0.1)));
    const int64_t chunk = frame * 10;
    std::vector<float> buffer(static_cast<size_t>(chunk * channels));
    Envelope envelope;
    // Without a channel named, a frame's level is its loudest channel's, as
    // the silent-line filter measures it: sound on one side of a stereo track
    // keeps its own level instead of half of it.
    const int first = channel ? *channel : 0;
    const int end = channel ? *channel + 1 : channels;
    std::vector<double> sums(static_cast<size_t>(channels), 0.0);
    int64_t filled = 0;
    // Takes the frame's real length, so a short last frame is averaged over its own samples and
    // not over a full 100 ms.
    auto close = [&](int64_t size) {
        const double loudest = *std::max_element(sums.begin() + first, sums.begin() + end);
        envelope.levels.push_back(static_cast<float>(std::sqrt(loudest / static_cast<double>(size))));
        std::fill(sums.begin(), sums.end(), 0.0);
        filled = 0;
    };
    try {
        for (;;) {
            const int64_t got = file->read(buffer.data(), chunk);
            if (got <= 0) break;
            for (int64_t f = 0; f < got; ++f) {
                const float* sample = &buffer[static_cast<size_t>(f * channels)];
                for (int c = first; c < end; ++c) sums[static_cast<size_t>(c)] += double(sample[c]) * sample[c];
                // The sums and the fill count live across reads, so a frame may start in one chunk
                // and end in the next without being cut.
                if (++filled == frame) close(frame);
            }
        }
    } catch (const std::exception&) {
        // A read error ends reading with what was gathered.
    }
    if (filled > 0) close(filled);
    if (envelope.levels.empty()) return std::nullopt;
    auto sorted = envelope.levels;
    std::sort(sorted.begin(), sorted.end());
    // With 50 frames this is index 45 of the sorted levels: a few very loud frames do not set the
    // scale for the whole track.
    const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(std::floor(sorted.size() * 0.9)));
    envelope.reference = sorted[index];
    // level() divides by the reference, so a track whose reference is 0 has no envelope at all.
    if (!(envelope.reference > 0)) return std::nullopt;
    return envelope;
}

// Averages the frames from the one holding `from` to the one holding `to`, both included: 0.25 to
// 0.55 s takes frames 2 to 5. Frames under the floor add nothing yet still count in the divisor,
// so pauses lower the result. 1.0 means as loud as the reference frame.
double SpeakerAttribution::Envelope::level(double from, double to) const {
    if (levels.empty() || !std::isfinite(from) || !std::isfinite(to)) return 0;
    const double count = static_cast<double>(levels.size());
    const double first = std::max(std::trunc(from / 0.1), 0.0);
    const double last = std::min(count - 1, std::trunc(to / 0.1));
    // Compared while both are still doubles: a span wholly before the track has a negative last
    // frame, which must not reach the size_t cast.
    if (first > last) return 0;
    double total = 0;
    for (auto i = static_cast<size_t>(first); i <= static_cast<size_t>(last); ++i)
        if (levels[i] >= floor) total += levels[i];
    return total / (last - first + 1) / reference;
}

std::optional<std::vector<std::string>> SpeakerAttribution::resolve(const std::vector<TranscriptSegment>& segments,
                                                                    const fs::path& mic, double micOffset,
                                                                    const fs::path& system, double systemOffset) {
    if (segments.empty()) return std::nullopt;
    std::optional<Envelope> near, far;
    // One file for both tracks means a stereo recording with the microphone on channel 0 and the
    // system on channel 1.
    if (mic.lexically_normal() == system.lexically_normal()) {
        near = Envelope::make(mic, 0);
        far = Envelope::make(system, 1);
    } else {
        near = Envelope::make(mic, std::nullopt);
        far = Envelope::make(system, std::nullopt);
    }
    if (!near || !far) return std::nullopt;

    std::vector<std::optional<Side>> measured;
    bool any = false;
    for (const auto& s : segments) {
        std::optional<Side> side;
        // A line with unusable times stays unmeasured here and gets its side further down, from
        // its speaker or the line before it.
        if (std::isfinite(s.start) && std::isfinite(s.end) && s.end > s.start) {
            // The offsets move the line into each track's own time: a line at 12.0 s with an
            // offset of 0.5 is measured at 11.5 s.
            const double m = near->level(s.start - micOffset, s.end - micOffset);
            const double f = far->level(s.start - systemOffset, s.end - systemOffset);
            // Equal loudness goes to "them"; silence on both tracks leaves the line without a
            // vote.
            if (m > 0 || f > 0) side = m > f ? Side::me : Side::them;
        }
        any = any || side.has_value();
        measured.push_back(side);
    }
    if (!any) return std::nullopt;

    std::map<std::string, std::pair<int, int>> counts;  // label -> (me, them)
    for (size_t i = 0; i < segments.size(); ++i) {
        if (!measured[i] || !segments[i].speaker) continue;
        auto& c = counts[*segments[i].speaker];
        (*measured[i] == Side::me ? c.first : c.second) += 1;
    }

    std::vector<Side> final;
    for (size_t i = 0; i < segments.size(); ++i) {
        const auto& label = segments[i].speaker;
        if (label && counts.count(*label)) {
            const auto& c = counts[*label];
            // The speaker's side overrides what a single line measured: with 2 votes for "me" and
            // 3 for "them", all five lines become "them". A tie is "them" too.
            final.push_back(c.second >= c.first ? Side::them : Side::me);
        } else if (measured[i]) {
            final.push_back(*measured[i]);
        } else {
            // No vote and no measurement: the line follows its predecessor, and the first line
            // falls to "them".
            final.push_back(final.empty() ? Side::them : final.back());
        }
    }

    std::map<Side, std::map<std::string, std::string>> suffixes;
    for (Side side : {Side::me, Side::them}) {
        std::set<std::string> labels;
        for (size_t i = 0; i < segments.size(); ++i)
            if (final[i] == side && segments[i].speaker) labels.insert(*segments[i].speaker);
        // A side with one engine speaker keeps the bare "me" or "them".
        if (labels.size() < 2) continue;
        size_t index = 0;
        for (const auto& label : labels) {
            // Letters follow the text order of the engine labels, not who spoke first. Index 25
            // gives "Z" and index 26 gives "27".
            suffixes[side][label] =
                index < 26 ? std::string(1, static_cast<char>('A' + index)) : std::to_string(index + 1);
            ++index;
        }
    }

    std::vector<std::string> out;
    for (size_t i = 0; i < segments.size(); ++i) {
        std::string label = final[i] == Side::me ? "me" : "them";
        if (segments[i].speaker) {
            auto& side = suffixes[final[i]];
            if (auto it = side.find(*segments[i].speaker); it != side.end()) label += " " + it->second;
        }
        out.push_back(std::move(label));
    }
    return out;
}

}  // namespace scribwell
