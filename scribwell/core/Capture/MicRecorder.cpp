#include "scribwell/core/Capture/MicRecorder.h"

#include "platform/dispatch/ErrorText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseRecordStream.h"
#include "platform/mainloop/MainQueue.h"
#include "platform/media/DownMix.h"
#include "scribwell/core/Capture/AudioFormats.h"
#include "scribwell/core/Capture/AudioLevel.h"
#include "scribwell/core/Capture/CaptureLog.h"
#include "scribwell/core/Capture/DeliveryClock.h"
#include "scribwell/core/Capture/EchoCancelModule.h"
#include "scribwell/core/Capture/EchoLoop.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/UserNotice.h"

namespace scribwell {

namespace {

const char* flagText(bool value) { return value ? "true" : "false"; }

// Tells the start's failure on the main queue, once.
void tellFailure(const MicRecorder::FailureHandler& onFailure, const std::shared_ptr<std::atomic<bool>>& told, std::exception_ptr error) {
    if (!onFailure || told->exchange(true)) return;
    platform::MainQueue::post([onFailure, error] { onFailure(error); });
}

std::string sampleFormatName(SampleType type) {
    switch (type) {
        case SampleType::float32: return "float32";
        case SampleType::float64: return "float64";
        case SampleType::int16: return "int16";
        case SampleType::int32: return "int32";
    }
    return "unknown";
}

}  // namespace

// One capture stream: what an attach builds and a restart replaces.
struct MicRecorder::Engine {
    uint64_t generation = 0;
    std::shared_ptr<platform::PulseConnection> connection;
    std::unique_ptr<platform::PulseRecordStream> stream;
    bool voiceProcessing = false;
    bool voiceTap = false;
    AudioFormat monoFormat;
    std::string inputDescription;
    // The channels the stream delivers, and what makes them one.
    uint32_t channels = 1;
    std::optional<platform::DownMix> mixer;
    // Touched only by the stream's thread once the stream runs.
    std::unique_ptr<PcmBuffer> scratch;
    std::optional<DeliveryClock> deliveries;
    int64_t livenessFrames = 0;
    float livenessPeak = 0;
    bool livenessSettled = false;
    int64_t livenessThreshold = 0;

