// The project's own echo-cancellation library: the seven plain entry points
// the application loads at run time, over speexdsp's adaptive echo canceller
// with its residual-echo suppressor. 16 kHz, 256-sample hops.
//
// The application treats each returned hop as the cleaned version of the hop
// fed one call earlier, so this library delays its output by one hop (the
// first call returns silence).
//
// The "model" file is optional: an empty path, or a text file whose lines
// may set "filter_length_ms=<n>" (echo tail covered, default 200 ms).
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 16000;
constexpr int kHop = 256;

// The state behind a handle. `previous` holds the hop cleaned by the last call and starts as
// silence. The preprocessor is destroyed first because it refers to the echo state, and the null
// checks let a half-built context be deleted.
struct Context {
    SpeexEchoState* echo = nullptr;
    SpeexPreprocessState* preprocess = nullptr;
    std::vector<float> previous = std::vector<float>(kHop, 0.0f);
    std::string lastError;
    ~Context() {
        if (preprocess) speex_preprocess_state_destroy(preprocess);
        if (echo) speex_echo_state_destroy(echo);
    }
};

spx_int16_t toPcm(float v) {
    // Only NaN differs from itself; `clamp` would let it through to an integer conversion with no
    // defined result.
    if (!(v == v)) return 0;
    // Clamping first keeps the result within 16 bits: 2.0 becomes 32767 and -1.0 becomes -32767.
    float s = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
    return static_cast<spx_int16_t>(std::lrint(s));
}

bool readSettings(const char* path, int& filterMs) {
    // No path leaves the caller's default as it is, whereas a file that can't be opened is a
    // failure.
    if (!path || !*path) return true;
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "filter_length_ms=";
        // Matches only at the start of a line; other lines are ignored, and the last matching one
        // wins.
        if (line.rfind(key, 0) == 0) {
            try {
                // A value of 5 becomes 16 and 5000 becomes 1000; text that is no number, or one
                // too large for an int, throws and so fails the whole read.
                filterMs = std::clamp(std::stoi(line.substr(key.size())), 16, 1000);
            } catch (...) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uintptr_t localvqe_new(const char* modelPath) {
    int filterMs = 200;
    if (!readSettings(modelPath, filterMs)) return 0;
    auto* context = new (std::nothrow) Context;
    if (!context) return 0;
    // In samples: 200 ms gives 16000 * 200 / 1000 = 3200, and the 16 ms minimum gives 256, exactly
    // one hop.
    int filterLength = kRate * filterMs / 1000;
    context->echo = speex_echo_state_init(kHop, filterLength);
    context->preprocess = speex_preprocess_state_init(kHop, kRate);
    if (!context->echo || !context->preprocess) {
        delete context;
        return 0;
    }
    int rate = kRate;
    speex_echo_ctl(context->echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    // Lets the preprocessor take its estimate of the remaining echo from the canceller, so the
    // echo state must outlive it.
    speex_preprocess_ctl(context->preprocess, SPEEX_PREPROCESS_SET_ECHO_STATE, context->echo);
    int off = 0;
    // Noise suppression stays off until `localvqe_set_noise_gate` turns it on; echo suppression
    // works without it.
    speex_preprocess_ctl(context->preprocess, SPEEX_PREPROCESS_SET_DENOISE, &off);
    return reinterpret_cast<uintptr_t>(context);
}

__attribute__((visibility("default"))) void localvqe_free(uintptr_t handle) {
    delete reinterpret_cast<Context*>(handle);
}

__attribute__((visibility("default"))) int32_t localvqe_process_frame_f32(uintptr_t handle, const float* microphone,
                                                                          const float* reference, int32_t count,
                                                                          float* output) {
    auto* context = reinterpret_cast<Context*>(handle);
    if (!context) return -1;
    // Refused before any state changes, so a bad call doesn't shift the one-hop delay.
    if (count != kHop || !microphone || !reference || !output) {
        context->lastError = "expected " + std::to_string(kHop) + " samples per hop, got " + std::to_string(count);
        return -2;
    }
    spx_int16_t mic[kHop], ref[kHop], out[kHop];
    for (int i = 0; i < kHop; ++i) {
        mic[i] = toPcm(microphone[i]);
        ref[i] = toPcm(reference[i]);
    }
    speex_echo_cancellation(context->echo, mic, ref, out);
    speex_preprocess_run(context->preprocess, out);
    // The earlier hop must be copied out before the loop replaces it with the new one; this makes
    // the delay of 256 / 16000 s = 16 ms. Both inputs are already converted, so `output` may be
    // the same buffer as either.
    std::memcpy(output, context->previous.data(), sizeof(float) * kHop);
    // Dividing by 32768 keeps the whole 16-bit range within -1 to 1: -32768 gives -1.0 and 16384
    // gives 0.5.
    for (int i = 0; i < kHop; ++i) context->previous[i] = static_cast<float>(out[i]) / 32768.0f;
    return 0;
}

__attribute__((visibility("default"))) const char* localvqe_last_error(uintptr_t handle) {
    auto* context = reinterpret_cast<Context*>(handle);
    if (!context || context->lastError.empty()) return nullptr;
    // The pointer belongs to the context: it is valid until another refused hop rewrites the text
    // or the handle is freed.
    return context->lastError.c_str();
}

__attribute__((visibility("default"))) int32_t localvqe_sample_rate(uintptr_t) { return kRate; }

__attribute__((visibility("default"))) int32_t localvqe_hop_length(uintptr_t) { return kHop; }

__attribute__((visibility("default"))) int32_t localvqe_set_noise_gate(uintptr_t handle, int32_t enabled, float thresholdDb) {
    auto* context = reinterpret_cast<Context*>(handle);
    if (!context) return -1;
    int denoise = enabled ? 1 : 0;
    speex_preprocess_ctl(context->preprocess, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
    if (enabled) {
        // The cast drops the fraction, so -45.7 is passed on as -45. Turning the gate off leaves
        // the last level set.
        int suppress = static_cast<int>(thresholdDb);
        speex_preprocess_ctl(context->preprocess, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
    }
    return 0;
}

}  // extern "C"
