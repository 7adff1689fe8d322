/*
 * Runs the live transcript across several threads while keeping its state on one serial queue.
 * Capture threads put buffers into two packet queues, a loading thread prepares the recognisers,
 * and one consumer thread per source decodes. These threads post or submit their results to the
 * serial queue, where the transcript changes and snapshots are published. Each pipeline carries
 * the transcript epoch it was started with, and results bearing another epoch are dropped.
 * Stopping only detaches a pipeline on the queue; its threads are joined elsewhere, because they
 * may themselves be waiting for that queue.
 */
#include "scribwell/core/LiveTranscription/LiveTranscriptionCoordinator.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include "Brookvoice/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "platform/dispatch/Tasks.h"
#include "scribwell/core/LiveTranscript/CumulativePartials.h"
#include "scribwell/core/LiveTranscript/LiveEchoFilter.h"

namespace scribwell {

namespace {

using Manager = brookvoice::StreamingNemotronMultilingualAsrManager;
using SharedModels = brookvoice::SharedNemotronMultilingualModels;
using Source = LiveTranscriptionCoordinator::Source;
using Speaker = LiveTranscriptState::Speaker;

Speaker speakerOf(Source source) { return source == Source::mic ? Speaker::you : Speaker::them; }

}  // namespace

// Not in the anonymous namespace: Impl, which has linkage, holds them.
namespace live_transcription_detail {

// A bounded queue of captured buffers: full refuses the newest buffer and
// keeps the waiting ones; finished refuses everything and ends the reader.
class PacketQueue {
public:
    enum class Offer { accepted, full, finished };

    explicit PacketQueue(std::size_t capacity) : capacity_(capacity) {}

    // Called on a capture thread, so it refuses rather than waits for space. The caller must tell
    // full from finished: only full counts towards an overload.
    Offer offer(LiveBuffer buffer) {
        {
            std::lock_guard lock(mutex_);
            if (finished_) return Offer::finished;
            if (packets_.size() >= capacity_) return Offer::full;
            packets_.push_back(std::move(buffer));
        }
        // Notified after the lock is released, so the woken reader need not block on it at once.
        ready_.notify_one();
        return Offer::accepted;
    }

    // The next packet; nothing once the queue is finished or the reader is stopped.
    std::optional<LiveBuffer> pop(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        // The wait also ends on a stop request, without a notification from this class.
        ready_.wait(lock, stop, [&] { return finished_ || !packets_.empty(); });
        if (finished_ || packets_.empty()) return std::nullopt;
        LiveBuffer next = std::move(packets_.front());
        packets_.pop_front();
        return next;
    }

