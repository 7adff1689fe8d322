#pragma once
// Several channels of audio made into one, for a reader that wants a single
// channel but must hear every one, however many there are.
//
// The mix is a weighted sum with a weight for each channel. A channel's
// share follows its level (how loud it has been of late): a channel that
// alone carries sound is heard at its own level rather than at its share
// of an average, and channels that carry sound at once (two talkers on
// two of six microphones) are all heard, each at its share. The shares add
// up to one, so the mix is never louder than its loudest channel and never
// clips. A channel whose sound is that of the others turned over (a
// microphone wired the other way round) is turned back before it is added,
// so it adds to them instead of cancelling them; a channel that merely
// differs keeps its sign. Weights glide from sample to sample, so a change
// of who is speaking never steps the signal.
//
// A mixer learns as it goes and keeps what it learnt from one call to the
// next: a stream is mixed by one mixer, chunk after chunk, and comes out
// the same whatever the size of its chunks. Until it has heard anything
// it takes the plain average.
#include <cstdint>
#include <vector>

namespace platform {

class DownMix {
public:
    // Frames are weighed in blocks of this many: the weights aim anew at
    // the end of each block and glide towards their aim.
    static constexpr int64_t blockFrames = 64;

    // `channels` is at least 1; `sampleRate` sets how fast the mix follows
    // a change (the rate of the audio, in Hz).
    DownMix(int channels, double sampleRate);

    int channels() const { return channels_; }

    // Mixes the next `frames` frames into `out`. Sample `c` of frame `i` is
    // `samples[i * frameStride + c * channelStride]`: interleaved audio has
    // a frame stride of the channel count and a channel stride of 1, audio
    // held one channel after another a frame stride of 1 and a channel
    // stride of the frame count.
    void mix(const float* samples, int64_t frames, int64_t frameStride, int64_t channelStride, float* out);
    void mixInterleaved(const float* samples, int64_t frames, float* out) { mix(samples, frames, channels_, 1, out); }

    // One whole buffer, mixed by a mixer of its own.
    static void mixAll(const float* samples, int64_t frames, int channels, double sampleRate, int64_t frameStride,
                       int64_t channelStride, float* out);
    static void mixAllInterleaved(const float* samples, int64_t frames, int channels, double sampleRate, float* out) {
        mixAll(samples, frames, channels, sampleRate, channels, 1, out);
    }

private:
    // Takes the block just heard into what is known, and aims the weights.
    void learn();
    void aim();

    int channels_;
    // Per sample, the part of the way to the aim a weight goes; per block,
    // how fast a level rises and falls, and how fast the channels'
    // likeness follows.
    double glide_, rise_, fall_, follow_;
    // Per sample, how fast a channel's offset (its mean) is followed.
    double settle_;
    // The frame under way, each channel less its offset.
    std::vector<double> weights_, aims_, frame_, offsets_;
    std::vector<int> signs_;
    // Mean square of each channel, of late.
    std::vector<double> levels_;
    // Mean products of each pair of channels, of late (channels × channels),
    // and their sums over the block under way.
    std::vector<double> likeness_, block_;
    // Room for aiming, made once.
    std::vector<double> share_, withMix_;
    int64_t inBlock_ = 0;
    bool begun_ = false;
    bool heard_ = false;
};

}  // namespace platform
