// The capture layer's recorders behind the session's recorder interfaces.
#include "scribwell/core/Capture/MicRecorder.h"
#include "scribwell/core/Capture/SystemAudioRecorder.h"
#include "scribwell/core/Recording/TrackRecorders.h"

namespace scribwell {
namespace {

// Fits a MicRecorder to the session's microphone interface. It keeps no state of its own: each
// call goes straight to the recorder, and the methods below differ from plain forwarding only
// where a value has to be picked out or converted.
class CaptureMic final : public MicTrackRecorder {
public:
    // The failure handler comes before the folder callback here, while CaptureSystem takes them
    // the other way round; keep each order in step with its interface.
    void start(const std::filesystem::path& url, std::vector<std::string> callApps, FailureHandler onFailure,
               FolderReady folderReady) override {
        recorder_.start(url, std::move(callApps), std::move(onFailure), std::move(folderReady));
    }
    void follow(std::vector<std::string> callApps) override { recorder_.follow(std::move(callApps)); }
    void checkRoute() override { recorder_.checkRoute(); }
    TrackClosed stop(Time end) override { return recorder_.stop(end); }
    void endAt(Time end) override { recorder_.endAt(end); }
    nlohmann::json captureMeta() override { return recorder_.capture().meta(); }
    // Turns each restart the recorder lists into JSON, in the recorder's order, with times written
    // by the caller's formatter. No restarts give an empty list.
    std::vector<nlohmann::json> restartsMeta(const IsoFormat& iso) override {
        std::vector<nlohmann::json> out;
        for (const auto& restart : recorder_.restarts()) out.push_back(restart.meta(iso));
        return out;
    }
    std::optional<Time> firstBufferAt() override {
        return recorder_.firstBufferAt();
    }
    void watchStart(std::function<void()> moved) override { recorder_.watchStart(std::move(moved)); }
    void watchCapture(std::function<void()> capturing) override { recorder_.watchCapture(std::move(capturing)); }
    std::optional<Time> lastSoundAt() override {
        // The lambda returns the field by value, so no reference to the recorder's inner state
        // gets out of withState.
        return recorder_.withState([](MicRecorder::LockedState& s) { return s.lastSoundAt; });
    }
    bool levelMeasurable() override {
        return recorder_.withState([](MicRecorder::LockedState& s) { return s.levelMeasurable; });
    }
    std::optional<int64_t> trackFrames() override { return recorder_.trackFrames(); }
    std::optional<int64_t> keptFrames() override { return recorder_.keptFrames(); }
    void setMuted(bool muted) override { recorder_.setMuted(muted); }
    void installDictationSink(LiveAudioBufferRelay::Sink sink, bool excludeFromTrack) override {
        recorder_.installDictationSink(std::move(sink), excludeFromTrack);
    }
    // Hands out the recorder's relay by reference, so the caller works with the same relay and not
    // a copy.
    LiveAudioBufferRelay& liveAudio() override { return recorder_.liveAudio(); }

private:
    // Held by value, so the recorder lives exactly as long as the adapter.
    MicRecorder recorder_;
};

// The counterpart for system audio. What to capture is described by a TrackScope instead of a list
// of call apps, and it can be changed through refresh and read back through scope. Dictation,
// route checks and restart records have no place in this adapter.
class CaptureSystem final : public SystemTrackRecorder {
public:
    void start(const std::filesystem::path& url, const TrackScope& scope, FolderReady folderReady, FailureHandler onFailure) override {
        recorder_.start(url, scope, std::move(folderReady), std::move(onFailure));
    }
    // Passes a new scope to the same recorder object, so the adapter needn't be replaced when the
    // scope changes.
    void refresh(const TrackScope& scope) override { recorder_.refresh(scope); }
    TrackClosed stop(Time end) override { return recorder_.stop(end); }
    void endAt(Time end) override { recorder_.endAt(end); }
    TrackScope scope() override { return recorder_.scope(); }
    std::optional<Time> firstBufferAt() override {
        return recorder_.firstBufferAt();
    }
    void watchStart(std::function<void()> moved) override { recorder_.watchStart(std::move(moved)); }
    std::optional<Time> lastSoundAt() override {
        // Reads through withState as the microphone adapter does, but with this recorder's own
        // LockedState type, which is why the two adapters can't share the lambda.
        return recorder_.withState([](SystemAudioRecorder::LockedState& s) { return s.lastSoundAt; });
    }
    bool levelMeasurable() override {
        return recorder_.withState([](SystemAudioRecorder::LockedState& s) { return s.levelMeasurable; });
    }
    std::optional<int64_t> trackFrames() override { return recorder_.trackFrames(); }
    std::optional<int64_t> keptFrames() override { return recorder_.keptFrames(); }
    void setMuted(bool muted) override { recorder_.setMuted(muted); }
    LiveAudioBufferRelay& liveAudio() override { return recorder_.liveAudio(); }

private:
    SystemAudioRecorder recorder_;
};

}  // namespace

// The adapter classes sit in an unnamed namespace, so other code gets them only through these two
// functions and sees just the interfaces. Each call makes a new recorder that the caller owns;
// nothing is started until start is called on it.
std::unique_ptr<MicTrackRecorder> makeDefaultMicRecorder() { return std::make_unique<CaptureMic>(); }
std::unique_ptr<SystemTrackRecorder> makeDefaultSystemRecorder() { return std::make_unique<CaptureSystem>(); }

}  // namespace scribwell