    void finish() {
        {
            // Waiting packets are dropped, not drained, so a stopped pipeline has at most the
            // buffer in hand left to decode.
            std::lock_guard lock(mutex_);
            finished_ = true;
            packets_.clear();
        }
        ready_.notify_all();
    }

private:
    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<LiveBuffer> packets_;
    bool finished_ = false;
};

// Set by a recogniser's text callback, read and reset after each buffer.
struct Flag {
    std::mutex mutex;
    bool value = false;
    void set() {
        std::lock_guard lock(mutex);
        value = true;
    }
    bool take() {
        std::lock_guard lock(mutex);
        // Reads and resets under one lock, so a text arriving in between cannot be lost.
        return std::exchange(value, false);
    }
};

}  // namespace live_transcription_detail

namespace {

using live_transcription_detail::Flag;
using live_transcription_detail::PacketQueue;

// A captured buffer in the speech package's form (32-bit float samples).
brookvoice::PCMBuffer speechBuffer(const PcmBuffer& pcm) {
    brookvoice::PCMBuffer out;
    const auto& format = pcm.format();
    out.format = brookvoice::AudioFormat{format.sampleRate, static_cast<std::int64_t>(format.channels), format.interleaved};
    out.frameLength = pcm.frameLength();
    // Interleaved audio keeps all channels in one buffer, planar audio one channel in each. For
    // 480 stereo frames that is 960 samples in one buffer, or 480 in each of two, which are then
    // appended one after the other.
    const std::size_t perBuffer = static_cast<std::size_t>(pcm.frameLength()) * (format.interleaved ? format.channels : 1);
    out.samples.reserve(perBuffer * pcm.bufferCount());
    for (std::uint32_t b = 0; b < pcm.bufferCount(); ++b) {
        const std::byte* data = pcm.bufferData(b);
        for (std::size_t i = 0; i < perBuffer; ++i) {
            float v = 0;
            switch (format.sampleType) {
            case SampleType::float32: v = reinterpret_cast<const float*>(data)[i]; break;
            case SampleType::float64: v = static_cast<float>(reinterpret_cast<const double*>(data)[i]); break;
            // Dividing by 32768 maps the integer range onto -1.0 up to just below 1.0: -32768
            // gives -1.0 and 16384 gives 0.5.
            case SampleType::int16: v = static_cast<float>(reinterpret_cast<const std::int16_t*>(data)[i]) / 32768.0f; break;
            case SampleType::int32:
                // The division is done in double because a float cannot hold every 32-bit integer
                // exactly; rounding to float happens once, at the end.
                v = static_cast<float>(static_cast<double>(reinterpret_cast<const std::int32_t*>(data)[i]) / 2147483648.0);
                break;
            }
            out.samples.push_back(v);
        }
    }
    return out;
}

}  // namespace

struct LiveTranscriptionCoordinator::Impl : std::enable_shared_from_this<Impl> {
    // What a stopped pipeline leaves to be ended and cleaned up.
    struct Detached {
        std::jthread load;
        std::vector<std::jthread> consumers;
        std::vector<std::shared_ptr<Manager>> managers;

        // Waits for the threads, then cleans the recognisers up in turn.
        void end() {
            // Must not run on the coordinator's queue: the loading and consumer threads submit
            // jobs there and wait for them, so joining them from it would deadlock. The
            // recognisers are cleaned up last, when no consumer can still be inside process().
            if (load.joinable()) load.join();
            for (auto& c : consumers)
                if (c.joinable()) c.join();
            for (auto& m : managers) m->cleanup();
            managers.clear();
        }
    };

    Impl(LiveTranscriptionModelStore store, Options opts) : modelStore(std::move(store)), options(std::move(opts)) {
        // Empty hooks get defaults here, so later code calls both without checking.
        if (!options.preload)
            options.preload = [](const std::filesystem::path& folder) {
                return std::make_shared<const SharedModels>(Manager::preloadShared(folder));
            };
        if (!options.now) options.now = [] { return Clock::now(); };
        startedAt = options.now();
    }

    // Everything below runs on `queue` unless it says otherwise.

    Snapshot makeSnapshot() const {
        // The echo filter shapes only what is shown; the transcript itself keeps its entries
        // unchanged.
        return {isRecording, transcript.isEnabled, LiveEchoFilter::visibleEntries(transcript.entries), status};
    }

    void publish() {
        if (update) update(makeSnapshot());
    }

    void beginRecording(bool enabled, const std::string& language, UpdateHandler updateHandler, AttachHandler attachHandler) {
        // Runs before the handlers are replaced, so the previous attach handler is the one told to
        // remove its sinks. The cached models go too, and this recording loads its own.
        stopPipeline(true);
        update = std::move(updateHandler);
        attach = std::move(attachHandler);
        startedAt = options.now();
        isRecording = true;
        status = enabled ? Status{Status::Kind::loading} : Status{Status::Kind::paused};
        const auto epoch = transcript.beginRecording(enabled);
        publish();
        if (enabled) startPipeline(language, epoch);
    }

    void setEnabled(bool enabled, const std::string& language) {
        // Without a running recording the request is dropped, not remembered for the next one.
        if (!isRecording) return;
        // The loaded models are kept, so switching off and on again within a recording can skip
        // the preload.
        stopPipeline(false);
        const auto epoch = transcript.setEnabled(enabled);
        status = enabled ? Status{Status::Kind::loading} : Status{Status::Kind::paused};
        publish();
        if (enabled) startPipeline(language, epoch);
    }