    bool running() const { return stream && stream->isRunning(); }
};

MicRecorder::RecorderError::RecorderError(Kind kind, const std::string& detail)
    : std::runtime_error(kind == Kind::engineStartFailed    ? "mic engine start failed: " + detail
                         : kind == Kind::fileCreationFailed ? "mic file creation failed: " + detail
                                                            : "can't downmix mic format " + detail),
      kind_(kind) {}

nlohmann::json MicRecorder::Capture::meta() const {
    nlohmann::json m = nlohmann::json::object();
    m["requested_voice_processing"] = requestedVoiceProcessing;
    m["initial_voice_processing"] = initialVoiceProcessing;
    m["final_voice_processing"] = finalVoiceProcessing;
    m["fell_back_to_raw"] = requestedVoiceProcessing && !(initialVoiceProcessing && finalVoiceProcessing);
    if (inputDevice) m["input_device"] = *inputDevice;
    if (outputDevice) m["output_device"] = *outputDevice;
    if (sampleRate) m["sample_rate_hz"] = static_cast<int64_t>(std::llround(*sampleRate));
    if (channels) m["channels"] = *channels;
    if (sampleFormat) m["sample_format"] = *sampleFormat;
    if (bridgedFrom) m["bridged_from"] = *bridgedFrom;
    if (bridgedMs) m["bridged_ms"] = *bridgedMs;
    if (voiceFellSilentAtStart) m["voice_fell_silent_at_start"] = true;
    return m;
}

MicRecorder::MicRecorder(Options options)
    : options_(std::move(options)),
      echoCanceller_(std::make_unique<EchoCancelModule>()),
      alive_(std::make_shared<bool>(true)),
      captureQueue_(std::make_unique<CaptureQueue>("veskapp.scribwell.mic-capture")) {}

MicRecorder::~MicRecorder() {
    stop();
    alive_.reset();
    captureQueue_.reset();
}

bool MicRecorder::voiceProcessingSetting() const {
    if (options_.voiceProcessingSetting) return options_.voiceProcessingSetting();
    // Read afresh at every start and restart, so a change applies to the next one.
    return Config::flag(Config::Key::micVoiceProcessing, Config::load());
}

void MicRecorder::start(const std::filesystem::path& url, std::vector<std::string> callApps, FailureHandler onFailure,
                        FolderReady folderReady) {
    captureQueue_->async([this, url, callApps = std::move(callApps), onFailure = std::move(onFailure),
                          folderReady = std::move(folderReady)] {
        if (isRecording_) return;
        url_ = url;
        trackPlace_ = std::make_shared<TrackPlace>();
        folderReady_ = folderReady;
        onFailure_ = onFailure;
        failureTold_ = std::make_shared<std::atomic<bool>>(false);
        followedCallApps_ = callApps;
        requestedVoiceProcessing_ = voiceProcessingSetting();
        std::exception_ptr failure;
        if (options_.bringUpStandIn) {
            try {
                options_.bringUpStandIn(requestedVoiceProcessing_);
                return;
            } catch (...) {
                failure = std::current_exception();
            }
        } else {
            openBridge();
            try {
                attachWithFallbacks(requestedVoiceProcessing_, false);
                captureStarted();
                return;
            } catch (const NoMicrophone& none) {
                try {
                    startSilent(none);
                    return;
                } catch (...) {
                    failure = std::current_exception();
                }
            } catch (...) {
                failure = std::current_exception();
            }
        }
        auto bridge = withState([](LockedState& s) { return std::move(s.bridge); });
        if (bridge) bridge->close();
        tellFailure(onFailure, failureTold_, failure);
    });
}

std::shared_ptr<TrackWriter> MicRecorder::makeWriter(const AudioFormat& format, bool failureEndsRecording) {
    // Tracks given up under the same name are closed first: the new one
    // takes their place, sidecar and all.
    std::erase_if(givenUp_, [](const auto& closed) { return closed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    TrackWriter::Making making;
    making.path = *url_;
    making.format = format;
    making.beforeFirstWrite = folderReady_.beforeWriting;
    making.make = [url = *url_, format, ready = folderReady_, before = givenUp_, place = trackPlace_] {
        for (const auto& closed : before) closed.wait();
        const auto at = ready(url);
        auto track =
            std::shared_ptr<platform::TrackFile>(createTrackFile(*at.folder, at.name, AudioFormats::pcmSettings(format.sampleRate, 1), format, true));
        {
            std::lock_guard lock(place->mutex);
            place->made = at;
        }
        ready.tellMade();
        return track;
    };
    if (failureEndsRecording) {
        making.failed = [onFailure = onFailure_, told = failureTold_](std::exception_ptr error) {
            tellFailure(onFailure, told,
                        std::make_exception_ptr(RecorderError(RecorderError::Kind::fileCreationFailed, platform::errorText(error))));
        };
    } else {
        making.failed = [](std::exception_ptr error) {
            captureLog("mic raw fallback failed: " + platform::errorText(error) + " — session continues without mic track");
        };
    }
    return std::make_shared<TrackWriter>(std::move(making), "mic");
}

void MicRecorder::giveUpWriter(const std::shared_ptr<TrackWriter>& writer) {
    if (writer) givenUp_.push_back(writer->abandon());
}

void MicRecorder::attachWithFallbacks(bool voiceProcessing, bool reuseFile) {
    std::vector<bool> modes = voiceProcessing ? std::vector<bool>{true, false} : std::vector<bool>{false};
    std::exception_ptr last;
    for (bool mode : modes) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                attach(mode, reuseFile);
                return;
            } catch (const NoMicrophone&) {
                throw;  // no other mode records anything either
            } catch (...) {
                last = std::current_exception();
                captureLog(std::string("mic: capture would not start (voiceProcessing=") + flagText(mode) + "): " + platform::errorText(last));
            }
            // A chosen device that failed is refused now: the retry records the default.
            if (!boundChosenDevice_) break;
        }
    }
    if (last) std::rethrow_exception(last);
}

