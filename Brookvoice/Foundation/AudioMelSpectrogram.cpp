/*
 * Turns audio into log-mel frames. The constructor builds the window, the filter bank and the DFT
 * objects once; each computation then writes a windowed frame into the input of fftBuffer_, calls
 * powerSpectrum() to fill powerSpec_, weighs that by each filter row and passes the sum through
 * logOf(). The two flat entry points share computeFlatImpl(), which applies pre-emphasis and
 * padding, while compute() does neither and returns nested vectors. Since fftBuffer_ and
 * powerSpec_ are overwritten for each frame, computations on one instance must not overlap.
 */
#include "Brookvoice/Foundation/AudioMelSpectrogram.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace brookvoice {

namespace {

// The scale is linear below kBreakHz and logarithmic from there on. kBreakMel is kBreakHz /
// kHzPerMel, so the two branches meet at the break; changing one constant alone opens a jump
// there.
constexpr float kBreakHz = 1000.0f;
constexpr float kHzPerMel = 66.666664f;
constexpr float kBreakMel = 15.000001f;
constexpr float kLogStep = 0.068751775f;

}  // namespace

// 500 Hz takes the linear branch and gives about 7.5 mel; 2000 Hz gives 15 + ln(2) / 0.06875,
// about 25.08.
float AudioMelSpectrogram::hzToMel(float hz) {
    if (hz >= kBreakHz) return kBreakMel + std::log(hz / kBreakHz) / kLogStep;
    return hz / kHzPerMel;
}

// Inverse of hzToMel(), split at the same point expressed in mel.
float AudioMelSpectrogram::melToHz(float mel) {
    if (mel >= kBreakMel) return kBreakHz * std::exp((mel - kBreakMel) * kLogStep);
    return mel * kHzPerMel;
}

std::vector<float> AudioMelSpectrogram::makeHannWindow(std::int64_t length, bool periodic) {
    std::vector<float> window(static_cast<size_t>(std::max<std::int64_t>(length, 0)));
    // The symmetric form divides by length - 1, so the weights fall to about zero at both ends;
    // the periodic form divides by length, which puts the closing zero one step past the last
    // sample. For length 400 the divisors are 399 and 400.
    const float n = static_cast<float>(periodic ? length : length - 1);
    for (std::int64_t i = 0; i < length; ++i)
        window[i] = (1.0f - std::cos(static_cast<float>(i) * 6.2831855f / n)) * 0.5f;
    return window;
}

std::vector<std::vector<float>> AudioMelSpectrogram::makeMelFilterbank(std::int64_t nFFT, std::int64_t nMels,
                                                                       std::int64_t sampleRate, float fMin,
                                                                       float fMax) {
    // A real DFT has nFFT / 2 + 1 distinct bins: 257 for 512 points, spaced 31.25 Hz apart at
    // 16000 Hz.
    const std::int64_t numBins = nFFT / 2 + 1;
    const float melMin = hzToMel(fMin), melMax = hzToMel(fMax);
    // Band b rises from edge b to edge b + 1 and falls to edge b + 2, so nMels bands need nMels +
    // 2 edges, evenly spaced in mel.
    std::vector<float> hz(static_cast<size_t>(nMels + 2));
    for (std::int64_t i = 0; i < nMels + 2; ++i)
        hz[i] = melToHz(melMin + ((melMax - melMin) * static_cast<float>(i)) / static_cast<float>(nMels + 1));
    std::vector<float> bins(static_cast<size_t>(numBins));
    for (std::int64_t k = 0; k < numBins; ++k)
        bins[k] = (static_cast<float>(sampleRate) * static_cast<float>(k)) / static_cast<float>(nFFT);
    std::vector<std::vector<float>> bank(static_cast<size_t>(nMels), std::vector<float>(numBins, 0.0f));
    for (std::int64_t b = 0; b < nMels; ++b) {
        const float left = hz[b], centre = hz[b + 1], right = hz[b + 2];
        // A triangle of this height has area 1 over its width in Hz, so wide high bands do not
        // outweigh narrow low ones.
        const float norm = 2.0f / (right - left);
        for (std::int64_t k = 0; k < numBins; ++k) {
            const float f = bins[k];
            // The half-open test leaves f == centre to the falling side, where the weight is the
            // full norm.
            if (left <= f && f < centre)
                bank[b][k] = (norm * (f - left)) / (centre - left);
            else if (centre <= f && f <= right)
                bank[b][k] = (norm * (right - f)) / (right - centre);
        }
    }
    return bank;
}

