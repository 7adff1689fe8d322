#include "platform/media/DownMix.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// How long a weight takes to go most of the way (1 - 1/e) to its aim.
constexpr double glideSeconds = 0.005;
// How fast a channel's level follows its sound: quickly up, so the first
// syllable of a talker is heard at once; more slowly down, so the weights
// don't follow every syllable, yet a talker who has finished gives way
// within a few tenths of a second.
constexpr double riseSeconds = 0.010;
constexpr double fallSeconds = 0.100;
// How much sound the likeness of two channels is judged from.
constexpr double likenessSeconds = 0.100;
// A channel is turned over when its correlation with the rest of the mix
// is below this: clearly the same sound the other way round, not a
// different sound whose correlation wanders by chance.
constexpr double turnedOver = -0.4;
// A constant offset of a channel is no sound: the mix learns from each
// channel less its mean over about this long (a corner near 8 Hz).
constexpr double offsetSeconds = 0.020;
// A mean square under which nothing is heard (-120 dB).
constexpr double nothing = 1e-12;

double partOfTheWay(double seconds, double frames, double rate) { return 1.0 - std::exp(-frames / (seconds * rate)); }

}  // namespace

DownMix::DownMix(int channels, double sampleRate) : channels_(std::max(channels, 1)) {
    const double rate = sampleRate > 0 ? sampleRate : 48000.0;
    const auto block = static_cast<double>(blockFrames);
    glide_ = partOfTheWay(glideSeconds, 1, rate);
    settle_ = partOfTheWay(offsetSeconds, 1, rate);
    rise_ = partOfTheWay(riseSeconds, block, rate);
    fall_ = partOfTheWay(fallSeconds, block, rate);
    follow_ = partOfTheWay(likenessSeconds, block, rate);
    const auto n = static_cast<size_t>(channels_);
    weights_.assign(n, 1.0 / static_cast<double>(n));
    aims_ = weights_;
    frame_.assign(n, 0.0);
    offsets_.assign(n, 0.0);
    signs_.assign(n, 1);
    levels_.assign(n, 0.0);
    likeness_.assign(n * n, 0.0);
    block_.assign(n * n, 0.0);
    share_.assign(n, 0.0);
    withMix_.assign(n, 0.0);
}

void DownMix::mix(const float* samples, int64_t frames, int64_t frameStride, int64_t channelStride, float* out) {
    if (frames <= 0) return;
    if (channels_ == 1) {
        for (int64_t i = 0; i < frames; ++i) out[i] = samples[i * frameStride];
        return;
    }
    const auto n = static_cast<size_t>(channels_);
    if (!begun_) {
        // The first frame's values are taken for the channels' offsets.
        for (size_t c = 0; c < n; ++c) {
            const double x = samples[static_cast<int64_t>(c) * channelStride];
            offsets_[c] = std::isfinite(x) ? x : 0.0;
        }
        begun_ = true;
    }
    for (int64_t i = 0; i < frames; ++i) {
        const float* frame = samples + i * frameStride;
        double mixed = 0;
        for (size_t c = 0; c < n; ++c) {
            const double x = frame[static_cast<int64_t>(c) * channelStride];
            weights_[c] += glide_ * (aims_[c] - weights_[c]);
            mixed += weights_[c] * x;
            // What the mix learns from: the channel less its offset.
            if (std::isfinite(x)) offsets_[c] += settle_ * (x - offsets_[c]);
            frame_[c] = x - offsets_[c];
        }
        out[i] = static_cast<float>(mixed);
        for (size_t a = 0; a < n; ++a) {
            const double x = frame_[a];
            double* row = &block_[a * n];
            for (size_t b = a; b < n; ++b) row[b] += x * frame_[b];
        }
        if (++inBlock_ == blockFrames) {
            learn();
            inBlock_ = 0;
        }
    }
}

void DownMix::learn() {
    const auto n = static_cast<size_t>(channels_);
    const double scale = 1.0 / static_cast<double>(blockFrames);
    bool finite = true;
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a; b < n; ++b) finite = finite && std::isfinite(block_[a * n + b]);
    // A block with a sample that is no number teaches nothing.
    if (finite) {
        for (size_t a = 0; a < n; ++a)
            for (size_t b = a; b < n; ++b) {
                const double mean = block_[a * n + b] * scale;
                double& known = likeness_[a * n + b];
                known = heard_ ? known + follow_ * (mean - known) : mean;
                likeness_[b * n + a] = known;
            }
        for (size_t c = 0; c < n; ++c) {
            const double mean = block_[c * n + c] * scale;
            double& level = levels_[c];
            level = !heard_ ? mean : level + (mean > level ? rise_ : fall_) * (mean - level);
        }
        heard_ = true;
    }
    std::fill(block_.begin(), block_.end(), 0.0);
    if (finite) aim();
}

void DownMix::aim() {
    const auto n = static_cast<size_t>(channels_);
    double total = 0;
    for (double level : levels_) total += level;
    // In silence the weights stay as they are.
    if (total < nothing) return;
    // Shares by level (amplitude), adding up to one.
    auto& share = share_;
    double sum = 0;
    for (size_t c = 0; c < n; ++c) sum += share[c] = std::sqrt(levels_[c]);
    for (double& s : share) s /= sum;
    // The loudest channel keeps its sign: the others are turned to it.
    const size_t loudest = static_cast<size_t>(std::max_element(share.begin(), share.end()) - share.begin());
    auto& L = likeness_;
    // Turn over, one at a time, the channel that most clearly works against
    // the rest of the mix; each turn makes the mix louder, so it ends.
    auto& withMix = withMix_;
    for (size_t turn = 0; turn < n; ++turn) {
        // Each channel's likeness to the signed, shared mix, and the mix's
        // own mean square.
        double mixSquare = 0;
        for (size_t c = 0; c < n; ++c) {
            double m = 0;
            for (size_t k = 0; k < n; ++k) m += signs_[k] * share[k] * L[c * n + k];
            withMix[c] = m;
            mixSquare += signs_[c] * share[c] * m;
        }
        size_t worst = n;
        double lowest = turnedOver;
        for (size_t c = 0; c < n; ++c) {
            const double own = L[c * n + c];
            if (c == loudest || own < nothing || share[c] <= 0) continue;
            // The rest of the mix: the mix without this channel.
            const double signedShare = signs_[c] * share[c];
            const double withRest = withMix[c] - signedShare * own;
            const double restSquare = mixSquare - 2 * signedShare * withMix[c] + share[c] * share[c] * own;
            if (restSquare < nothing) continue;
            const double correlation = signs_[c] * withRest / std::sqrt(own * restSquare);
            if (correlation < lowest) {
                lowest = correlation;
                worst = c;
            }
        }
        if (worst == n) break;
        signs_[worst] = -signs_[worst];
    }
    for (size_t c = 0; c < n; ++c) aims_[c] = signs_[c] * share[c];
}

void DownMix::mixAll(const float* samples, int64_t frames, int channels, double sampleRate, int64_t frameStride,
                     int64_t channelStride, float* out) {
    DownMix mixer(channels, sampleRate);
    mixer.mix(samples, frames, frameStride, channelStride, out);
}

}  // namespace platform