void MicRecorder::attach(bool wantVoiceProcessing, bool reuseFile) {
    stopEngine();
    auto engine = std::make_unique<Engine>();
    engine->generation = ++engineGeneration_;
    try {
        engine->connection = platform::PulseConnection::sharedOrThrow();
    } catch (const platform::PulseError& e) {
        throw RecorderError(RecorderError::Kind::engineStartFailed, e.what());
    }
    auto target = bindInputDevice();
    auto sources = engine->connection->sources();
    // An echo canceller a killed recording left behind would pass for the
    // desktop's own below and stay loaded for good.
    if (sources && EchoCancelModule::removeLeftovers(*engine->connection, *sources))
        sources = engine->connection->sources();
    auto info = engine->connection->serverInfo();
    if (!target) {
        // Nothing but outputs' monitors, or nothing at all: never record those.
        std::string name = "?", why = "the sound server offers no input";
        if (info && sources)
            for (auto& s : *sources)
                if (s.name == info->defaultSourceName) {
                    name = s.description.empty() ? s.name : s.description;
                    if (s.monitorOfSink) why = "an output's monitor is not a microphone";
                }
        throw NoMicrophone(name, why);
    }
    const std::string& device = *target;
    std::optional<platform::PulseSource> source;
    if (sources)
        for (auto& s : *sources)
            if (s.name == device) source = s;
    if (!source) throw RecorderError(RecorderError::Kind::engineStartFailed, "no microphone \"" + device + "\"");

    std::string recordFrom = source->name;
    bool voice = EchoCancelModule::cancelsEcho(*source);
    // Which microphone a canceller cleans may take the recording streams.
    std::optional<std::vector<platform::PulseClientStream>> outputs;
    auto masterOf = [&](const platform::PulseSource& s) {
        if (!outputs) outputs = engine->connection->sourceOutputs().value_or(std::vector<platform::PulseClientStream>{});
        return EchoCancelModule::masterOf(s, *sources, *outputs);
    };
    if (wantVoiceProcessing && !voice) {
        std::optional<platform::PulseSource> cancelling;
        for (auto& s : *sources)
            if (EchoCancelModule::cancelsEcho(s) && masterOf(s) == source->name) cancelling = s;
        // A microphone that is the sound of the default output has no room
        // in it to clean: it is recorded as it is.
        auto outputHeard = [&]() -> std::optional<std::string> {
            auto sinks = info ? engine->connection->sinks() : std::nullopt;
            if (!sinks) return std::nullopt;
            if (!outputs) outputs = engine->connection->sourceOutputs().value_or(std::vector<platform::PulseClientStream>{});
            auto inputs = engine->connection->sinkInputs().value_or(std::vector<platform::PulseClientStream>{});
            return EchoLoop::outputHeardBy(*source, info->defaultSinkName, *sources, *sinks, *outputs, inputs);
        };
        if (cancelling) {
            recordFrom = cancelling->name;
            voice = true;
        } else if (auto heard = outputHeard()) {
            captureLog("warning: mic voice processing unavailable (" + source->name + " is the sound of the output " + *heard +
                       ", not a microphone in a room) — recording raw mic");
        } else if (auto made = echoCanceller_->sourceFor(engine->connection, source->name)) {
            // None set up on this desktop: one is made for this recording.
            recordFrom = *made;
            voice = true;
        } else {
            captureLog("warning: mic voice processing unavailable (no echo-cancelling source for " + source->name +
                       ", and the sound server's echo canceller would not load: " + echoCanceller_->failure() +
                       ") — recording raw mic");
        }
    } else if (!wantVoiceProcessing && voice) {
        // The default itself cancels echo: record its master for raw capture.
        if (auto master = masterOf(*source)) {
            recordFrom = *master;
            voice = false;
        }
    }

    double inputRate = source->rate;
    engine->inputDescription = std::to_string(source->channels) + " ch " + std::to_string(source->rate) + " Hz";
    double trackRate = inputRate;
    if (reuseFile) {
        auto writer = withState([](LockedState& s) { return s.writer; });
        if (writer) trackRate = writer->format().sampleRate;
    }
    engine->monoFormat = AudioFormat::monoFloat(trackRate);
    engine->deliveries.emplace(trackRate);
    if (!(trackRate > 0) || source->channels == 0)
        throw RecorderError(RecorderError::Kind::formatUnsupported, engine->inputDescription);
    engine->voiceProcessing = voice;
    engine->voiceTap = voice;
    engine->livenessThreshold = static_cast<int64_t>(trackRate * 3.0);

    bool createdFile = false;
    if (!reuseFile) {
        // The capture does not wait for the disk: the writer makes the track
        // on its own thread and holds the audio meanwhile.
        auto writer = makeWriter(engine->monoFormat, !voiceFellSilentAtStart_);
        withState([&](LockedState& s) { s.writer = writer; });
        createdFile = true;
    }
    attachedReusingFile_ = reuseFile;

    platform::PulseRecordStream::Options streamOptions;
    streamOptions.device = recordFrom;
    streamOptions.rate = static_cast<uint32_t>(std::lround(trackRate));
    // Every channel of the source comes as it is and is mixed here: the
    // server's own mix cancels channels wired the other way round, and
    // clips channels that are loud together.
    std::optional<platform::PulseSource> recorded;
    auto findRecorded = [&](const std::optional<std::vector<platform::PulseSource>>& list) {
        if (list)
            for (auto& s : *list)
                if (s.name == recordFrom) recorded = s;
    };
    findRecorded(sources);
    // An echo canceller made just now is not in the list read before it.
    if (!recorded) findRecorded(engine->connection->sources());
    streamOptions.channelsOf(recorded ? *recorded : *source);
    engine->channels = streamOptions.channels;
    if (engine->channels > 1) engine->mixer.emplace(static_cast<int>(engine->channels), trackRate);
    streamOptions.fragmentFrames = fragmentFrames(trackRate);
    streamOptions.name = "scribwell microphone";
    Engine* raw = engine.get();
    uint64_t generation = engine->generation;
    std::weak_ptr<bool> alive = alive_;
    try {
        engine->stream = platform::PulseRecordStream::open(
            engine->connection, streamOptions,
            [this, raw](const float* samples, size_t frames, const platform::PulseRecordStream::Timing& timing) {
                onTap(*raw, samples, frames, timing.began);
            },
            [this, alive, generation](platform::PulseRecordStream::Event event) {
                if (event == platform::PulseRecordStream::Event::resumed) return;
                if (alive.expired()) return;
                captureQueue_->async([this, generation, event] {
                    if (!engine_ || engine_->generation != generation) return;
                    if (event == platform::PulseRecordStream::Event::failed && engine_->stream && !engine_->stream->failure().empty())
                        streamFailure_ = engine_->stream->failure();
                    handleConfigChange();
                });
            });
    } catch (const platform::PulseError& e) {
        if (createdFile) {
            // The next attempt makes the track anew under the same name: this
            // one, which holds nothing yet, is closed first.
            giveUpWriter(withState([](LockedState& s) { return std::move(s.writer); }));
        }
        if (boundChosenDevice_ && boundDevice_) refused_.refuse(*boundDevice_, Clock::now());
        throw RecorderError(RecorderError::Kind::engineStartFailed, e.what());
    }
    engine_ = std::move(engine);
    attachedAt_ = Clock::now();
    // A microphone again: a later loss is told again.
    toldNoMicrophone_ = false;
    streamFailure_.reset();
    finalVoiceProcessing_ = engine_->voiceProcessing;
    captureNote(std::string("mic: voiceProcessing=") + flagText(engine_->voiceProcessing) + " input=" + engine_->inputDescription +
               " tap=" + engine_->monoFormat.description());
    watchTheServerRecordedFrom();
}

