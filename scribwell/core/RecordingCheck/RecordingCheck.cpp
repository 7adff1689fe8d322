/*
 * Records a stretch of the default microphone, and turns samples into text with a local engine.
 * capture blocks its caller while the stream's callback mixes each fragment to mono, appends it
 * and reports its peak. transcribe writes samples to a scratch WAV, because the engine reads a
 * file, and joins the segments it returns. The two share only the sample rate, so transcribe must
 * be given 16 kHz mono.
 */
#include "scribwell/core/RecordingCheck/RecordingCheck.h"

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseRecordStream.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/PrivateTemp.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/media/DownMix.h"
#include "scribwell/core/Resolver/EngineResolver.h"
#include "scribwell/core/Sessions/Uuid.h"
#include "scribwell/core/Setup/SetupPermissions.h"

namespace scribwell {
namespace fs = std::filesystem;

std::vector<float> RecordingCheck::capture(int seconds, const std::function<void(float)>& level, std::stop_token stop) {
    // An output's monitor would "hear" whatever plays, and no input at all
    // has nothing to open: either way there is no microphone to check.
    const auto facts = SetupPermissions::microphoneFacts();
    if (SetupPermissions::defaultMicrophone(facts) != SetupPermissions::State::granted) throw Failure::noMicrophone;
    // Locals are destroyed in reverse order, so the stream, declared last, goes before this mutex,
    // the samples and the mixer its callback refers to.
    std::mutex lock;
    std::vector<float> samples;
    auto connection = platform::PulseConnection::connect("Vesk recording check");
    platform::PulseRecordStream::Options options;
    options.device = facts.defaultInput->name;
    options.rate = sampleRate;
    // The microphone in its own channels, mixed here as a recording mixes
    // them: the server's mix cancels channels wired the other way round.
    if (auto sources = connection->sources())
        for (auto& s : *sources)
            if (s.name == options.device) options.channelsOf(s);
    // 16000 / 20 asks for fragments of 800 frames, or 50 ms, so the level moves about twenty times
    // a second.
    options.fragmentFrames = sampleRate / 20;
    options.name = "recording check";
    platform::DownMix mixer(static_cast<int>(options.channels), sampleRate);
    std::vector<float> mono;
    auto stream = platform::PulseRecordStream::open(connection, options, [&](const float* data, size_t frames) {
        mono.resize(frames);
        mixer.mixInterleaved(data, static_cast<int64_t>(frames), mono.data());
        float peak = 0;
        for (float v : mono) peak = std::max(peak, std::fabs(v));
        {
            std::lock_guard guard(lock);
            samples.insert(samples.end(), mono.begin(), mono.end());
        }
        // Called after the lock is released, and capped so a mix beyond full scale still reads as
        // 1.
        if (level) level(std::min(1.0f, peak));
    });
    // Wait the whole time unless cancelled; the stream is closed on every way out.
    std::mutex waitLock;
    std::condition_variable woken;
    // Taking waitLock keeps a stop from slipping between the predicate's check and the sleep,
    // where its notification would be lost. If the stop was requested already, this runs at once
    // on the current thread, so waitLock must not be held here.
    std::stop_callback onStop(stop, [&] {
        std::lock_guard guard(waitLock);
        woken.notify_all();
    });
    {
        std::unique_lock guard(waitLock);
        woken.wait_for(guard, std::chrono::seconds(seconds), [&] { return stop.stop_requested(); });
    }
    stream->close();
    // A stop that arrives just after the full time also ends here, and the samples are dropped.
    if (stop.stop_requested()) throw platform::CancelledError();
    std::lock_guard guard(lock);
    return samples;
}

std::string RecordingCheck::transcribe(const std::vector<float>& samples, const std::string& engineName) {
    const auto scratch = platform::PrivateTemp::directory() / ("scribwell-check-" + newUuidText() + ".wav");
    // Set up before the file is made, so a half-written file is removed too. The error_code form
    // keeps a failed removal from throwing out of the destructor.
    struct Removal {
        fs::path file;
        ~Removal() {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
    } removal{scratch};

    {
        auto writer = platform::AudioFileWriter::create(scratch, platform::AudioFileWriter::Format::wav16, sampleRate, 1);
        writer->write(samples.data(), static_cast<int64_t>(samples.size()));
        writer->close();
    }
    auto engine = EngineResolver::localEngine(engineName);
    engine->prepare();
    auto segments = engine->transcribe(scratch);
    engine->release();

    std::string text;
    for (size_t i = 0; i < segments.size(); ++i) text += (i ? " " : "") + segments[i].text;
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    // For text of nothing but whitespace both ends meet at text.size(), and substr gives an empty
    // string there rather than throwing.
    return text.substr(begin, end - begin);
}

}  // namespace scribwell
