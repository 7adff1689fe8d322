#pragma once
// The Cohere recogniser's audio front end: 16 kHz mono samples to a
// per-band normalised log-mel spectrogram.
//
// Pre-emphasis, zero padding of half an FFT on each side, a symmetric Hann
// window centred in the FFT frame, spectral magnitudes raised to a power, a
// Slaney-style mel filter bank, a natural logarithm with an additive guard,
// then each band normalised to zero mean and unit sample deviation over the
// frames that lie on real audio; frames past those are zero.
//
// The signal path up to the mel energies runs in double precision, the
// filter bank included: bands whose energy varies little over time get a
// small deviation, and normalising by it magnifies single-precision rounding
// of the FFT or of the filter weights past 1e-4.
//
// An instance is configured once and never changes; every call keeps its
// working memory to itself, so calls may run on several threads at once.
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "Brookvoice/Foundation/RealFFT.h"

namespace brookvoice {

class CohereMelSpectrogram {
public:
    struct Config {
        std::int64_t sampleRate;
        std::int64_t winLength;
        std::int64_t hopLength;
        std::int64_t nMels;
        float fMin;
        float fMax;
        float preemph;       // 0 turns pre-emphasis off
        float magPower;      // 2 gives the power spectrum
        float logZeroGuard;  // added before the logarithm
        float cmvnEpsilon;   // added to each band's deviation
    };

    struct Output {
        std::vector<std::vector<float>> mel;  // nMels rows, one value per frame
        std::int64_t validFrames = 0;         // frames that stem from real audio
    };

    // The FFT size is the smallest power of two that holds the window.
    // Throws std::invalid_argument for a hop below 1, a window below 2
    // samples or a negative band count or sample rate, and
    // std::runtime_error "FFT setup failed for n=<size>" when the transform
    // cannot be set up.
    explicit CohereMelSpectrogram(const Config& config);
    ~CohereMelSpectrogram();
    CohereMelSpectrogram(const CohereMelSpectrogram&) = delete;
    CohereMelSpectrogram& operator=(const CohereMelSpectrogram&) = delete;

    const Config& config() const { return config_; }
    std::int64_t nFFT() const { return nFFT_; }

    // 1 + samples / hop frames (for even FFT sizes), of which samples / hop
    // are valid.
    Output compute(std::span<const float> audio) const;
    // max(sampleCount, 0) / hop.
    std::int64_t validFrameCount(std::int64_t sampleCount) const;

    // Every row cut or zero-extended to `fixedFrames` (the length of row 0
    // decides); the feature length is min(fixedFrames, validFrames), or 0
    // without rows.
    static std::pair<std::vector<std::vector<float>>, std::int64_t> padOrTruncate(
        std::vector<std::vector<float>> mel, std::int64_t validFrames, std::int64_t fixedFrames);

    // nMels triangular bands over nFFT/2 + 1 bins on the Slaney mel scale
    // (linear below 1000 Hz, logarithmic above), each scaled by 2 over its
    // width in hertz; a bin on a band's edge weighs 0, one on its centre 1
    // before scaling. Degenerate bands get bounded weights, never NaN.
    static std::vector<std::vector<double>> slaneyMelFilter(std::int64_t sampleRate, std::int64_t nFFT,
                                                            std::int64_t nMels, double fMin, double fMax);

private:
    Config config_;
    std::int64_t nFFT_;
    std::unique_ptr<RealFFTDouble> fft_;
    std::vector<double> paddedWindow_;
    std::vector<std::vector<double>> melFilter_;
    // The non-zero span [first, last) of each band's filter row.
    std::vector<std::pair<std::int64_t, std::int64_t>> bandSupport_;
};

}  // namespace brookvoice