void MicRecorder::watchTheServerRecordedFrom() {
    // A capture brought back on a new connection (the sound server went
    // away and came back) would leave the watch on the dead one: a later
    // change of the default microphone would go unseen, and the track would
    // stay on whatever the new server offered first.
    if (!isRecording_ || !engine_ || watchConnection_ == engine_->connection) return;
    stopListeningForDefaultInputChanges();
    listenForDefaultInputChanges();
    // A default chosen before the watch was back is told by no event.
    captureQueue_->async([this] { examineRoute(); });
}

void MicRecorder::stopEngine() {
    if (!engine_) return;
    if (engine_->stream) engine_->stream->close();
    engine_.reset();
    // What the stream gave before it settled is kept; a gap that opens now
    // begins where that audio ends.
    releaseSettling();
}

bool MicRecorder::engineRunning() const { return engine_ && engine_->running(); }
bool MicRecorder::engineVoiceProcessing() const { return engine_ && engine_->voiceProcessing; }

void MicRecorder::captureStarted() {
    isRecording_ = true;
    inputDevice_ = boundDevice_ ? AudioDevices::name(boundDevice_) : AudioDevices::defaultInputName();
    outputDevice_ = AudioDevices::defaultOutputName();
    initialVoiceProcessing_ = finalVoiceProcessing_ = engine_ && engine_->voiceProcessing;
    initialInputDevice_ = inputDevice_;
    initialOutputDevice_ = outputDevice_;
    auto writer = withState([](LockedState& s) { return s.writer; });
    if (writer) {
        captureSampleRate_ = writer->format().sampleRate;
        captureChannels_ = static_cast<int>(writer->format().channels);
        captureSampleFormat_ = sampleFormatName(writer->format().sampleType);
    }
    listenForDefaultInputChanges();
}