    void startPipeline(const std::string& language, std::int64_t epoch) {
        // The loading status was already published by the caller; a missing model replaces it and
        // no thread is started.
        if (!modelStore.isReady(language)) {
            status = Status{Status::Kind::modelMissing};
            publish();
            return;
        }
        drops.clear();
        partials.reset();
        silentSeconds.clear();
        // Each pipeline gets new flags, so a late callback of a stopped recogniser cannot mark
        // text for the new one.
        decodedSomething = {{Source::mic, std::make_shared<Flag>()}, {Source::system, std::make_shared<Flag>()}};
        auto mic = std::make_shared<PacketQueue>(queueCapacity);
        auto system = std::make_shared<PacketQueue>(queueCapacity);
        continuations = {mic, system};
        // The sinks are only prepared here. They are handed out once both consumers exist, so
        // audio captured during loading does not fill the queues and count as an overload.
        pendingSinks = SessionSinks{makeSink(mic, epoch), makeSink(system, epoch)};
        loadThread = platform::spawn([this, mic, system, language, epoch](std::stop_token stop) {
            loadAndConsume(mic, system, language, epoch, stop);
        });
    }

    LiveAudioBufferRelay::Sink makeSink(std::shared_ptr<PacketQueue> packets, std::int64_t epoch) {
        // The sinks are held outside the coordinator and may outlive it, hence the weak pointer.
        // The loading and consumer threads use a plain pointer instead, since they are joined
        // before Impl goes.
        std::weak_ptr<Impl> weak = weak_from_this();
        // Runs on a capture thread: it only offers the buffer and never waits.
        return [packets, weak, epoch](LiveBuffer buffer) {
            // An accepted buffer needs no report, and a finished queue belongs to a pipeline that
            // has already been stopped.
            if (packets->offer(std::move(buffer)) != PacketQueue::Offer::full) return;
            if (auto self = weak.lock()) {
                Impl* impl = self.get();
                impl->queue.post([impl, epoch] { impl->pipelineOverloaded(epoch); });
            }
        };
    }

    // On the loading thread.
    void loadAndConsume(std::shared_ptr<PacketQueue> micQueue, std::shared_ptr<PacketQueue> systemQueue,
                        const std::string& language, std::int64_t epoch, std::stop_token stop) {
        // Reads the transcript, so it may be called only inside jobs on the queue.
        auto stillWanted = [&] { return !stop.stop_requested() && transcript.epoch == epoch && transcript.isEnabled; };
        try {
            auto models = queue.submit([this] { return sharedModels; }).get();
            // Loading runs on this thread, outside the queue, so requests and snapshots are still
            // served meanwhile.
            if (!models) models = options.preload(modelStore.variantDirectory(language));
            // Checked again because the pipeline may have been stopped during the load; its models
            // are then not cached.
            const bool keep = queue.submit([&] {
                if (!stillWanted()) return false;
                sharedModels = models;
                return true;
            }).get();
            if (!keep) return;
            auto mic = std::make_shared<Manager>();
            auto system = std::make_shared<Manager>();
            mic->loadFromShared(*models);
            system->loadFromShared(*models);
            mic->setLanguage(language);
            system->setLanguage(language);
            // The map belongs to the queue, so it is read there. Callback and consumer then share
            // the same flag object.
            const auto micFlag = queue.submit([this] { return decodedSomething[Source::mic]; }).get();
            const auto systemFlag = queue.submit([this] { return decodedSomething[Source::system]; }).get();
            installCallback(*mic, Source::mic, epoch, micFlag);
            installCallback(*system, Source::system, epoch, systemFlag);
            // The last check and the handover are one queue job, so no stop can fall between them.
            // Either the whole pipeline is installed, where detachPipeline finds it, or nothing
            // is.
            const bool started = queue.submit([&] {
                if (!stillWanted()) return false;
                managers = {{Source::mic, mic}, {Source::system, system}};
                consumers.push_back(consume(micQueue, Source::mic, mic, micFlag, epoch));
                consumers.push_back(consume(systemQueue, Source::system, system, systemFlag, epoch));
                status = Status{Status::Kind::live};
                publish();
                // Attached last, when both consumers are ready to take buffers; the reset makes
                // sure it happens once.
                if (pendingSinks) {
                    auto sinks = std::move(*pendingSinks);
                    pendingSinks.reset();
                    if (attach) attach(std::move(sinks));
                }
                return true;
            }).get();
            // These recognisers never reached `managers`, so no Detached will clean them up and
            // this thread has to.
            if (!started) {
                mic->cleanup();
                system->cleanup();
            }
        } catch (const platform::CancelledError&) {
        } catch (const std::exception& e) {
            // Copied because the exception is gone by the time the queued job runs.
            const std::string message = e.what();
            queue.post([this, message, epoch] { fail(message, epoch); });
        }
    }

