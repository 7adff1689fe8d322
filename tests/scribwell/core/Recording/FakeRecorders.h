#pragma once
// Recorders that capture nothing: the test sets what they report.
#include <functional>
#include <stdexcept>

#include "scribwell/core/Recording/TrackRecorders.h"

namespace recordingtest {

struct FakeState {
    using Time = std::chrono::system_clock::time_point;
    std::optional<Time> firstBufferAt, lastSoundAt;
    bool levelMeasurable = true;
    bool muted = false;
    // What the track's writer says the track holds (nothing: no track).
    std::optional<int64_t> trackFrames;
    // What it says it keeps, in the track or held for it (unset: the same).
    std::optional<int64_t> keptFrames;
    bool started = false, stopped = false;
    // The stop's moment the session gave, told ahead and at the stop.
    std::optional<Time> endingAt, stoppedAt;
    // What the session's start gave: the wait for the track's folder.
    scribwell::FolderReady folderReady;
    double unkeptSeconds = 0;
    // What `stop` hands back: when set, a track that a test closes itself;
    // otherwise one closed at once, with `unkeptSeconds` not kept.
    std::optional<scribwell::TrackClosed> closed;
    // Told when the start is set or moves, as the session asked.
    std::function<void()> startMoved;
    // Told once the first audio is in (a microphone's), as the session asked.
    std::function<void()> capturing;
    // The recorder hands its first audio on, its start not placed yet.
    void captures() {
        if (capturing) capturing();
    }
    // The track's first frame was captured at `at` (as far as is known),
    // and the recorder says so.
    void begins(Time at) {
        firstBufferAt = at;
        if (startMoved) startMoved();
    }
    scribwell::TrackClosed stop(Time end) {
        stopped = true;
        stoppedAt = end;
        if (closed) return *closed;
        return scribwell::TrackWriter::finished({static_cast<int64_t>(unkeptSeconds * 48000), unkeptSeconds});
    }
};

class FakeMic : public scribwell::MicTrackRecorder {
public:
    FakeState state;
    std::vector<std::vector<std::string>> followed;
    int routeChecks = 0;
    FailureHandler onFailure;
    std::vector<nlohmann::json> restarts;
    scribwell::LiveAudioBufferRelay relay;

    void start(const std::filesystem::path&, std::vector<std::string> callApps, FailureHandler f, scribwell::FolderReady ready) override {
        state.started = true;
        state.folderReady = std::move(ready);
        onFailure = std::move(f);
    }
    void follow(std::vector<std::string> callApps) override { followed.push_back(std::move(callApps)); }
    void checkRoute() override { ++routeChecks; }
    std::function<void()> onStop;
    scribwell::TrackClosed stop(Time end) override {
        if (onStop) onStop();
        return state.stop(end);
    }
    void endAt(Time end) override { state.endingAt = end; }
    nlohmann::json captureMeta() override { return {{"input_device", "fake"}}; }
    std::vector<nlohmann::json> restartsMeta(const IsoFormat&) override { return restarts; }
    std::optional<Time> firstBufferAt() override { return state.firstBufferAt; }
    void watchStart(std::function<void()> moved) override { state.startMoved = std::move(moved); }
    void watchCapture(std::function<void()> capturing) override { state.capturing = std::move(capturing); }
    std::optional<Time> lastSoundAt() override { return state.lastSoundAt; }
    bool levelMeasurable() override { return state.levelMeasurable; }
    std::optional<int64_t> trackFrames() override { return state.trackFrames; }
    std::optional<int64_t> keptFrames() override { return state.keptFrames ? state.keptFrames : state.trackFrames; }
    void setMuted(bool m) override { state.muted = m; }
    scribwell::LiveAudioBufferRelay& liveAudio() override { return relay; }
};

class FakeSystem : public scribwell::SystemTrackRecorder {
public:
    FakeState state;
    scribwell::TrackScope current = scribwell::TrackScope::everything();
    std::optional<scribwell::TrackScope> startedWith;
    std::vector<scribwell::TrackScope> refreshes;
    bool failStart = false;
    FailureHandler onFailure;
    scribwell::LiveAudioBufferRelay relay;

    void start(const std::filesystem::path&, const scribwell::TrackScope& scope, scribwell::FolderReady ready, FailureHandler f) override {
        if (failStart) throw std::runtime_error("no tap");
        startedWith = scope;
        current = scope;
        state.started = true;
        state.folderReady = std::move(ready);
        onFailure = std::move(f);
    }
    void refresh(const scribwell::TrackScope& scope) override {
        refreshes.push_back(scope);
        current = scope;
    }
    std::function<void()> onStop;
    scribwell::TrackClosed stop(Time end) override {
        if (onStop) onStop();
        return state.stop(end);
    }
    void endAt(Time end) override { state.endingAt = end; }
    scribwell::TrackScope scope() override { return current; }
    std::optional<Time> firstBufferAt() override { return state.firstBufferAt; }
    void watchStart(std::function<void()> moved) override { state.startMoved = std::move(moved); }
    std::optional<Time> lastSoundAt() override { return state.lastSoundAt; }
    bool levelMeasurable() override { return state.levelMeasurable; }
    std::optional<int64_t> trackFrames() override { return state.trackFrames; }
    std::optional<int64_t> keptFrames() override { return state.keptFrames ? state.keptFrames : state.trackFrames; }
    void setMuted(bool m) override { state.muted = m; }
    scribwell::LiveAudioBufferRelay& liveAudio() override { return relay; }
};

}  // namespace recordingtest