void MicRecorder::startSilent(const NoMicrophone& none) {
    auto writer = makeWriter(AudioFormat::monoFloat(silentTrackRate), true);
    auto now = Clock::now();
    std::function<void()> capturing;
    auto startMoved = withState([&](LockedState& s) {
        s.writer = writer;
        // The track begins now, in silence, up to the first microphone's audio.
        const bool placed = s.timeline.place(now);
        s.log.open(now, now);
        if (!std::exchange(s.capturingTold, true)) capturing = s.capturing;
        return placed ? s.startMoved : std::function<void()>();
    });
    if (startMoved) startMoved();
    if (capturing) capturing();
    attachedReusingFile_ = true;
    captureStarted();
    tellNoMicrophone(none, true);
    scheduleRetry();
}

void MicRecorder::tellNoMicrophone(const NoMicrophone& none, bool atStart) {
    if (toldNoMicrophone_) return;
    toldNoMicrophone_ = true;
    // The microphone that was being recorded, and why its stream ended.
    std::string name = none.device, why = none.why;
    if (streamFailure_ && inputDevice_) {
        name = *inputDevice_;
        why = *streamFailure_;
    }
    captureLog("warning: cannot record " + name + " (" + why +
               ") — no other microphone: the microphone track holds silence until one is connected");
    // The user hears of it as of a full disk: once, while the recording
    // goes on without them knowing their voice is not in it.
    // The track's folder, once its writer has made the track there.
    const auto made = trackPlace_->get();
    const auto folder = made ? std::optional(made->folder->path()) : std::nullopt;
    if (atStart)
        postUserNotice({localised("Vesk: no microphone", "Vesky: нет микрофона"),
                        localised("There is no microphone to record, only the sound of the speakers. The recording goes on with "
                                  "silence in the microphone's place and takes up a microphone as soon as one is connected.",
                                  "Микрофона нет, есть только звук динамиков. Запись идёт, вместо микрофона записывается "
                                  "тишина; подключённый микрофон запись подхватит сама."),
                        folder, std::string(noMicrophoneNotice)});
    else
        postUserNotice({localised("Vesk: the microphone is gone", "Vesky: микрофон пропал"),
                        localised(name + " can't be recorded any more, and there is no other microphone. The recording goes on "
                                         "with silence in the microphone's place and takes up a microphone as soon as one is "
                                         "connected.",
                                  "Микрофон «" + name + "» больше не записывается, а другого нет. Запись идёт, вместо микрофона "
                                                        "записывается тишина; подключённый микрофон запись подхватит сама."),
                        folder, std::string(noMicrophoneNotice)});
}

