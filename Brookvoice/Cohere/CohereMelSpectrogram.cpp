/*
 * Turns audio samples into normalised log-mel rows. The constructor derives the FFT size, the
 * padded window, the filter bank and each band's non-zero span once; compute() only reads them,
 * taking the signal frame by frame through window, transform, band sums and logarithm, and then
 * normalising each band over its valid frames. padOrTruncate() is a separate step that brings the
 * rows to the fixed length a model input needs.
 */
#include "Brookvoice/Cohere/CohereMelSpectrogram.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Brookvoice/Foundation/AudioMelSpectrogram.h"

namespace brookvoice {

namespace {

// Doubles from 1 until the window fits: 400 samples give 512, and 512 stays 512.
std::int64_t fftSizeFor(std::int64_t winLength) {
    std::int64_t n = 1;
    while (n < winLength) n *= 2;
    return n;
}

// The Slaney scale: 200/3 Hz per mel up to 1000 Hz (15 mel), then a log
// step of ln(6.4) / 27 per mel.
constexpr double hzPerMel = 200.0 / 3.0;
constexpr double breakHz = 1000.0;
constexpr double breakMel = breakHz / hzPerMel;
const double logStep = std::log(6.4) / 27.0;

// The two branches meet at 1000 Hz, where the logarithm is 0. For example, 8000 Hz gives 15 +
// ln(8) / logStep, about 45.25 mel. melToHz() is the inverse and must change together with this.
double hzToMel(double hz) { return hz < breakHz ? hz / hzPerMel : breakMel + std::log(hz / breakHz) / logStep; }

double melToHz(double mel) { return mel < breakMel ? mel * hzPerMel : breakHz * std::exp((mel - breakMel) * logStep); }

}  // namespace

CohereMelSpectrogram::CohereMelSpectrogram(const Config& config) : config_(config) {
    if (config.hopLength < 1 || config.winLength < 2 || config.nMels < 0 || config.sampleRate < 0)
        throw std::invalid_argument("unsupported Cohere front-end configuration");
    nFFT_ = fftSizeFor(config.winLength);
    // The transform first: a size it cannot take fails before any large
    // table is built.
    fft_ = std::make_unique<RealFFTDouble>(nFFT_);

    const auto window = AudioMelSpectrogram::makeHannWindow(config.winLength, false);
    paddedWindow_.assign(static_cast<std::size_t>(nFFT_), 0.0);
    // Centres the window in the frame: a 400-sample window in a 512-point FFT gets 56 zeros on
    // either side. compute() derives the same offset for its loop bounds, so the two must agree.
    std::copy(window.begin(), window.end(), paddedWindow_.begin() + (nFFT_ - config.winLength) / 2);

    melFilter_ = slaneyMelFilter(config.sampleRate, nFFT_, config.nMels, config.fMin, config.fMax);
    const std::int64_t bins = nFFT_ / 2 + 1;
    // Trims the zeros at both ends of a row so that compute() sums only the bins that count. A row
    // of nothing but zeros ends as the empty span (bins, bins), and its band then yields the
    // logarithm of the guard alone.
    for (const auto& row : melFilter_) {
        std::int64_t first = 0, last = bins;
        while (first < bins && row[first] == 0.0f) ++first;
        while (last > first && row[last - 1] == 0.0f) --last;
        bandSupport_.emplace_back(first, last);
    }
}

CohereMelSpectrogram::~CohereMelSpectrogram() = default;

std::vector<std::vector<double>> CohereMelSpectrogram::slaneyMelFilter(std::int64_t sampleRate, std::int64_t nFFT,
                                                                      std::int64_t nMels, double fMin, double fMax) {
    const std::int64_t bins = nFFT / 2 + 1;
    const double low = hzToMel(fMin), high = hzToMel(fMax);
    // nMels bands need nMels + 2 points, evenly spaced in mel. Band m runs from point m to point m
    // + 2 with its peak at m + 1, so neighbouring bands overlap by half.
    std::vector<double> points(static_cast<std::size_t>(nMels + 2));
    for (std::int64_t i = 0; i < nMels + 2; ++i)
        points[i] = melToHz(low + static_cast<double>(i) * (high - low) / static_cast<double>(nMels + 1));
    std::vector<std::vector<double>> bank(static_cast<std::size_t>(nMels), std::vector<double>(bins, 0.0));
    for (std::int64_t m = 0; m < nMels; ++m) {
        const double left = points[m], centre = points[m + 1], right = points[m + 2];
        // The fallback equals 2 / 1e-10, the scale at the smallest width the test lets through, so
        // a band of no width does not divide by zero.
        const double scale = right - left > 1e-10 ? 2.0 / (right - left) : 2e10;
        for (std::int64_t k = 0; k < bins; ++k) {
            const double f = static_cast<double>(sampleRate) * static_cast<double>(k) / static_cast<double>(nFFT);
            if (f < left || f > right) continue;
            const double weight = f <= centre ? (f - left) / std::max(centre - left, 1e-10)
                                              : (right - f) / std::max(right - centre, 1e-10);
            bank[m][k] = weight * scale;
        }
    }
    return bank;
}

std::int64_t CohereMelSpectrogram::validFrameCount(std::int64_t sampleCount) const {
    return std::max<std::int64_t>(sampleCount, 0) / config_.hopLength;
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
    const std::int64_t n = static_cast<std::int64_t>(audio.size());
    const std::int64_t N = nFFT_, half = N / 2, hop = config_.hopLength;
    // The FFT size is a power of two of at least 2, hence even, and the padding cancels N: 16000
    // samples with a hop of 160 give 101 frames. Empty audio still gives one frame.
    const std::int64_t frames = 1 + (n + 2 * half - N) / hop;
    const std::int64_t bins = N / 2 + 1;

    // Sample i of the pre-emphasised signal with half an FFT of zeros on
    // each side, made as frames need it rather than copied whole.
    const bool emphasise = config_.preemph != 0.0f && n >= 2;
    const double preemph = config_.preemph;
    auto sample = [&](std::int64_t i) -> double {
        i -= half;
        if (i < 0 || i >= n) return 0.0;
        // The first sample has no predecessor, so it passes unfiltered.
        if (!emphasise || i == 0) return audio[i];
        return audio[i] - preemph * static_cast<double>(audio[i - 1]);
    };

    Output output;
    output.mel.assign(static_cast<std::size_t>(config_.nMels), std::vector<float>(static_cast<std::size_t>(frames)));
    auto buffer = fft_->makeBuffer();
    double* input = buffer.input();
    std::vector<double> spectrum(static_cast<std::size_t>(bins));
    const double power = config_.magPower, guard = config_.logZeroGuard;
    const std::int64_t winStart = (N - config_.winLength) / 2, winEnd = winStart + config_.winLength;
    // Outside the window the frame stays zero from here on.
    std::fill(input, input + N, 0.0);
    // Frames are done in blocks whose values are written to the band rows
    // together: one frame at a time would touch every row's memory per frame.
    constexpr std::int64_t block = 64;
    const std::int64_t bands = config_.nMels;
    std::vector<float> values(static_cast<std::size_t>(block * bands));
    for (std::int64_t first = 0; first < frames; first += block) {
        const std::int64_t count = std::min(block, frames - first);
        for (std::int64_t b = 0; b < count; ++b) {
            const std::int64_t start = (first + b) * hop;
            // Rewrites only the window's span, so the zeros set above must survive the transform
            // for the next frame to be right.
            for (std::int64_t j = winStart; j < winEnd; ++j) input[j] = sample(start + j) * paddedWindow_[j];
            fft_->forward(buffer);
            const double* x = buffer.output();
            for (std::int64_t k = 0; k < bins; ++k) {
                // The transform's output holds real and imaginary parts in turn, two doubles per
                // bin.
                const double squared = x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1];
                if (power == 2.0)
                    spectrum[k] = squared;
                else if (power == 1.0)
                    spectrum[k] = std::sqrt(squared);
                else
                    spectrum[k] = std::pow(std::sqrt(squared), power);
            }
            for (std::int64_t m = 0; m < bands; ++m) {
                const double* weights = melFilter_[m].data();
                double sum = 0.0;
                for (std::int64_t k = bandSupport_[m].first; k < bandSupport_[m].second; ++k)
                    sum += weights[k] * spectrum[k];
                // Rows in this scratch array are always `block` apart, even when the last block is
                // shorter: band 2, frame 5 lands at 2 * 64 + 5 = 133.
                values[m * block + b] = static_cast<float>(std::log(guard + sum));
            }
        }
        for (std::int64_t m = 0; m < bands; ++m)
            std::copy_n(values.begin() + m * block, count, output.mel[m].begin() + first);
    }

