/*
 * Mixes several tracks, each with its own offset, into one mono AAC file. A first pass opens each
 * existing track to drop empty ones and find the highest sample rate; new readers then deliver at
 * that rate. The mix is summed in blocks of about one second and written to a temporary file,
 * which takes the target's place once it is complete.
 */
#include "scribwell/core/Audio/AudioMixer.h"

#include <algorithm>
#include <memory>

#include "platform/media/AudioFileWriter.h"
#include "scribwell/core/Audio/AudioTrackReader.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {

// Holds each mixed block back until the next one with sound is found. Only then is it known
// whether the block is written whole or, as the last, cut at its final sample.
void writeMix(std::vector<std::unique_ptr<AudioTrackReader>>& readers, double rate, int64_t block, const fs::path& to) {
    std::unique_ptr<platform::AudioFileWriter> writer;
    try {
        writer = platform::AudioFileWriter::create(to, platform::AudioFileWriter::Format::aac, rate, 1);
    } catch (const platform::MediaError& e) {
        throw AudioMixer::MixError::outputUnavailable(e.what());
    }
    std::vector<float> buffers[2] = {std::vector<float>(block), std::vector<float>(block)};
    const std::vector<float> silence(block, 0.0f);
    int current = 0;
    int64_t position = 0;
    bool havePending = false;
    int64_t pendingFilled = 0;

    while (true) {
        int64_t silentBlocks = 0;
        int64_t filled = 0;
        bool finished = false;
        std::vector<float>& mix = buffers[current];
        // Looks for the next block to which a reader adds samples, counting the empty ones passed
        // on the way.
        while (true) {
            bool allSpent = std::all_of(readers.begin(), readers.end(), [](auto& r) { return r->spent(); });
            if (allSpent) {
                finished = true;
                break;
            }
            std::fill(mix.begin(), mix.end(), 0.0f);
            filled = 0;
            for (auto& reader : readers) {
                if (reader->spent()) continue;
                // With blocks of 48000 frames, a track starting at 72000 skips the first block and
                // enters the second at 72000 - 48000 = 24000. Once it has started, the difference
                // drops to 0 or below and it fills from the front.
                int64_t place = std::max<int64_t>(reader->start() - position, 0);
                if (place >= block) continue;
                bool added = false;
                while (place < block && !reader->spent()) {
                    auto piece = reader->next(static_cast<uint32_t>(block - place));
                    if (!piece) break;
                    for (size_t i = 0; i < piece->size(); ++i) mix[place + i] += (*piece)[i];
                    place += static_cast<int64_t>(piece->size());
                    added = true;
                }
                if (added) filled = std::max(filled, place);
            }
            position += block;
            if (filled > 0) break;
            ++silentBlocks;
        }
        // Empty blocks counted since the pending one are dropped here, so the file doesn't end in
        // silence.
        if (finished) {
            if (havePending) writer->write(buffers[1 - current].data(), pendingFilled);
            break;
        }
        // Summed tracks can leave the range: 0.8 + 0.5 = 1.3 becomes 1.0.
        for (int64_t i = 0; i < filled; ++i) mix[i] = std::clamp(mix[i], -1.0f, 1.0f);
        // The order keeps the timeline: the pending block at full length, then the silent gap,
        // then the current block, which becomes pending.
        if (havePending) writer->write(buffers[1 - current].data(), block);
        for (int64_t i = 0; i < silentBlocks; ++i) writer->write(silence.data(), block);
        havePending = true;
        pendingFilled = filled;
        current = 1 - current;
    }
    writer->close();
}

}  // namespace

void AudioMixer::mix(const std::vector<Track>& tracks, const fs::path& target) {
    struct Usable {
        fs::path url;
        double offset;
    };
    std::vector<Usable> usable;
    double rate = 0;
    for (const auto& track : tracks) {
        std::error_code ec;
        if (!fs::exists(track.url, ec)) continue;
        try {
            AudioTrackReader probe(track.url, std::nullopt, 0);
            rate = std::max(rate, probe.sourceRate());
            usable.push_back({track.url, track.offset});
        } catch (const AudioTrackReader::ReadError& e) {
            // An empty track is skipped like a missing one; another read error ends the mix.
            if (e.kind() != AudioTrackReader::ReadError::Kind::empty) throw;
        }
    }
    if (usable.empty() || rate <= 0) throw MixError::noUsableTracks();

    std::vector<std::unique_ptr<AudioTrackReader>> readers;
    for (const auto& u : usable) readers.push_back(std::make_unique<AudioTrackReader>(u.url, rate, u.offset));
    const int64_t block = std::max<int64_t>(1, static_cast<int64_t>(rate));

    fs::path temporary = target;
    // "a.m4a" gives "a.tmp.m4a" in the same folder, so the rename stays within one directory.
    temporary.replace_extension("tmp.m4a");
    std::error_code ec;
    fs::remove(temporary, ec);
    try {
        writeMix(readers, rate, block, temporary);
    } catch (...) {
        fs::remove(temporary, ec);
        throw;
    }
    // The old target is removed only now, so a mix that fails while being written leaves it in
    // place.
    fs::remove(target, ec);
    try {
        fs::rename(temporary, target);
    } catch (...) {
        fs::remove(temporary, ec);
        throw;
    }
}

}  // namespace scribwell