void MicRecorder::onTap(Engine& engine, const float* samples, size_t frames, std::optional<Clock::time_point> began) {
    auto now = Clock::now();
    const size_t delivered = frames;
    if (engine.deliveries) engine.deliveries->delivered(now, frames, began);
    const auto heardUpTo = engine.deliveries ? engine.deliveries->audioEnd() : std::nullopt;
    const auto delay = engine.deliveries ? engine.deliveries->longestDelay() : std::nullopt;
    bool stopping = false;
    std::function<void()> startMoved, capturing;
    bool hasWriter = withState([&](LockedState& s) {
        if (!s.writer) return false;
        // The capture has begun, whatever holds this audio back below.
        if (frames > 0 && !std::exchange(s.capturingTold, true)) capturing = s.capturing;
        s.lastBufferAt = now;
        if (engine.deliveries) s.audioEndAt = heardUpTo;
        s.deliveryDelay = delay;
        // A start this stream placed moves with its timing as that settles.
        if (s.timeline.heardFrom(engine.generation, began)) startMoved = s.startMoved;
        if (s.timeline.end()) {
            stopping = true;
            // Audio heard after the stop's moment is not the recording's.
            frames -= s.timeline.framesPastTheEnd(heardUpTo, frames, engine.monoFormat.sampleRate);
        }
        return true;
    });
    if (stopping) delivered_.notify_all();
    if (capturing) capturing();
    if (startMoved) startMoved();
    if (!hasWriter || frames == 0) return;
    // When the last frame kept was captured: the audio's end, less what the
    // stop's moment left out.
    const auto heard = heardUpTo ? *heardUpTo - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                    static_cast<double>(delivered - frames) / engine.monoFormat.sampleRate))
                                 : now;
    if (!engine.scratch || engine.scratch->frameCapacity() < frames) {
        // Made on the first delivery, with room to spare and at least
        // doubled when outgrown, so deliveries that creep up in size (as a
        // source settles) don't each cost a new buffer.
        const uint32_t held = engine.scratch ? engine.scratch->frameCapacity() : 0;
        const auto wanted = static_cast<uint32_t>(frames + frames / 2);
        engine.scratch = PcmBuffer::make(engine.monoFormat, std::max(wanted, held * 2));
        if (!engine.scratch) return;
    }
    float* mono = engine.scratch->floatData(0);
    if (engine.mixer)
        engine.mixer->mixInterleaved(samples, static_cast<int64_t>(frames), mono);
    else
        std::memcpy(mono, samples, frames * sizeof(float));
    engine.scratch->setFrameLength(static_cast<uint32_t>(frames));
    if (engine.voiceTap && !engine.livenessSettled) {
        for (size_t i = 0; i < frames; ++i) engine.livenessPeak = std::max(engine.livenessPeak, std::fabs(mono[i]));
        engine.livenessFrames += static_cast<int64_t>(frames);
        if (engine.livenessFrames >= engine.livenessThreshold) {
            engine.livenessSettled = true;
            if (engine.livenessPeak == 0.0f) {
                uint64_t generation = engine.generation;
                captureQueue_->async([this, generation] {
                    if (engine_ && engine_->generation == generation) fallBackToRaw();
                });
                return;
            }
        }
    }
    writeTracked(*engine.scratch, heard);
}

