/*
 * Records one wired microphone into a bounded mono tape through a separate PulseAudio connection.
 * open() and close() only post work to the control queue, which alone touches the stream and
 * connection. The stream's callback feeds the tape, whose mutex guards it against finish() and
 * count() on other threads. Once finish() has taken the samples, the tape accepts no more.
 */
#include "scribwell/core/Capture/MicBridge.h"

#include <algorithm>

#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseRecordStream.h"
#include "scribwell/core/Capture/CaptureLog.h"

namespace scribwell {

// Capacity is in mono samples: at 48000 Hz it is 48000 * 120 = 5,760,000.
MicBridge::Tape::Tape(double rate, std::function<bool()> isSilenced)
    : rate_(rate), capacity_(static_cast<size_t>(rate * 120.0)), isSilenced_(std::move(isSilenced)) {}

void MicBridge::Tape::append(const float* samples, size_t frames, uint32_t channelCount) {
    if (!samples) return;
    uint32_t channels = std::max<uint32_t>(channelCount, 1);
    // The silence test takes the recorder's lock: ask before taking ours.
    bool silenced = isSilenced_ && isSilenced_();
    std::lock_guard lock(mutex_);
    if (ended_ || capacity_ == 0) return;
    block_.resize(frames);
    // A mixer is built for a fixed channel count, so a block with a different count gets a new
    // one.
    if (!mixer_ || mixer_->channels() != static_cast<int>(channels)) mixer_.emplace(static_cast<int>(channels), rate_);
    // Mixed even while silenced, so the mix goes on smoothly after.
    mixer_->mixInterleaved(samples, static_cast<int64_t>(frames), block_.data());
    if (silenced) std::fill(block_.begin(), block_.end(), 0.0f);
    for (float s : block_) {
        if (ring_.size() < capacity_) {
            ring_.push_back(s);
            ++count_;
        } else {
            // When full, the oldest sample is overwritten. With a capacity of 4, samples 1 to 6
            // leave 5 6 3 4 and head_ at 2.
            ring_[head_] = s;
            head_ = (head_ + 1) % capacity_;
        }
    }
}

MicBridge::Tape::Recording MicBridge::Tape::finish() {
    std::lock_guard lock(mutex_);
    // Blocks may still arrive until the stream is closed; this flag makes append() drop them.
    ended_ = true;
    Recording recording;
    recording.rate = rate_;
    recording.samples.reserve(ring_.size());
    // From head_ to the end come the oldest samples, then the wrapped part: 5 6 3 4 with head_ at
    // 2 gives 3 4 5 6. Before any wrap head_ is 0 and the second insert adds nothing.
    recording.samples.insert(recording.samples.end(), ring_.begin() + static_cast<long>(head_), ring_.end());
    recording.samples.insert(recording.samples.end(), ring_.begin(), ring_.begin() + static_cast<long>(head_));
    ring_.clear();
    ring_.shrink_to_fit();
    head_ = 0;
    count_ = 0;
    return recording;
}

size_t MicBridge::Tape::count() const {
    std::lock_guard lock(mutex_);
    return ring_.size();
}

std::unique_ptr<MicBridge> MicBridge::make(const Input& input, std::function<bool()> isSilenced) {
    auto connection = platform::PulseConnection::shared();
    if (!connection) return nullptr;
    auto sources = connection->sources();
    if (!sources) return nullptr;
    // The input's id is matched against the source index. The source's own rate becomes the tape's
    // rate, so zero is refused.
    for (auto& s : *sources)
        if (s.index == input.id && s.rate > 0) return std::make_unique<MicBridge>(input, static_cast<double>(s.rate), std::move(isSilenced));
    return nullptr;
}

MicBridge::MicBridge(const Input& input, double rate, std::function<bool()> isSilenced)
    : input_(input), tape_(std::make_shared<Tape>(rate, std::move(isSilenced))), control_(std::make_unique<CaptureQueue>("veskapp.scribwell.mic-bridge")) {}

MicBridge::~MicBridge() {
    // Must come before the reset, since close() posts to the queue and does nothing once it is
    // gone.
    close();
    control_.reset();
}

void MicBridge::open() {
    control_->async([this] {
        if (stream_) return;
        // The stream's callback shares ownership of the tape instead of reaching it through the
        // bridge.
        auto tape = tape_;
        try {
            connection_ = platform::PulseConnection::connect("scribwell mic bridge");
            auto name = AudioDevices::sourceName(input_.id);
            // Thrown to reach the handler below, so a vanished device is logged and cleaned up
            // like a refused stream.
            if (!name) throw platform::PulseError(5 /* no such entity */, "the device is gone");
            platform::PulseRecordStream::Options options;
            if (auto sources = connection_->sources())
                for (auto& s : *sources)
                    if (s.index == input_.id) options.channelsOf(s);
            const uint32_t channels = options.channels;
            options.device = *name;
            // The stream is asked for the tape's rate, so the samples match the rate that finish()
            // reports.
            options.rate = static_cast<uint32_t>(tape->rate());
            options.fragmentFrames = 1024;
            options.name = "scribwell mic bridge";
            stream_ = platform::PulseRecordStream::open(connection_, options, [tape, channels](const float* samples, size_t frames) {
                tape->append(samples, frames, channels);
            });
        } catch (const platform::PulseError& e) {
            captureLog("mic bridge: " + input_.name.value_or("?") + " refused (status " + std::to_string(e.code()) + ")");
            // With stream_ still empty, a later open() can try again from the start.
            connection_.reset();
        }
    });
}

void MicBridge::close() {
    if (!control_) return;
    control_->async([this] {
        if (!stream_) return;
        // The stream is closed and released before the bridge lets go of the connection it runs
        // on.
        stream_->close();
        stream_.reset();
        connection_.reset();
    });
}

// Only an exact match counts, so an unknown transport is treated as not wired.
bool MicBridge::isWired(uint32_t transport) {
    static const uint32_t wired[] = {fourCC("bltn"), fourCC("usb "), fourCC("1394"), fourCC("pci "), fourCC("thun"), fourCC("hdmi"), fourCC("dprt")};
    return std::find(std::begin(wired), std::end(wired), transport) != std::end(wired);
}

std::optional<MicBridge::Input> MicBridge::choose(const std::vector<Input>& inputs, std::optional<AudioDeviceID> preferred) {
    std::vector<Input> kept;
    for (auto& i : inputs)
        if (isWired(i.transport)) kept.push_back(i);
    // A preferred device that isn't wired was already filtered out, so the choice falls through to
    // the built-in microphone, then to the first wired input in the caller's order.
    if (preferred)
        for (auto& i : kept)
            if (i.id == *preferred) return i;
    for (auto& i : kept)
        if (i.transport == fourCC("bltn")) return i;
    if (!kept.empty()) return kept.front();
    return std::nullopt;
}

}  // namespace scribwell
