#pragma once
// The reference voice's normalised log-mel spectrogram: reflect padding of
// half a transform, a periodic Hann window centred in the transform, the
// power spectrum, an HTK-scale triangular filterbank, ln(eps + energy) and a
// fixed mean and spread. Band-major output: band m of frame t is at
// m * frames + t. One extractor may serve several threads.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace brookvoice {

class StyleTTS2MelExtractor {
public:
    StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate, float mean,
                          float std, float logEpsilon);
    // The engine's reference front end (2048, 1200, 300, 80 bands at 16 kHz).
    static StyleTTS2MelExtractor standard();
    ~StyleTTS2MelExtractor();
    StyleTTS2MelExtractor(StyleTTS2MelExtractor&&) noexcept;
    StyleTTS2MelExtractor(const StyleTTS2MelExtractor&) = delete;
    StyleTTS2MelExtractor& operator=(const StyleTTS2MelExtractor&) = delete;

    // (mel, frames).
    std::pair<std::vector<float>, std::int64_t> compute(const std::vector<float>& audio) const;

    const std::vector<float>& window() const { return window_; }
    const std::vector<float>& melFilterbankFlat() const { return melFilterbankFlat_; }
    int nFreqBins() const { return nFreqBins_; }

    static std::vector<float> reflectPad(const std::vector<float>& x, std::size_t pad);
    static std::vector<float> hannWindowPadded(int winLength, int nFFT);
    static std::vector<float> htkMelFilterbank(int nMels, int nFFT, float sampleRate, float fMin, float fMax);

private:
    int nFFT_, winLength_, hopLength_, nMels_;
    float mean_, std_, logEps_;
    std::vector<float> window_;
    std::vector<float> melFilterbankFlat_;
    int nFreqBins_;
    struct Plan;
    std::unique_ptr<Plan> plan_;
};

}  // namespace brookvoice
