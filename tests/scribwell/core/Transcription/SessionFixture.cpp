/*
 * Builds the temporary surroundings in which the pipeline tests run and reads back what was left
 * there. A TestHome puts a config file and session folders, with their records and synthetic
 * tones, under one temporary directory and holds a scope that names it as home. The reading
 * helpers parse a record, search the log without its times or poll for a condition. ScriptedEngine
 * takes the place of a transcription engine: it counts calls, notes the audio it was given under a
 * lock and leaves the answer to a script.
 */
#include "SessionFixture.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/media/AudioFile.h"
#include "platform/media/AudioFileWriter.h"
#include "tests/support/MeetingRecord.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pipelinetest {

namespace {

// An extension other than these two, or none, falls through to WAV.
platform::AudioFileWriter::Format formatOf(const fs::path& path) {
    const auto ext = path.extension().string();
    if (ext == ".caf") return platform::AudioFileWriter::Format::caf16;
    if (ext == ".m4a") return platform::AudioFileWriter::Format::aac;
    return platform::AudioFileWriter::Format::wav16;
}

void writeFrames(const fs::path& path, int rate, int channels, const std::vector<float>& interleaved) {
    fs::create_directories(path.parent_path());
    auto writer = platform::AudioFileWriter::create(path, formatOf(path), rate, channels);
    // The writer counts frames, not samples: 96 stereo samples are 48 frames. Empty data still
    // yields a closed file without audio.
    if (!interleaved.empty()) writer->write(interleaved.data(), static_cast<int64_t>(interleaved.size() / channels));
    writer->close();
}

}  // namespace

// The number of amplitudes sets the number of channels. Each channel has its own pitch, 220 Hz for
// the first and 330 Hz for the second, so mixed-up channels can be told apart.
fs::path writeTone(const fs::path& path, double seconds, std::vector<float> amplitudes, int rate) {
    const int channels = static_cast<int>(amplitudes.size());
    const auto frames = static_cast<int64_t>(seconds * rate);
    std::vector<float> data(static_cast<size_t>(frames * channels));
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            data[static_cast<size_t>(f * channels + c)] =
                amplitudes[static_cast<size_t>(c)] * static_cast<float>(std::sin(2 * M_PI * (220.0 + 110 * c) * f / rate));
    writeFrames(path, rate, channels, data);
    return path;
}

// Mono silence with a tone from one time up to another. An end past the length is cut to the last
// frame; from must not be negative, as it becomes an index.
fs::path writeBurst(const fs::path& path, double seconds, double from, double to, int rate) {
    const auto frames = static_cast<int64_t>(seconds * rate);
    std::vector<float> data(static_cast<size_t>(frames));
    for (int64_t f = static_cast<int64_t>(from * rate); f < std::min<int64_t>(frames, static_cast<int64_t>(to * rate)); ++f)
        data[static_cast<size_t>(f)] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 330.0 * f / rate));
    writeFrames(path, rate, 1, data);
    return path;
}

TestHome::TestHome(json config)
    : scope_(scribwell::Home{dir_.path(), scribwell::Home::Environment{{"HOME", dir_.path().string()}}, false, {}}) {
    fs::create_directories(root());
    writeConfig(config);
}

void TestHome::writeConfig(const json& config) const { writeRawConfig(config.dump(2)); }

// Takes text, not JSON, so a test can store a config that doesn't parse.
void TestHome::writeRawConfig(const std::string& text) const {
    const auto dir = dir_.path() / ".config" / "vesk-scribwell";
    fs::create_directories(dir);
    std::ofstream(dir / "config.json") << text;
}

fs::path TestHome::session(const std::string& name, const json& meta,
                       const std::vector<std::pair<std::string, double>>& tones) const {
    const auto dir = root() / name;
    fs::create_directories(dir);
    std::ofstream(dir / "meta.json") << testsupport::meetingRecord(meta).dump(2);
    // Each tone is mono and lasts 3 seconds; a file named in meta but not here is not created.
    for (const auto& [file, amplitude] : tones) writeTone(dir / file, 3, {static_cast<float>(amplitude)});
    return dir;
}

json readJson(const fs::path& path) {
    std::ifstream in(path);
    // Exceptions are off, so a missing or malformed file gives a discarded value, not a throw.
    return json::parse(in, nullptr, false);
}

std::vector<std::string> logLines(const fs::path& session) {
    std::vector<std::string> lines;
    std::ifstream in(session / "transcribe.log");
    std::string l;
    while (std::getline(in, l)) {
        // "<time> <text>"
        auto space = l.find(' ');
        // "10:00 giving up" becomes "giving up"; a line without a space is kept whole.
        lines.push_back(space == std::string::npos ? l : l.substr(space + 1));
    }
    return lines;
}

bool logHas(const fs::path& session, const std::string& text) {
    for (const auto& l : logLines(session))
        if (l.find(text) != std::string::npos) return true;
    return false;
}

bool comesTrue(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The condition is tried before the clock, so it gets at least one chance even with a limit of
    // zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int64_t archivedFrames(const fs::path& archive) {
    try {
        return platform::AudioFile::open(archive)->frames();
    } catch (const std::exception&) {
        // Tells an archive that can't be opened from one with 0 frames.
        return -1;
    }
}

ScriptedEngine::ScriptedEngine(std::string name, scribwell::TranscriptionInput input, Script script)
    : name_(std::move(name)), input_(input), script_(std::move(script)) {}

void ScriptedEngine::prepare(std::stop_token) {
    ++prepares;
    if (onPrepare) onPrepare();
}

std::vector<scribwell::TranscriptSegment> ScriptedEngine::transcribe(const fs::path& audio, std::stop_token) {
    // Gives the script a number counted from 0, so it can fail the first call and answer the
    // second.
    const int call = calls++;
    {
        std::lock_guard lock(mutex_);
        files_.push_back(audio);
    }
    // Runs after the lock is released, so a slow script doesn't hold up files() or other calls.
    return script_(audio, call);
}

std::vector<fs::path> ScriptedEngine::files() const {
    std::lock_guard lock(mutex_);
    return files_;
}

scribwell::TranscriptSegment line(double start, double end, std::string text, std::optional<std::string> speaker) {
    return {start, end, std::move(text), std::move(speaker)};
}

}  // namespace pipelinetest