void MicRecorder::writeTracked(const PcmBuffer& buffer, Clock::time_point heard) {
    auto now = Clock::now();
    auto level = AudioLevel::peak(buffer);
    if (level && *level == 0.0f && withState([&](LockedState& s) { return holdsForBridgeLocked(s, now); })) return;
    // After a gap, the new stream's first deliveries are held a moment and
    // the gap is closed from when their audio was heard, as the quickest of
    // them tells: the first alone, late on a busy machine, would put the
    // rest of the track that much later than the other track.
    std::unique_ptr<PcmBuffer> settled;
    std::optional<Clock::time_point> settledHeard;
    bool holding = false;
    withState([&](LockedState& s) {
        const double rate = s.writer ? s.writer->format().sampleRate : 0.0;
        if (!s.log.openIndex || !s.log.gapSince || !(rate > 0)) return;
        const float* samples = buffer.floatData(0);
        s.settling.insert(s.settling.end(), samples, samples + buffer.frameLength());
        if (s.settling.size() < static_cast<size_t>(rate * CaptureTimeline::settlingTime)) {
            holding = true;
            return;
        }
        settled = PcmBuffer::make(buffer.format(), static_cast<uint32_t>(s.settling.size()));
        if (!settled) {
            holding = true;  // tried again with the next delivery
            return;
        }
        std::memcpy(settled->floatData(0), s.settling.data(), s.settling.size() * sizeof(float));
        settled->setFrameLength(static_cast<uint32_t>(s.settling.size()));
        s.settling.clear();
        settledHeard = s.audioEndAt;
    });
    if (holding) return;
    if (settled)
        writeHeard(*settled, settledHeard.value_or(now), now);
    else
        writeHeard(buffer, heard, now);
}

void MicRecorder::releaseSettling() {
    std::unique_ptr<PcmBuffer> held;
    std::optional<Clock::time_point> heard;
    withState([&](LockedState& s) {
        if (s.settling.empty()) return;
        const double rate = s.writer ? s.writer->format().sampleRate : 0.0;
        if (rate > 0) held = PcmBuffer::make(AudioFormat::monoFloat(rate), static_cast<uint32_t>(s.settling.size()));
        if (held) {
            std::memcpy(held->floatData(0), s.settling.data(), s.settling.size() * sizeof(float));
            held->setFrameLength(static_cast<uint32_t>(s.settling.size()));
        }
        s.settling.clear();
        heard = s.audioEndAt;
    });
    auto now = Clock::now();
    if (held) writeHeard(*held, heard.value_or(now), now);
}

void MicRecorder::writeHeard(const PcmBuffer& buffer, Clock::time_point heard, Clock::time_point now) {
    auto level = AudioLevel::peak(buffer);
    double carried = buffer.frameLength() / buffer.format().sampleRate;
    double rate = withState([](LockedState& s) { return s.writer ? s.writer->format().sampleRate : 0.0; });
    auto closure = closeGap(heard, carried, rate);
    bool silenced = false;
    std::shared_ptr<TrackWriter> writer;
    withState([&](LockedState& s) {
        if (!level) s.levelMeasurable = false;
        else if (*level >= 0.01f) s.lastSoundAt = now;
        silenced = s.muted || s.heldForDictation;
        writer = s.writer;
    });
    std::unique_ptr<PcmBuffer> silent;
    const PcmBuffer* kept = &buffer;
    if (silenced) {
        silent = AudioLevel::silence(buffer);
        if (!silent) return;
        kept = silent.get();
    }
    if (writer) writer->write(*kept, closure.silence, std::move(closure.tape));
    liveAudio_.forward(*kept);
    dictationAudio_.forward(buffer);
}

MicRecorder::Clock::duration MicRecorder::lateAudioWait(std::optional<Clock::duration> delay, Clock::duration fragment) {
    return std::min<Clock::duration>(std::max(delay.value_or(fragment), fragment) + stopDeliveryGrace, stopDeliveryLimit);
}

uint32_t MicRecorder::fragmentFrames(double rate) {
    return static_cast<uint32_t>(std::max(1L, std::lround(rate * fragmentSeconds)));
}

void MicRecorder::installDictationSink(LiveAudioBufferRelay::Sink sink, bool excludeFromTrack) {
    bool present = static_cast<bool>(sink);
    dictationAudio_.install(std::move(sink));
    withState([&](LockedState& s) { s.heldForDictation = present && excludeFromTrack; });
}

void MicRecorder::watchStart(std::function<void()> moved) {
    withState([&](LockedState& s) { s.startMoved = std::move(moved); });
}

void MicRecorder::watchCapture(std::function<void()> capturing) {
    withState([&](LockedState& s) { s.capturing = std::move(capturing); });
}

void MicRecorder::endAt(Clock::time_point end) {
    withState([&](LockedState& s) { s.timeline.endAt(end); });
}

