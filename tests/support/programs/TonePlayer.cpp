// Plays a steady sine into one sink of the sound server PULSE_SERVER names,
// for as long as it runs: tone_player <sink> <frequency> [amplitude]. It
// ends when it is told to (SIGTERM) or the server goes away. A sink's
// monitor fed by it, remapped as a source of its own, is a microphone that
// any server with the common modules can make.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <sink> <frequency> [amplitude]\n", argv[0]);
        return 2;
    }
    const double frequency = std::atof(argv[2]);
    const double amplitude = argc > 3 ? std::atof(argv[3]) : 0.5;
    constexpr unsigned rate = 48000;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, 1};
    // Half a second queued: a player starved on a busy machine would
    // leave gaps in the tone, and a microphone holds no gaps.
    pa_buffer_attr attr;
    attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(rate / 2 * sizeof(float));
    int error = 0;
    const std::string name = std::string("tone ") + argv[1];
    pa_simple* stream = pa_simple_new(nullptr, "tone_player", PA_STREAM_PLAYBACK, argv[1], name.c_str(), &spec, nullptr, &attr, &error);
    if (!stream) {
        std::fprintf(stderr, "tone_player: %s\n", pa_strerror(error));
        return 1;
    }
    // Ten milliseconds at a time; the phase runs on from block to block.
    std::vector<float> block(rate / 100);
    const double step = 2 * M_PI * frequency / rate;
    double phase = 0;
    for (;;) {
        for (float& sample : block) {
            sample = static_cast<float>(amplitude * std::sin(phase));
            phase = std::fmod(phase + step, 2 * M_PI);
        }
        if (pa_simple_write(stream, block.data(), block.size() * sizeof(float), &error) < 0) break;
    }
    pa_simple_free(stream);
    return 0;
}
