#include "tests/support/SpeakerRoom.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

namespace testsupport {

// Noise without a repeat: a linear congruential generator, smoothed a
// little so that it survives an AAC archive.
void writeNoise(const std::filesystem::path& path, double seconds) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    uint32_t state = 0x2545F491u;
    float previous[3] = {};
    const auto frames = static_cast<long>(seconds * 48000);
    std::vector<int16_t> block;
    block.reserve(48000);
    for (long i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        const float white = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
        const float smooth = (white + previous[0] + previous[1] + previous[2]) / 4;
        previous[2] = previous[1];
        previous[1] = previous[0];
        previous[0] = white;
        block.push_back(static_cast<int16_t>(smooth * 2 * 0.6f * 32767));
        if (block.size() == 48000 || i + 1 == frames) {
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * sizeof(int16_t)));
            block.clear();
        }
    }
}

namespace {

// How alike a[from, from + count) is to b from `from + lag` on, from -1 to 1;
// 0 where b does not reach.
double likeness(const std::vector<float>& a, const std::vector<float>& b, long from, long count, long lag) {
    if (from + lag < 0 || from + lag + count > static_cast<long>(b.size())) return 0;
    double ab = 0, aa = 0, bb = 0;
    for (long i = from; i < from + count; ++i) {
        const double x = a[static_cast<size_t>(i)], y = b[static_cast<size_t>(i + lag)];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

std::vector<float> averagedBy(const std::vector<float>& x, size_t step) {
    std::vector<float> out(x.size() / step);
    for (size_t i = 0; i < out.size(); ++i) {
        float sum = 0;
        for (size_t k = 0; k < step; ++k) sum += x[i * step + k];
        out[i] = sum / static_cast<float>(step);
    }
    return out;
}

}  // namespace

SpeakerRoom::SpeakerRoom(PulseServer& server, Layout layout, const std::filesystem::path& folder, double seconds) : server_(server) {
    const auto noise = folder / "speakers-noise.raw";
    writeNoise(noise, seconds);
    // Speakers of their own, at 48 kHz as most desktops run theirs.
    modules_.push_back(server.loadModule("module-null-sink", std::string("sink_name=") + speakers + " rate=48000"));
    const bool combined = layout != Layout::plain;
    if (combined) {
        modules_.push_back(server.loadModule("module-null-sink", "sink_name=other rate=48000"));
        modules_.push_back(
            server.loadModule("module-combine-sink", std::string("sink_name=") + combinedSink + " slaves=" + speakers + ",other"));
    }
    modules_.push_back(
        server.loadModule("module-remap-source", std::string("master=") + speakers + ".monitor source_name=" + microphone));
    const std::string output = layout == Layout::combinedOutput ? combinedSink : speakers;
    server.pactl({"set-default-sink", output});
    server.pactl({"set-default-source", microphone});
    // A deep buffer: a player that starves on a busy machine leaves gaps,
    // which both tracks hear alike.
    player_ = server.spawn({"pacat", "--playback", "--device=" + output, "--latency-msec=500", "--raw", "--format=s16le", "--rate=48000",
                            "--channels=1", noise.string()});
}

SpeakerRoom::~SpeakerRoom() {
    PulseServer::stopChild(player_);
    try {
        server_.pactl({"set-default-sink", "speakers"});
        server_.pactl({"set-default-source", "mic"});
        for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) server_.pactl({"unload-module", std::to_string(*it)});
    } catch (const std::exception&) {
        // A server that is gone has nothing left to undo.
    }
}

namespace {

// The lag found from `count` frames of `a` that begin `from` frames in.
std::optional<long> soundLagFrom(const std::vector<float>& a, const std::vector<float>& b, long most, long from, long count) {
    constexpr size_t step = 8;
    if (static_cast<long>(a.size()) < from + count) return std::nullopt;
    // Roughly first, on averages of a few frames; then frame by frame there.
    const auto coarseA = averagedBy(a, step), coarseB = averagedBy(b, step);
    const long coarseMost = most / static_cast<long>(step);
    long best = 0;
    double bestLikeness = -1;
    for (long lag = -coarseMost; lag <= coarseMost; ++lag) {
        const double l = likeness(coarseA, coarseB, from / static_cast<long>(step), count / static_cast<long>(step), lag);
        if (l > bestLikeness) {
            bestLikeness = l;
            best = lag;
        }
    }
    if (bestLikeness < 0.5) return std::nullopt;
    const long around = best * static_cast<long>(step);
    bestLikeness = -1;
    for (long lag = around - 2 * static_cast<long>(step); lag <= around + 2 * static_cast<long>(step); ++lag) {
        const double l = likeness(a, b, from, count, lag);
        if (l > bestLikeness) {
            bestLikeness = l;
            best = lag;
        }
    }
    // Far above what noise shares by chance, and below what a device under
    // a combined sink keeps: the combined sink keeps its devices in step by
    // resampling what it sends them, which drifts the sound across a stretch,
    // and an archive's encoding blurs it further.
    if (bestLikeness < 0.6) return std::nullopt;
    return best;
}

}  // namespace

std::optional<long> soundLag(const std::vector<float>& a, const std::vector<float>& b, long most) {
    // Half a second a little after the start, or where both first hold the
    // sound: a device under a combined sink plays silence until the
    // combined sink begins to feed it. Then a tenth of a second at a time,
    // over which the resampling of a device under a combined sink drifts
    // the sound by little.
    for (const long from : {8192L, 24000L, 48000L, 72000L})
        if (auto lag = soundLagFrom(a, b, most, from, 16384)) return lag;
    for (long from = 8192; from + 4800 <= static_cast<long>(a.size()); from += 12000)
        if (auto lag = soundLagFrom(a, b, most, from, 4800)) return lag;
    return std::nullopt;
}

}  // namespace testsupport