    // The frame count is one more than samples / hop, so the last frame is never valid and ends up
    // zero.
    const std::int64_t valid = std::min(validFrameCount(n), frames);
    output.validFrames = valid;
    for (auto& row : output.mel) {
        // The sample deviation divides by valid - 1, so it needs two frames. A single valid frame
        // keeps its plain logarithm.
        if (valid >= 2) {
            double mean = 0;
            for (std::int64_t t = 0; t < valid; ++t) mean += row[t];
            mean /= static_cast<double>(valid);
            double squares = 0;
            for (std::int64_t t = 0; t < valid; ++t) squares += (row[t] - mean) * (row[t] - mean);
            double deviation = std::sqrt(squares / static_cast<double>(valid - 1));
            // A deviation that is not finite counts as 0, which leaves the epsilon as the whole
            // divisor. In a constant band the differences from the mean are 0, and a positive
            // epsilon keeps them 0 instead of NaN.
            if (!std::isfinite(deviation)) deviation = 0;
            const double scale = 1.0 / (deviation + static_cast<double>(config_.cmvnEpsilon));
            for (std::int64_t t = 0; t < valid; ++t) row[t] = static_cast<float>((row[t] - mean) * scale);
        }
        std::fill(row.begin() + valid, row.end(), 0.0f);
    }
    return output;
}

std::pair<std::vector<std::vector<float>>, std::int64_t> CohereMelSpectrogram::padOrTruncate(
    std::vector<std::vector<float>> mel, std::int64_t validFrames, std::int64_t fixedFrames) {
    if (mel.empty()) return {std::move(mel), 0};
    const auto fixed = static_cast<std::size_t>(std::max<std::int64_t>(fixedFrames, 0));
    const std::size_t current = mel[0].size();
    if (current < fixed) {
        // Adds the same number of zeros to each row, measured on row 0, so rows of equal length
        // stay equal.
        for (auto& row : mel) row.resize(row.size() + (fixed - current), 0.0f);
    } else if (current > fixed) {
        for (auto& row : mel) row.resize(std::min(row.size(), fixed));
    }
    // Padding does not count as features: 3000 valid frames padded to 3500 still report 3000,
    // while 4000 cut to 3500 report 3500.
    return {std::move(mel), std::min(fixedFrames, validFrames)};
}

}  // namespace brookvoice
