/*
 * Turns a run of samples into a normalised log-mel matrix. The constructor builds the window, the
 * filterbank and the transform plan once, and compute then reads them for each frame: window,
 * transform, power, band weights, logarithm. Making and destroying plans takes one shared lock,
 * while compute takes none, because its buffers belong to the call and the plan is only executed.
 */
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2MelExtractor.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Constants.h"

namespace brookvoice {

namespace {
// FFTW's planner is not thread-safe; plans, once made, may be executed
// from several threads with the new-array interface.
std::mutex& plannerMutex() {
    // One lock serves every extractor because the planner's state is shared by the whole process.
    // The function-local static is initialised once even if two threads arrive together.
    static std::mutex mutex;
    return mutex;
}
}  // namespace

// Owns the FFTW plan. Destroying a plan touches planner state as well, so the destructor takes the
// same lock, and a plan that was never made is skipped.
struct StyleTTS2MelExtractor::Plan {
    fftwf_plan plan = nullptr;
    ~Plan() {
        if (plan) {
            std::lock_guard lock(plannerMutex());
            fftwf_destroy_plan(plan);
        }
    }
};

StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate,
                                             float mean, float std, float logEpsilon)
    : nFFT_(nFFT),
      winLength_(winLength),
      hopLength_(hopLength),
      nMels_(nMels),
      mean_(mean),
      std_(std),
      logEps_(logEpsilon),
      window_(hannWindowPadded(winLength, nFFT)),
      melFilterbankFlat_(htkMelFilterbank(nMels, nFFT, float(filterSampleRate), 0.0f, float(filterSampleRate) / 2.0f)),
      nFreqBins_(nFFT / 2 + 1),
      plan_(std::make_unique<Plan>()) {
    // A real-to-complex transform gives the same first nFFT/2 + 1 bins as a
    // complex transform of the real frame with a zero imaginary part.
    float* in = fftwf_alloc_real(std::size_t(nFFT));
    fftwf_complex* out = fftwf_alloc_complex(std::size_t(nFreqBins_));
    if (in && out) {
        std::lock_guard lock(plannerMutex());
        // FFTW_ESTIMATE plans without measuring, and the arrays only tell the planner the size and
        // alignment, so they can be freed straight after. Later executions must use arrays aligned
        // the same way, which is why compute also allocates through FFTW.
        plan_->plan = fftwf_plan_dft_r2c_1d(nFFT, in, out, FFTW_ESTIMATE);
    }
    fftwf_free(in);
    fftwf_free(out);
}

StyleTTS2MelExtractor StyleTTS2MelExtractor::standard() {
    return StyleTTS2MelExtractor(int(StyleTTS2Constants::melNFFT), int(StyleTTS2Constants::melWinLength),
                                 int(StyleTTS2Constants::melHopLength), int(StyleTTS2Constants::melNMels),
                                 int(StyleTTS2Constants::melFilterSampleRate), StyleTTS2Constants::melLogMean,
                                 StyleTTS2Constants::melLogStd, StyleTTS2Constants::melLogEpsilon);
}

// Defaulted here, not in the header, because unique_ptr needs the complete Plan type to destroy
// it.
StyleTTS2MelExtractor::~StyleTTS2MelExtractor() = default;
StyleTTS2MelExtractor::StyleTTS2MelExtractor(StyleTTS2MelExtractor&&) noexcept = default;

// Centres the window in the transform: 1200 samples in 2048 start at offset 424, with zeros on
// both sides. Dividing by winLength rather than winLength - 1 makes it periodic, so the peak of 1
// falls at i = 600. winLength must not exceed nFFT, or the writes would leave the buffer.
std::vector<float> StyleTTS2MelExtractor::hannWindowPadded(int winLength, int nFFT) {
    std::vector<float> window(std::size_t(std::max(nFFT, 0)), 0.0f);
    const int offset = (nFFT - winLength) / 2;
    for (int i = 0; i < winLength; ++i)
        window[std::size_t(offset + i)] = (1.0f - std::cos(6.283185f * float(i) / float(winLength))) * 0.5f;
    return window;
}

