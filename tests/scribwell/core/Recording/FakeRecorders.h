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
    bool started = false, stopped = false;
    double unkeptSeconds = 0;
    // What `stop` hands back: when set, a track that a test closes itself;
    // otherwise one closed at once, with `unkeptSeconds` not kept.
    std::optional<scribwell::TrackClosed> closed;
    scribwell::TrackClosed stop() {
        stopped = true;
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

    void start(const std::filesystem::path&, std::vector<std::string> callApps, FailureHandler f) override {
        state.started = true;
        onFailure = std::move(f);
    }
    void follow(std::vector<std::string> callApps) override { followed.push_back(std::move(callApps)); }
    void checkRoute() override { ++routeChecks; }
    std::function<void()> onStop;
    scribwell::TrackClosed stop() override {
        if (onStop) onStop();
        return state.stop();
    }
    nlohmann::json captureMeta() override { return {{"input_device", "fake"}}; }
    std::vector<nlohmann::json> restartsMeta(const IsoFormat&) override { return restarts; }
    std::optional<Time> firstBufferAt() override { return state.firstBufferAt; }
    std::optional<Time> lastSoundAt() override { return state.lastSoundAt; }
    bool levelMeasurable() override { return state.levelMeasurable; }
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
    scribwell::LiveAudioBufferRelay relay;

    void start(const std::filesystem::path&, const scribwell::TrackScope& scope) override {
        if (failStart) throw std::runtime_error("no tap");
        startedWith = scope;
        current = scope;
        state.started = true;
    }
    void refresh(const scribwell::TrackScope& scope) override {
        refreshes.push_back(scope);
        current = scope;
    }
    std::function<void()> onStop;
    scribwell::TrackClosed stop() override {
        if (onStop) onStop();
        return state.stop();
    }
    scribwell::TrackScope scope() override { return current; }
    std::optional<Time> firstBufferAt() override { return state.firstBufferAt; }
    std::optional<Time> lastSoundAt() override { return state.lastSoundAt; }
    bool levelMeasurable() override { return state.levelMeasurable; }
    void setMuted(bool m) override { state.muted = m; }
    scribwell::LiveAudioBufferRelay& liveAudio() override { return relay; }
};

}  // namespace recordingtest