    // The recogniser's text callback: runs inside its chunk, on a consumer thread.
    void installCallback(Manager& manager, Source source, std::int64_t epoch, std::shared_ptr<Flag> flag) {
        manager.setPartialCallback([this, source, epoch, flag](const std::string& text) {
            // Set directly rather than through the queue, so the consumer sees it as soon as
            // process() returns. The text is posted before the consumer submits afterBuffer, so it
            // is applied first.
            flag->set();
            queue.post([this, text, source, epoch] { received(text, source, epoch); });
        });
    }

    std::jthread consume(std::shared_ptr<PacketQueue> packets, Source source, std::shared_ptr<Manager> manager,
                         std::shared_ptr<Flag> flag, std::int64_t epoch) {
        return platform::spawn([this, packets, source, manager, flag, epoch](std::stop_token stop) {
            while (auto packet = packets->pop(stop)) {
                // A stop request does not empty the queue, so pop can still return a waiting
                // packet; this check keeps it from being decoded.
                if (stop.stop_requested()) return;
                const double rate = (*packet)->format().sampleRate;
                // Length in audio time: 4800 frames at 48000 Hz are 0.1 s. A rate of zero counts
                // as no time instead of dividing by zero.
                const double seconds = rate > 0 ? static_cast<double>((*packet)->frameLength()) / rate : 0.0;
                try {
                    manager->process(speechBuffer(**packet));
                } catch (const platform::CancelledError&) {
                    return;
                } catch (const std::exception& e) {
                    const std::string message = e.what();
                    queue.post([this, message, epoch] { fail(message, epoch); });
                    return;
                }
                const bool decoded = flag->take();
                // Waits for the decision, so finish() runs here between two buffers and process()
                // is never called at the same time on the same recogniser.
                const bool closeSegment =
                    queue.submit([&] { return afterBuffer(source, decoded, seconds, epoch); }).get();
                if (closeSegment) {
                    try {
                        manager->finish();
                    } catch (const std::exception&) {
                        // The next block starts afresh either way.
                    }
                }
            }
        });
    }

    // Whether the source's recogniser should now close its segment.
    bool afterBuffer(Source source, bool decoded, double seconds, std::int64_t epoch) {
        // An outdated pipeline must not add silence to, or close a block of, the one that replaced
        // it.
        if (transcript.epoch != epoch) return false;
        if (decoded) {
            silentSeconds[source] = 0;
            return false;
        }
        // Silence is summed from buffer lengths, not from the clock, so slow decoding does not
        // close a block early. With 0.5 s buffers the fourth in a row without text reaches 2.0 and
        // closes it. The sum is not reset here, so later silent buffers ask again until text
        // arrives.
        silentSeconds[source] += seconds;
        if (silentSeconds[source] < silenceSeconds) return false;
        return endSegment(source, epoch);
    }

