#pragma once
// Session folders, configuration and engines for the pipeline's tests: a
// temporary home with its own "config.json", tracks written as real audio
// files, and engines whose answers each test scripts.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Engines/TranscriptionEngine.h"
#include "tests/support/TempDir.h"

namespace pipelinetest {

// Interleaved frames of `channels` channels; a tone of `amplitude` per
// channel (0 for silence) lasting `seconds`.
std::filesystem::path writeTone(const std::filesystem::path& path, double seconds, std::vector<float> amplitudes,
                                int rate = 16000);
// A tone on channel 0 only for [from, to) seconds, silence elsewhere.
std::filesystem::path writeBurst(const std::filesystem::path& path, double seconds, double from, double to,
                                 int rate = 16000);

// A temporary home (bound for the test's task) with a recordings root.
class TestHome {
public:
    explicit TestHome(nlohmann::json config = nlohmann::json::object());
    void writeConfig(const nlohmann::json& config) const;
    void writeRawConfig(const std::string& text) const;
    std::filesystem::path root() const { return dir_.path() / "Recordings"; }
    // A session folder with its record "meta.json" (`meta`, with the keys
    // every record has where it lacks them: testsupport::meetingRecord) and,
    // for each given track, a tone.
    std::filesystem::path session(const std::string& name, const nlohmann::json& meta,
                                  const std::vector<std::pair<std::string, double>>& tones = {}) const;

private:
    testsupport::TempDir dir_;
    scribwell::Home::Scope scope_;
};

nlohmann::json readJson(const std::filesystem::path& path);
std::vector<std::string> logLines(const std::filesystem::path& session);
bool logHas(const std::filesystem::path& session, const std::string& text);

// Whether `done` comes true within a generous time (a queue on a busy machine).
bool comesTrue(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));
// The frames an archive holds, or -1 when it can't be read.
int64_t archivedFrames(const std::filesystem::path& archive);

// An engine whose answers are scripted per call.
class ScriptedEngine : public scribwell::TranscriptionEngine {
public:
    using Script = std::function<std::vector<scribwell::TranscriptSegment>(const std::filesystem::path& audio, int call)>;
    ScriptedEngine(std::string name, scribwell::TranscriptionInput input, Script script);

    const std::string& name() const override { return name_; }
    const std::string& model() const override { return model_; }
    scribwell::TranscriptionInput input() const override { return input_; }
    void prepare(std::stop_token) override;
    std::vector<scribwell::TranscriptSegment> transcribe(const std::filesystem::path& audio, std::stop_token) override;
    void release() override { ++releases; }

    std::function<void()> onPrepare;
    std::atomic<int> calls{0};
    std::atomic<int> prepares{0};
    std::atomic<int> releases{0};
    std::vector<std::filesystem::path> files() const;

private:
    std::string name_;
    std::string model_ = "scripted-1";
    scribwell::TranscriptionInput input_;
    Script script_;
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> files_;
};

// A line of speech on a track.
scribwell::TranscriptSegment line(double start, double end, std::string text,
                                  std::optional<std::string> speaker = std::nullopt);

}  // namespace pipelinetest