AudioMelSpectrogram::AudioMelSpectrogram(std::int64_t sampleRate, std::int64_t nMels, std::int64_t nFFT,
                                         std::int64_t hopLength, std::int64_t winLength, float preemph,
                                         std::int64_t padTo, float logFloor, LogFloorMode logFloorMode,
                                         bool windowPeriodic)
    : sampleRate_(sampleRate),
      nFFT_(nFFT),
      hopLength_(hopLength),
      winLength_(winLength),
      fMax_(static_cast<float>(sampleRate) * 0.5f),
      preemph_(preemph),
      logFloor_(logFloor),
      logFloorMode_(logFloorMode),
      nMels_(nMels),
      padTo_(std::max<std::int64_t>(padTo, 1)),
      windowPeriodic_(windowPeriodic) {
    // Out of these ranges the frame arithmetic divides by zero or reads
    // outside the frame; refuse them here rather than misbehave later.
    if (sampleRate <= 0 || nMels < 0 || nFFT < 1 || hopLength < 1 || winLength < 0 || winLength > nFFT)
        throw std::invalid_argument("unsupported mel spectrogram configuration");
    hannWindow_ = makeHannWindow(winLength_, windowPeriodic_);
    melFilterbank_ = makeMelFilterbank(nFFT_, nMels_, sampleRate_, fMin_, fMax_);
    const std::int64_t numBins = nFFT_ / 2 + 1;
    melFilterbankFlat_.reserve(static_cast<size_t>(nMels_ * numBins));
    for (const auto& row : melFilterbank_) {
        melFilterbankFlat_.insert(melFilterbankFlat_.end(), row.begin(), row.end());
        // Trims the zeros at both ends of the row. A band so narrow that no bin falls inside it
        // gets the empty span (numBins, numBins); its energy is then 0 and logOf() yields the
        // floor value.
        std::int64_t first = 0, last = numBins;
        while (first < numBins && row[first] == 0.0f) ++first;
        while (last > first && row[last - 1] == 0.0f) --last;
        bandSupport_.emplace_back(first, last);
    }
    fft_ = std::make_unique<RealFFT>(nFFT_);
    fftBuffer_ = std::make_unique<RealFFT::Buffer>(fft_->makeBuffer());
    powerSpec_.assign(static_cast<size_t>(numBins), 0.0f);
    melFrame_.assign(static_cast<size_t>(nMels_), 0.0f);
}

AudioMelSpectrogram::~AudioMelSpectrogram() = default;

// The caller fills all nFFT_ values of the buffer's input first. The output holds real and
// imaginary parts in turn, and the result is the squared magnitude, without a root or scaling.
void AudioMelSpectrogram::powerSpectrum() {
    fft_->forward(*fftBuffer_);
    const float* spectrum = fftBuffer_->output();
    const std::int64_t numBins = nFFT_ / 2 + 1;
    for (std::int64_t k = 0; k < numBins; ++k) {
        const float re = spectrum[2 * k], im = spectrum[2 * k + 1];
        powerSpec_[k] = re * re + im * im;
    }
}