    bool endSegment(Source source, std::int64_t epoch) {
        const Speaker speaker = speakerOf(source);
        // When the transcript ends nothing, there is nothing to publish and the recogniser is left
        // running.
        if (!transcript.endSegment(speaker, epoch)) return false;
        partials.close(speaker);
        publish();
        return managers.count(source) > 0;
    }

    void received(const std::string& text, Source source, std::int64_t epoch) {
        if (transcript.epoch != epoch) return;
        const Speaker speaker = speakerOf(source);
        auto piece = partials.text(text, speaker);
        if (!piece) return;
        // Measured from the start of the recording, which setEnabled leaves alone, so times
        // continue after the transcript is switched off and on. Text arriving 3.5 s in gets 3500.
        const auto start = std::chrono::duration_cast<std::chrono::milliseconds>(options.now() - startedAt).count();
        transcript.applyPartial(speaker, *piece, start, epoch);
        publish();
    }

    void pipelineOverloaded(std::int64_t epoch) {
        if (transcript.epoch != epoch) return;
        const auto now = options.now();
        // Refusals from both sources share this list. Those older than five seconds are removed
        // next, so only a burst counts, not a total over the recording.
        drops.push_back(now);
        while (!drops.empty() && drops.front() < now - std::chrono::milliseconds(5000)) drops.pop_front();
        // Up to 19 refused buffers within the window are tolerated; the 20th stops the pipeline,
        // whether it came from the microphone or the system track.
        if (drops.size() <= 19) return;
        stopPipeline(false);
        interruptTranscript();
        status = Status{Status::Kind::overloaded};
        publish();
    }

    void fail(const std::string& message, std::int64_t epoch) {
        // After the first failure interruptTranscript moves the epoch on, so a second one from the
        // other consumer does not replace the message.
        if (transcript.epoch != epoch) return;
        stopPipeline(false);
        interruptTranscript();
        status = Status::error(message);
        publish();
    }

    // Open blocks stay as they are and later work of this pipeline is dropped.
    void interruptTranscript() {
        // The enabled switch itself stays on; the status is what tells that transcription stopped.
        if (!transcript.isEnabled) return;
        transcript.freezeProvisionalBlocks();
        ++transcript.epoch;
    }

    void stopPipeline(bool releaseModels) {
        pendingSinks.reset();
        // Sinks are removed before the queues finish. A buffer already on its way meets a finished
        // queue and is dropped without an overload report.
        if (attach) attach(std::nullopt);
        // Detached owns threads and cannot be copied; the shared pointer lets the cleanup job hold
        // it.
        auto detached = std::make_shared<Detached>(detachPipeline());
        if (detached->load.joinable() || !detached->consumers.empty() || !detached->managers.empty())
            reaper.post([detached] { detached->end(); });
        if (releaseModels) sharedModels.reset();
    }

    // Signals everything to stop and moves it out without waiting, so it is short enough for the
    // queue. The caller must see that end() runs on another thread.
    Detached detachPipeline() {
        Detached d;
        if (loadThread.joinable()) loadThread.request_stop();
        d.load = std::move(loadThread);
        // Finishing the queues wakes consumers waiting for a packet.
        for (auto& q : continuations) q->finish();
        continuations.clear();
        for (auto& c : consumers) c.request_stop();
        d.consumers = std::move(consumers);
        consumers.clear();
        for (auto& [source, manager] : managers) d.managers.push_back(manager);
        managers.clear();
        return d;
    }

    Detached finishRecording() {
        // Blocks are frozen and the epoch raised before the last publish, so that snapshot is
        // final: later texts are ignored and the handlers are then released.
        transcript.freezeProvisionalBlocks();
        transcript.isEnabled = false;
        ++transcript.epoch;
        isRecording = false;
        status = Status{Status::Kind::idle};
        publish();
        update = nullptr;
        attach = nullptr;
        pendingSinks.reset();
        Detached d = detachPipeline();
        sharedModels.reset();
        return d;
    }

