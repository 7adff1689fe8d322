#pragma once
// Records a microphone directly, on a connection of its own, into an
// in-memory tape while the recorder's capture stream is being brought up or
// rebuilt. Only wired microphones are bridged: opening a second stream on a
// Bluetooth headset would switch its profile in the middle of a call.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/media/DownMix.h"
#include "scribwell/core/Capture/AudioDevices.h"
#include "scribwell/core/Capture/CaptureQueue.h"

namespace platform {
class PulseConnection;
class PulseRecordStream;
}  // namespace platform

namespace scribwell {

class MicBridge {
public:
    using Input = AudioInput;

    class Tape {
    public:
        struct Recording {
            std::vector<float> samples;
            double rate = 0;
        };
        Tape(double rate, std::function<bool()> isSilenced);
        double rate() const { return rate_; }
        // Newest samples kept: 120 seconds.
        size_t capacity() const { return capacity_; }
        // Mixes a delivered block's channels (interleaved float, see
        // DownMix) and appends it.
        void append(const float* samples, size_t frames, uint32_t channels);
        // Ends the tape and takes everything out of it, oldest first.
        Recording finish();
        size_t count() const;

    private:
        double rate_;
        size_t capacity_;
        std::function<bool()> isSilenced_;
        mutable std::mutex mutex_;
        std::vector<float> ring_;  // grows up to capacity, then wraps
        size_t head_ = 0;          // oldest sample once wrapped
        size_t count_ = 0;
        bool ended_ = false;
        std::vector<float> block_;
        // One for the whole tape, made for the channels of its first block.
        std::optional<platform::DownMix> mixer_;
    };

    // Reads the device's rate; nothing when it can't be read or is not positive.
    static std::unique_ptr<MicBridge> make(const Input& input, std::function<bool()> isSilenced);
    MicBridge(const Input& input, double rate, std::function<bool()> isSilenced);
    ~MicBridge();
    MicBridge(const MicBridge&) = delete;
    MicBridge& operator=(const MicBridge&) = delete;

    // Starts recording, asynchronously; returns at once.
    void open();
    // Stops recording, asynchronously; returns at once.
    void close();

    const Input& input() const { return input_; }
    Tape& tape() { return *tape_; }

    // Wired inputs only; the preferred device, else the built-in microphone,
    // else the first wired one.
    static std::optional<Input> choose(const std::vector<Input>& inputs, std::optional<AudioDeviceID> preferred);
    static bool isWired(uint32_t transport);

private:
    Input input_;
    std::shared_ptr<Tape> tape_;
    std::shared_ptr<platform::PulseConnection> connection_;
    std::unique_ptr<platform::PulseRecordStream> stream_;
    // Last: opening and closing run here, one after the other.
    std::unique_ptr<CaptureQueue> control_;
};

}  // namespace scribwell
