// A stand-in echo library for tests: it knows the echo path exactly (the
// reference, delayed by kEchoDelay samples and scaled by kEchoGain) and
// subtracts it, returning each cleaned hop one call late like the real one.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/scribwell/core/Audio/EchoPath.h"

namespace {
struct Context {
    std::vector<float> history = std::vector<float>(testfixtures::kEchoDelay, 0.0f);
    std::vector<float> previous = std::vector<float>(256, 0.0f);
};
}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT uintptr_t localvqe_new(const char*) { return reinterpret_cast<uintptr_t>(new Context); }
EXPORT void localvqe_free(uintptr_t c) { delete reinterpret_cast<Context*>(c); }

EXPORT int32_t localvqe_process_frame_f32(uintptr_t c, const float* mic, const float* ref, int32_t n, float* out) {
    auto* context = reinterpret_cast<Context*>(c);
    if (n != 256) return 7;
    std::memcpy(out, context->previous.data(), sizeof(float) * 256);
    auto& h = context->history;
    h.insert(h.end(), ref, ref + n);
    for (int i = 0; i < n; ++i) context->previous[i] = mic[i] - testfixtures::kEchoGain * h[i];
    h.erase(h.begin(), h.begin() + n);
#ifdef STANDIN_NON_FINITE
    out[3] = std::numeric_limits<float>::quiet_NaN();
#endif
    return 0;
}

#ifndef STANDIN_MISSING_LAST_ERROR
EXPORT const char* localvqe_last_error(uintptr_t) { return nullptr; }
#endif

EXPORT int32_t localvqe_sample_rate(uintptr_t) {
#ifdef STANDIN_WRONG_RATE
    return 48000;
#else
    return 16000;
#endif
}
EXPORT int32_t localvqe_hop_length(uintptr_t) { return 256; }
EXPORT int32_t localvqe_set_noise_gate(uintptr_t, int32_t, float) { return 0; }
