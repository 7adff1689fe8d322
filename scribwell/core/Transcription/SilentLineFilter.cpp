/*
 * Drops transcript lines that lie over silence or begin with a stock phrase. levels reduces an
 * audio file to one loudness value per block, and keep finds the blocks under each line from its
 * times, so both must use the same blockSeconds. With an empty list of levels keep drops only the
 * stock phrases.
 */
#include "scribwell/core/Transcription/SilentLineFilter.h"

#include <algorithm>
#include <cmath>

#include "platform/media/AudioFile.h"
#include "scribwell/core/Transcription/WordText.h"

namespace scribwell {

std::optional<std::vector<float>> SilentLineFilter::levels(const std::filesystem::path& url) {
    try {
        auto file = platform::AudioFile::open(url);
        const int channels = file->channels();
        if (channels <= 0) return std::nullopt;
        // At least one frame, so a very low sample rate can't make the block empty.
        const int64_t block = std::max<int64_t>(1, static_cast<int64_t>(file->sampleRate() * blockSeconds));
        std::vector<float> buffer(static_cast<size_t>(block * channels));
        std::vector<float> out;
        std::vector<double> sums(static_cast<size_t>(channels));
        for (;;) {
            const int64_t got = file->read(buffer.data(), block);
            if (got <= 0) break;
            std::fill(sums.begin(), sums.end(), 0.0);
            for (int64_t f = 0; f < got; ++f)
                for (int c = 0; c < channels; ++c) {
                    const double v = buffer[static_cast<size_t>(f * channels + c)];
                    sums[static_cast<size_t>(c)] += v * v;
                }
            double loudest = 0;
            // Divides by the frames actually read, so a short last block is measured fairly. The
            // loudest channel counts, not the average, so a voice on one channel isn't weakened by
            // a silent one.
            for (double s : sums) loudest = std::max(loudest, std::sqrt(s / static_cast<double>(got)));
            // The logarithm of zero is minus infinity, so digital silence gets a fixed level. An
            // RMS of 0.1 gives -20.
            out.push_back(loudest > 0 ? static_cast<float>(20.0 * std::log10(loudest)) : silenceLevel);
        }
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool SilentLineFilter::isStockPhrase(const std::string& text) {
    static const char* const phrases[] = {
        "продолжение следует",    "субтитры сделал",        "субтитры создавал",
        "редактор субтитров",     "спасибо за просмотр",    "подписывайтесь на канал",
        "thank you for watching", "thanks for watching",    "recording in progress",
        "this meeting is being recorded"};
    std::string joined;
    for (const auto& word : word_text::split(word_text::filtered(text, false, false))) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    // Matches only at the start, so a line that goes on after the phrase counts as well.
    for (const char* phrase : phrases)
        if (joined.starts_with(phrase)) return true;
    return false;
}

SilentLineFilter::Kept SilentLineFilter::keep(const std::vector<TranscriptSegment>& segments,
                                              const std::vector<float>& levels) {
    Kept result;
    const double count = static_cast<double>(levels.size());
    for (const auto& segment : segments) {
        // Comes before the look at the audio: a stock phrase goes however loud its blocks are.
        if (isStockPhrase(segment.text)) {
            ++result.dropped;
            continue;
        }
        // A line without finite times can't be placed over the audio: it stays.
        if (!std::isfinite(segment.start) || !std::isfinite(segment.end)) {
            result.kept.push_back(segment);
            continue;
        }
        // Widens the line by half a second on each side. With blocks of 0.5 s, a line from 2.0 to
        // 3.0 would cover blocks 3 to 6. Clamping before the cast keeps negative or huge times
        // inside the list.
        const double first = std::clamp(std::floor((segment.start - 0.5) / blockSeconds), 0.0, count);
        const double last = std::clamp(std::ceil((segment.end + 0.5) / blockSeconds), 0.0, count);
        // No block lies under the line, for instance past the end of the audio, so nothing shows
        // it to be silent and it stays.
        if (first >= last) {
            result.kept.push_back(segment);
            continue;
        }
        bool voiced = false;
        for (auto i = static_cast<size_t>(first); i < static_cast<size_t>(last); ++i)
            if (levels[i] >= voiceLevel) {
                voiced = true;
                break;
            }
        if (voiced)
            result.kept.push_back(segment);
        else
            ++result.dropped;
    }
    return result;
}

}  // namespace scribwell