float AudioMelSpectrogram::logOf(float energy) const {
    // NaN passes through unchanged, so bad input stays visible instead of turning into the floor.
    if (std::isnan(energy)) return energy;
    if (logFloorMode_ == LogFloorMode::additive) return std::log(energy + logFloor_);
    return std::log(std::max(energy, logFloor_));
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio,
                                                                 float lastAudioSample) {
    return computeFlatImpl(audio, lastAudioSample, PaddingMode::center, std::nullopt, false);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(
    std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
    std::optional<std::int64_t> expectedFrameCount) {
    return computeFlatImpl(audio, lastAudioSample, paddingMode, expectedFrameCount, true);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatImpl(std::span<const float> audio,
                                                                     float lastAudioSample, PaddingMode mode,
                                                                     std::optional<std::int64_t> expectedFrameCount,
                                                                     bool transposed) {
    const std::int64_t count = static_cast<std::int64_t>(audio.size());
    // Half a DFT of zeros on each side centres the window of frame t on sample t * hopLength_.
    const std::int64_t pad = mode == PaddingMode::center ? nFFT_ / 2 : 0;
    const std::int64_t padded = count + 2 * pad;
    // With the default sizes, 16000 samples give (16512 - 400) / 160 + 1 = 101 centred frames, or
    // (16000 - 512) / 160 + 1 = 97 when the caller has already padded.
    std::int64_t numFrames = mode == PaddingMode::center
                                 ? (padded - winLength_) / hopLength_ + 1
                                 : std::max<std::int64_t>((count - nFFT_) / hopLength_ + 1, 0);
    if (expectedFrameCount) numFrames = *expectedFrameCount;

    FlatResult result;
    // No frames still yields one zero frame of nMels_ values. Its melLength of 0 is what tells the
    // caller that nothing in it is valid.
    if (numFrames < 1 || count == 0) {
        result.mel.assign(static_cast<size_t>(nMels_), 0.0f);
        result.melLength = 0;
        result.numFrames = 1;
        return result;
    }
    // Rounds up to a multiple of padTo_: 101 frames with padTo_ 16 become 112. The extra frames
    // keep padValue_, and melLength leaves them out.
    const std::int64_t paddedFrames = ((numFrames + padTo_ - 1) / padTo_) * padTo_;
    result.mel.assign(static_cast<size_t>(nMels_ * paddedFrames), padValue_);

    std::vector<float> signal(static_cast<size_t>(padded), 0.0f);
    if (transposed && preemph_ == 0.0f) {
        std::copy(audio.begin(), audio.end(), signal.begin() + pad);
    } else {
        // The first sample has no predecessor in this span, so lastAudioSample stands in; passing
        // the previous chunk's last sample keeps the filter continuous across chunks.
        signal[pad] = audio[0] - preemph_ * lastAudioSample;
        for (std::int64_t n = 0; n + 1 < count; ++n) signal[pad + 1 + n] = audio[n + 1] - preemph_ * audio[n];
    }

    const std::int64_t winOffset = (nFFT_ - winLength_) / 2;
    float* frame = fftBuffer_->input();
    for (std::int64_t t = 0; t < numFrames; ++t) {
        std::fill(frame, frame + nFFT_, 0.0f);
        const std::int64_t start = t * hopLength_ + winOffset;
        // Near the end fewer than winLength_ samples may remain, and a large expectedFrameCount
        // can push start past the signal. Then n is negative, the copy loop does nothing and the
        // frame stays silent.
        const std::int64_t n = std::min(padded - start, winLength_);
        for (std::int64_t j = 0; j < n; ++j) frame[winOffset + j] = signal[start + j] * hannWindow_[j];
        powerSpectrum();
        for (std::int64_t b = 0; b < nMels_; ++b) {
            const float* row = melFilterbank_[b].data();
            float sum = 0.0f;
            // Skipping the zeros outside the band's span leaves the sum the same for finite
            // spectra.
            for (std::int64_t k = bandSupport_[b].first; k < bandSupport_[b].second; ++k) sum += row[k] * powerSpec_[k];
            const float value = logOf(sum);
            // Frame-major steps by nMels_, mel-major by paddedFrames. Using numFrames as the
            // mel-major stride would misplace the bands whenever padding was added.
            if (transposed)
                result.mel[t * nMels_ + b] = value;
            else
                result.mel[b * paddedFrames + t] = value;
        }
    }
    result.melLength = numFrames;
    result.numFrames = paddedFrames;
    return result;
}

AudioMelSpectrogram::NestedResult AudioMelSpectrogram::compute(std::span<const float> audio) {
    NestedResult result;
    const std::int64_t count = static_cast<std::int64_t>(audio.size());
    // No padding here, so audio shorter than the window by a hop or more returns an empty result.
    const std::int64_t frames = (count - winLength_) / hopLength_ + 1;
    if (frames < 1) return result;
    const std::int64_t numBins = nFFT_ / 2 + 1;
    result.mel.assign(1, std::vector<std::vector<float>>(static_cast<size_t>(nMels_),
                                                         std::vector<float>(static_cast<size_t>(frames))));
    float* frame = fftBuffer_->input();
    for (std::int64_t t = 0; t < frames; ++t) {
        std::fill(frame, frame + nFFT_, 0.0f);
        // The check against count matters for short audio: 300 samples with window 400 and hop 160
        // give -100 / 160 = 0, plus 1, so one partly filled frame. The window sits at the start of
        // the DFT frame rather than its middle, which shifts only the phase and not the power.
        for (std::int64_t j = 0; j < winLength_ && t * hopLength_ + j < count; ++j)
            frame[j] = audio[t * hopLength_ + j] * hannWindow_[j];
        powerSpectrum();
        for (std::int64_t b = 0; b < nMels_; ++b) {
            float sum = 0.0f;
            const auto& row = melFilterbank_[b];
            const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(row.size()), numBins);
            for (std::int64_t k = 0; k < n; ++k) sum += row[k] * powerSpec_[k];
            result.mel[0][b][t] = logOf(sum);
        }
    }
    result.melLength = frames;
    return result;
}

}  // namespace brookvoice