std::shared_future<TrackWriter::Outcome> MicRecorder::stop(std::optional<Clock::time_point> end) {
    if (!captureQueue_) return TrackWriter::finished();
    if (end) endAt(*end);
    std::shared_future<TrackWriter::Outcome> closed = TrackWriter::finished();
    captureQueue_->sync([this, &closed, end] {
        bool wasRecording = isRecording_;
        if (isRecording_) {
            isRecording_ = false;
            if (engine_) finalVoiceProcessing_ = engine_->voiceProcessing;
            stopListeningForDefaultInputChanges();
            if (end && engineRunning()) {
                // The server hands audio over a fragment at a time, some
                // time after it was captured (a filter source holds it
                // longer): the audio up to the stop's moment comes a moment
                // after it, and is waited for as long as that takes, within
                // bounds. What has not come by then is silence at its place.
                const auto fragment = std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(engine_->stream->options().fragmentFrames / engine_->monoFormat.sampleRate));
                std::unique_lock lock(stateMutex_);
                delivered_.wait_for(lock, lateAudioWait(state_.deliveryDelay, fragment),
                                    [&] { return state_.audioEndAt && *state_.audioEndAt >= *end; });
            }
            stopEngine();
        }
        // An echo canceller made for this recording goes with it.
        echoCanceller_->unload();
        releaseSettling();
        auto [writer, hasBridge, gapOpen] =
            withState([](LockedState& s) { return std::make_tuple(s.writer, s.bridge != nullptr, s.log.openIndex.has_value()); });
        // A hole still open (a microphone that is gone, or a restart with no
        // audio yet) is closed up to the stop, so the track runs to its end.
        if (writer && (hasBridge || gapOpen)) {
            auto closure = closeGap(end.value_or(Clock::now()), 0, writer->format().sampleRate);
            if (closure.tape || closure.silence > 0) writer->write(closure.tape.value_or(TrackWriter::Tape{}), closure.silence);
        } else if (writer && end) {
            // Time up to the stop's moment that no audio reached (a stream
            // that ended early, or fell silent without ending) becomes
            // silence, as far as a gap is closed: the track ends at the
            // stop, as the other track does.
            const auto frames = withState([&](LockedState& s) {
                return s.timeline.silenceUpTo(*end, s.audioEndAt, writer->format().sampleRate);
            });
            if (frames > 0) writer->write(TrackWriter::Tape{}, frames);
        }
        // The writer finishes the track whatever the disk does, without
        // holding the stop.
        if (writer) closed = writer->finish();
        writer.reset();
        withState([&](LockedState& s) {
            s.writer.reset();
            s.lastBufferAt.reset();
            s.audioEndAt.reset();
            s.deliveryDelay.reset();
            s.log.openIndex.reset();
            s.log.gapSince.reset();
            s.settling.clear();
            s.timeline.forgetEnd();
            s.capturingTold = false;
        });
        attachedReusingFile_ = false;
        liveAudio_.install({});
        installDictationSink({}, false);
        (void)wasRecording;
        // A bridge still held (a start that never reached recording, or a
        // track that was dropped) is closed too.
        auto bridge = withState([](LockedState& s) { return std::move(s.bridge); });
        if (bridge) bridge->close();
    });
    return closed;
}

MicRecorder::Capture MicRecorder::capture() {
    Capture c;
    captureQueue_->sync([&] {
        c.requestedVoiceProcessing = requestedVoiceProcessing_;
        c.initialVoiceProcessing = initialVoiceProcessing_;
        c.finalVoiceProcessing = finalVoiceProcessing_;
        c.inputDevice = initialInputDevice_;
        c.outputDevice = initialOutputDevice_;
        c.sampleRate = captureSampleRate_;
        c.channels = captureChannels_;
        c.sampleFormat = captureSampleFormat_;
        c.voiceFellSilentAtStart = voiceFellSilentAtStart_;
    });
    withState([&](LockedState& s) {
        c.bridgedFrom = s.bridgedFrom;
        c.bridgedMs = s.bridgedMs;
    });
    return c;
}

}  // namespace scribwell