// Spaces nMels + 2 edges evenly on the mel scale, and band b uses edges b, b + 1 and b + 2, so
// neighbouring triangles overlap. The weight of bin k in band b is at b * bins + k. Peaks are 1,
// with no scaling by width. For 80 bands and 2048 points at 16 kHz, bins are 7.8125 Hz apart and
// band 0 reaches about 45 Hz, so bins 1 to 5 feed it.
std::vector<float> StyleTTS2MelExtractor::htkMelFilterbank(int nMels, int nFFT, float sampleRate, float fMin,
                                                           float fMax) {
    const int bins = nFFT / 2 + 1;
    const float binHz = sampleRate / float(nFFT);
    auto mel = [](float f) { return 2595.0f * std::log10(1.0f + f / 700.0f); };
    const float mLo = mel(fMin), mHi = mel(fMax);
    std::vector<float> hz(std::size_t(nMels + 2));
    for (int i = 0; i < nMels + 2; ++i) {
        const float m = mLo + (mHi - mLo) * (float(i) / float(nMels + 1));
        hz[std::size_t(i)] = (std::pow(10.0f, m / 2595.0f) - 1.0f) * 700.0f;
    }
    std::vector<float> bank(std::size_t(nMels) * std::size_t(bins), 0.0f);
    for (int b = 0; b < nMels; ++b) {
        const float left = hz[std::size_t(b)], centre = hz[std::size_t(b + 1)], right = hz[std::size_t(b + 2)];
        for (int k = 0; k < bins; ++k) {
            const float f = float(k) * binHz;
            if (f < left || f > right) continue;
            float w;
            // A triangle side of zero width would divide by zero, so it gets weight 0.
            if (f <= centre)
                w = centre - left > 0 ? (f - left) / (centre - left) : 0.0f;
            else
                w = right - centre > 0 ? (right - f) / (right - centre) : 0.0f;
            bank[std::size_t(b) * std::size_t(bins) + std::size_t(k)] = std::max(w, 0.0f);
        }
    }
    return bank;
}

// Mirrors around the end samples without repeating them: 1 2 3 4 with pad 2 becomes 3 2 1 2 3 4 3
// 2. When the input is too short to mirror, the front repeats the last sample and the tail repeats
// the first, so 1 2 with pad 3 gives 2 2 2 1 2 1 1 1.
std::vector<float> StyleTTS2MelExtractor::reflectPad(const std::vector<float>& x, std::size_t pad) {
    if (pad == 0) return x;
    const std::size_t n = x.size();
    if (n == 0) return std::vector<float>(2 * pad, 0.0f);
    std::vector<float> out(n + 2 * pad);
    for (std::size_t i = 0; i < pad; ++i) out[i] = x[std::min(n - 1, pad - i)];
    std::copy(x.begin(), x.end(), out.begin() + std::ptrdiff_t(pad));
    for (std::size_t j = 0; j < pad; ++j) {
        // Signed arithmetic matters here: n - 2 - j drops below zero for short input, and an
        // unsigned value would wrap past the clamp.
        const std::ptrdiff_t index = std::max<std::ptrdiff_t>(0, std::ptrdiff_t(n) - 2 - std::ptrdiff_t(j));
        out[pad + n + j] = x[std::size_t(index)];
    }
    return out;
}

std::pair<std::vector<float>, std::int64_t> StyleTTS2MelExtractor::compute(const std::vector<float>& audio) const {
    const std::vector<float> padded = reflectPad(audio, std::size_t(nFFT_ / 2));
    // Keeps the unsigned subtraction below from wrapping. With a 2048-point transform the padding
    // alone fills one frame, so empty audio gives one frame of silence, and 24000 samples with hop
    // 300 give 81 frames.
    if (padded.size() < std::size_t(nFFT_)) return {{}, 0};
    const std::int64_t frames = std::int64_t((padded.size() - std::size_t(nFFT_)) / std::size_t(hopLength_)) + 1;
    std::vector<float> mel(std::size_t(nMels_) * std::size_t(frames));
    float* frame = fftwf_alloc_real(std::size_t(nFFT_));
    fftwf_complex* spectrum = fftwf_alloc_complex(std::size_t(nFreqBins_));
    // Starts at zero, so if there is no plan or a buffer could not be allocated, each band comes
    // out as the normalised logarithm of the epsilon.
    std::vector<float> power(std::size_t(nFreqBins_), 0.0f);
    for (std::int64_t t = 0; t < frames; ++t) {
        const float* source = padded.data() + t * hopLength_;
        if (plan_->plan && frame && spectrum) {
            for (int i = 0; i < nFFT_; ++i) frame[i] = source[i] * window_[std::size_t(i)];
            fftwf_execute_dft_r2c(plan_->plan, frame, spectrum);
            for (int k = 0; k < nFreqBins_; ++k)
                power[std::size_t(k)] = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
        }
        for (int b = 0; b < nMels_; ++b) {
            const float* weights = melFilterbankFlat_.data() + std::size_t(b) * std::size_t(nFreqBins_);
            float energy = 0.0f;
            for (int k = 0; k < nFreqBins_; ++k) energy += weights[k] * power[std::size_t(k)];
            // The epsilon keeps the logarithm finite when a band has no energy.
            mel[std::size_t(b) * std::size_t(frames) + std::size_t(t)] = (std::log(logEps_ + energy) - mean_) / std_;
        }
    }
    fftwf_free(frame);
    fftwf_free(spectrum);
    return {std::move(mel), frames};
}

}  // namespace brookvoice
