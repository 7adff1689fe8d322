#pragma once
// Log-mel features of one-channel float audio.
//
// Pre-emphasis, zero padding of half a DFT on each side, a Hann window
// centred in the DFT frame, the power spectrum of an unscaled DFT, a
// Slaney-style area-normalised mel filter bank and a natural logarithm with a
// floor. One instance is configured once; its flat computations reuse work
// buffers, so an instance serves one thread at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Brookvoice/Foundation/RealFFT.h"

namespace brookvoice {

class AudioMelSpectrogram {
public:
    enum class PaddingMode { center, prePadded };
    enum class LogFloorMode { additive, clamped };

    struct FlatResult {
        std::vector<float> mel;
        std::int64_t melLength = 0;  // valid frames
        std::int64_t numFrames = 0;  // frames including padding
    };
    struct NestedResult {
        std::vector<std::vector<std::vector<float>>> mel;  // [1][nMels][frames]
        std::int64_t melLength = 0;
    };

    // Throws std::invalid_argument for configurations the computation cannot
    // run: a hop below 1, a DFT length below 1, a window longer than the DFT,
    // negative sizes.
    explicit AudioMelSpectrogram(std::int64_t sampleRate = 16000, std::int64_t nMels = 128, std::int64_t nFFT = 512,
                                 std::int64_t hopLength = 160, std::int64_t winLength = 400, float preemph = 0.97f,
                                 std::int64_t padTo = 1, float logFloor = 5.9604645e-08f,
                                 LogFloorMode logFloorMode = LogFloorMode::additive, bool windowPeriodic = false);
    ~AudioMelSpectrogram();
    AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
    AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

    NestedResult compute(std::span<const float> audio);
    // Mel-major [nMels][numFrames], centre padding.
    FlatResult computeFlat(std::span<const float> audio, float lastAudioSample = 0.0f);
    // Frame-major [numFrames][nMels].
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0.0f,
                                     PaddingMode paddingMode = PaddingMode::center,
                                     std::optional<std::int64_t> expectedFrameCount = std::nullopt);

    std::int64_t sampleRate() const { return sampleRate_; }
    std::int64_t nFFT() const { return nFFT_; }
    std::int64_t hopLength() const { return hopLength_; }
    std::int64_t winLength() const { return winLength_; }
    std::int64_t nMels() const { return nMels_; }
    std::int64_t padTo() const { return padTo_; }
    float fMin() const { return fMin_; }
    float fMax() const { return fMax_; }
    float preemph() const { return preemph_; }
    float logFloor() const { return logFloor_; }
    LogFloorMode logFloorMode() const { return logFloorMode_; }
    bool windowPeriodic() const { return windowPeriodic_; }
    const std::vector<float>& hannWindow() const { return hannWindow_; }
    const std::vector<std::vector<float>>& melFilterbank() const { return melFilterbank_; }
    const std::vector<float>& melFilterbankFlat() const { return melFilterbankFlat_; }

    static std::vector<float> makeHannWindow(std::int64_t length, bool periodic);
    static std::vector<std::vector<float>> makeMelFilterbank(std::int64_t nFFT, std::int64_t nMels,
                                                             std::int64_t sampleRate, float fMin, float fMax);
    static float hzToMel(float hz);
    static float melToHz(float mel);

private:
    FlatResult computeFlatImpl(std::span<const float> audio, float lastAudioSample, PaddingMode mode,
                               std::optional<std::int64_t> expectedFrameCount, bool transposed);
    // Power spectrum of `frame_` into `powerSpec_`.
    void powerSpectrum();
    float logOf(float energy) const;

    std::int64_t sampleRate_, nFFT_, hopLength_, winLength_;
    float fMin_ = 0.0f, fMax_;
    float preemph_, logFloor_;
    LogFloorMode logFloorMode_;
    float padValue_ = 0.0f;
    std::int64_t nMels_, padTo_;
    bool windowPeriodic_;
    std::vector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    std::vector<float> melFilterbankFlat_;
    // The non-zero span [first, last) of each band's row: the rows are
    // triangles, so the product only visits their support.
    std::vector<std::pair<std::int64_t, std::int64_t>> bandSupport_;

    std::unique_ptr<RealFFT> fft_;
    std::unique_ptr<RealFFT::Buffer> fftBuffer_;
    std::vector<float> powerSpec_;
    std::vector<float> melFrame_;
};

}  // namespace brookvoice