    Detached shutdown() {
        // Handlers go first and nothing is published, so the owner is not called back while it
        // destroys the coordinator.
        update = nullptr;
        attach = nullptr;
        pendingSinks.reset();
        ++transcript.epoch;
        Detached d = detachPipeline();
        sharedModels.reset();
        return d;
    }

    LiveTranscriptionModelStore modelStore;
    Options options;
    LiveTranscriptState transcript;
    Status status;
    bool isRecording = false;
    Clock::time_point startedAt;
    UpdateHandler update;
    AttachHandler attach;
    // Set only between the start of a pipeline and the moment its recognisers are ready.
    std::optional<SessionSinks> pendingSinks;
    std::deque<Clock::time_point> drops;
    CumulativePartials partials;
    std::map<Source, double> silentSeconds;
    std::map<Source, std::shared_ptr<Flag>> decodedSomething;
    std::jthread loadThread;
    std::vector<std::jthread> consumers;
    // Kept so that detachPipeline can finish both queues, even while the models are still loading.
    std::vector<std::shared_ptr<PacketQueue>> continuations;
    std::map<Source, std::shared_ptr<Manager>> managers;
    std::shared_ptr<const SharedModels> sharedModels;
    // Cleans up stopped pipelines without holding up the coordinator.
    platform::SerialExecutor reaper{"live transcription cleanup"};
    // The coordinator's own queue; declared last so that it is the first to
    // go, finishing its jobs while everything they touch is still there.
    platform::SerialExecutor queue{"live transcription"};
};

LiveTranscriptionCoordinator::LiveTranscriptionCoordinator(LiveTranscriptionModelStore modelStore)
    : LiveTranscriptionCoordinator(std::move(modelStore), Options{}) {}

LiveTranscriptionCoordinator::LiveTranscriptionCoordinator(LiveTranscriptionModelStore modelStore, Options options)
    : impl_(std::make_shared<Impl>(std::move(modelStore), std::move(options))) {}

LiveTranscriptionCoordinator::~LiveTranscriptionCoordinator() {
    Impl* impl = impl_.get();
    // State is taken down on the queue, but the threads are joined on the calling thread, which
    // leaves the queue free to answer them.
    auto detached = impl->queue.submit([impl] { return std::make_shared<Impl::Detached>(impl->shutdown()); }).get();
    detached->end();
    // Pipelines stopped earlier are ended too before anything goes.
    impl->reaper.submit([] {}).get();
}

void LiveTranscriptionCoordinator::beginRecording(bool enabled, const std::string& language, UpdateHandler update,
                                                  AttachHandler attach) {
    Impl* impl = impl_.get();
    // The arguments are captured by value because the caller has returned by the time this runs.
    impl->queue.post([impl, enabled, language, update = std::move(update), attach = std::move(attach)]() mutable {
        impl->beginRecording(enabled, language, std::move(update), std::move(attach));
    });
}

void LiveTranscriptionCoordinator::setEnabled(bool enabled, const std::string& language) {
    Impl* impl = impl_.get();
    impl->queue.post([impl, enabled, language] { impl->setEnabled(enabled, language); });
}

void LiveTranscriptionCoordinator::finishRecording() {
    Impl* impl = impl_.get();
    // Waits for the queue, so it must not be called from a handler, which runs on that queue.
    auto detached = impl->queue.submit([impl] { return std::make_shared<Impl::Detached>(impl->finishRecording()); }).get();
    detached->end();
    // The cleanup executor is serial, so an empty job returns only after pipelines stopped earlier
    // have been ended.
    impl->reaper.submit([] {}).get();
}

LiveTranscriptionCoordinator::Snapshot LiveTranscriptionCoordinator::snapshot() const {
    Impl* impl = impl_.get();
    // Waits for the queue too, so it must not be called from a handler.
    return impl->queue.submit([impl] { return impl->makeSnapshot(); }).get();
}

}  // namespace scribwell
