#include "scribwell/core/Capture/SystemAudioRecorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <set>

#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseRecordStream.h"
#include "platform/dispatch/ErrorText.h"
#include "platform/dispatch/Tasks.h"
#include "platform/mainloop/MainQueue.h"
#include "scribwell/core/Capture/AudioFormats.h"
#include "scribwell/core/Capture/AudioLevel.h"
#include "scribwell/core/Capture/AudioProcesses.h"
#include "scribwell/core/Capture/CaptureLog.h"
#include "scribwell/core/Capture/DeliveryClock.h"
#include "scribwell/core/Support/TextJoin.h"

namespace scribwell {

namespace {

std::string describeError(SystemAudioRecorder::RecorderError::Kind kind, int status, const std::string& detail) {
    using Kind = SystemAudioRecorder::RecorderError::Kind;
    auto s = std::to_string(status);
    switch (kind) {
        case Kind::tapCreationFailed:
            return "process tap creation failed (status " + s + ") — check that the sound server (PulseAudio or PipeWire) runs for this user";
        case Kind::tapFormatUnreadable: return "couldn't read tap stream format (status " + s + ")";
        case Kind::ioProcCreationFailed: return "IO proc creation failed (status " + s + ")";
        case Kind::deviceStartFailed: return "device start failed (status " + s + ")";
        case Kind::fileCreationFailed: return "output file creation failed: " + detail;
    }
    return "system audio failure";
}

// Most audio a followed application may run ahead of the clock, in seconds.
constexpr double followerBacklog = 2.0;
// How long after it played a followed application's audio joins the mix,
// so that it is at hand when the clock's audio of the same moment comes:
// the track's start time and a narrowing scope account for it. Where the
// server tells when each stream's audio was captured, the application's
// audio is placed by that; otherwise its queue is kept about this deep.
constexpr double followerPrebuffer = 0.15;
// How long the clock's frames wait for a followed application's audio of
// their moment before they are written without what has not come: its
// connection may be starved for a while on a busy machine. Well within the
// backlog an application's queue keeps.
constexpr auto followerWait = std::chrono::milliseconds(1500);

}  // namespace

SystemAudioRecorder::RecorderError::RecorderError(Kind kind, int status, const std::string& detail)
    : std::runtime_error(describeError(kind, status, detail)), kind_(kind), status_(status) {}

// How far an application's queued audio may stray from its moment before
// it is put back in place: the server's word on when a stream began wavers
// by a little, and every correction is a small jump in the sound.
constexpr double followerTolerance = 0.005;

struct SystemAudioRecorder::Follower {
    // Each application's stream is on a connection of its own: a server may
    // starve the third and later streams of one monitor that share a
    // connection (PipeWire's PulseAudio service does, for half a second at
    // a time), which would leave holes in those applications' audio.
    std::shared_ptr<platform::PulseConnection> connection;
    std::unique_ptr<platform::PulseRecordStream> stream;
    std::vector<float> fifo;  // interleaved, in the track's format
    // When the application's stream began, as the sound server tells so far,
    // and the frames of it before the first queued one: where the queue
    // stands in time. Nothing when the server gives no timing.
    std::optional<Clock::time_point> began;
    uint64_t headPosition = 0;
    // Its audio has been put in place against the clock's.
    bool placed = false;
    // Without timing, mixed only once a little audio is queued: the
    // application's stream and the clock deliver at slightly different
    // moments, and a small constant delay keeps their jitter from punching
    // holes in the mix. A server may hand each stream its audio in blocks of
    // its own (a tenth of a second, at moments of its own), so a queue's
    // depth alone places the audio only to within a block.
    bool primed = false;
    // When its last audio came (or its stream began to open): one silent for
    // longer (its application paused, its stream slow to come) is not
    // waited for.
    std::chrono::steady_clock::time_point cameAt = std::chrono::steady_clock::now();
    // Whether any of its audio came yet: until it does, the clock's frames
    // wait for it, as its stream hears from when it was opened.
    bool delivered = false;

    // Ends the stream, then its connection. Not from the stream's handlers.
    void close() {
        if (stream) stream->close();
        if (connection) connection->close();
    }
};

SystemAudioRecorder::SystemAudioRecorder()
    : alive_(std::make_shared<bool>(true)), queue_(std::make_unique<CaptureQueue>("veskapp.scribwell.system-tap")) {}

SystemAudioRecorder::~SystemAudioRecorder() {
    // Its owner stops it first; make sure no stream outlives it either way.
    stop();
    queue_.reset();
}

SystemAudioRecorder::Scope SystemAudioRecorder::scope() const {
    std::lock_guard lock(fieldsMutex_);
    return scope_;
}

std::vector<uint32_t> SystemAudioRecorder::tappedObjects() const {
    std::lock_guard lock(fieldsMutex_);
    return tappedObjects_;
}

SystemAudioRecorder::Description SystemAudioRecorder::describe(const Scope& scope) {
    Description d;
    if (scope.isEverything()) return d;
    auto processes = AudioProcesses::all().value_or(std::vector<AudioProcesses::Process>{});
    std::set<std::string> ids;
    for (auto& p : AudioProcesses::matching(*scope.apps, processes)) {
        d.objects.push_back(p.object);
        if (!p.bundleID.empty()) ids.insert(p.bundleID);
    }
    d.bundleIDs.assign(ids.begin(), ids.end());
    if (d.objects.empty())
        captureLog("system tap: nothing running for " + joined(*scope.apps, ", ") + " — recording all system audio instead");
    return d;
}

void SystemAudioRecorder::start(const std::filesystem::path& url, const Scope& scope, FolderReady folderReady, FailureHandler onFailure) {
    using Kind = RecorderError::Kind;
    if (isRecording_) return;
    auto description = describe(scope);
    {
        std::lock_guard lock(fieldsMutex_);
        tappedObjects_ = description.objects;
        scope_ = description.objects.empty() ? Scope::everything() : scope;
        narrowingFrames_ = 0;
    }

    try {
        connection_ = platform::PulseConnection::sharedOrThrow();
    } catch (const platform::PulseError& e) {
        throw RecorderError(Kind::tapCreationFailed, e.code());
    }

    auto info = connection_->serverInfo();
    auto sinks = connection_->sinks();
    std::optional<platform::PulseSink> sink;
    if (info && sinks)
        for (auto& s : *sinks)
            if (s.name == info->defaultSinkName) sink = s;
    if (!sink || sink->rate == 0) {
        int status = connection_->lastError();
        cleanup(false);
        throw RecorderError(Kind::tapFormatUnreadable, status);
    }
    sinkName_ = sink->name;
    sinkIndex_ = sink->index;
    // A stereo mixdown of what the sink plays, at the sink's rate.
    format_ = AudioFormat{SampleType::float32, static_cast<double>(sink->rate), 2, true};

    {
        // The capture does not wait for the disk: the writer makes the track
        // on its own thread and holds the audio meanwhile.
        TrackWriter::Making making;
        making.path = url;
        making.format = format_;
        making.beforeFirstWrite = folderReady.beforeWriting;
        making.make = [url, format = format_, ready = std::move(folderReady)] {
            const auto at = ready(url);
            auto track = std::shared_ptr<platform::TrackFile>(
                createTrackFile(*at.folder, at.name, AudioFormats::pcmSettings(format.sampleRate, 2), format, true));
            ready.tellMade();
            return track;
        };
        making.failed = [onFailure = std::move(onFailure)](std::exception_ptr error) {
            if (!onFailure) return;
            auto failure = std::make_exception_ptr(RecorderError(Kind::fileCreationFailed, 0, platform::errorText(error)));
            platform::MainQueue::post([onFailure, failure] { onFailure(failure); });
        };
        auto writer = std::make_shared<TrackWriter>(std::move(making), "system");
        withState([&](LockedState& s) { s.writer = std::move(writer); });
    }
    // Small at first: it grows to the deliveries the server makes.
    scratch_ = PcmBuffer::make(format_, 1024);
    {
        std::lock_guard lock(clockMutex_);
        gapSince_.reset();
        settling_.clear();
        ahead_.clear();
        settleNow_ = false;
    }
    withState([](LockedState& s) { s.timeline.forgetEnd(); });

    // The applications' streams begin to open while the clock's does: each
    // hears its application only from when it is open. The whole machine's
    // sound is the clock's own: no application to follow then.
    const bool follows = !description.objects.empty();
    if (follows) queue_->async([this] { syncFollowedStreams(); });
    try {
        openClock(sink->monitorSourceName);
    } catch (const platform::PulseError& e) {
        // Whatever they opened goes with the rest.
        queue_->sync([] {});
        cleanup(false);
        throw RecorderError(Kind::deviceStartFailed, e.code());
    }
    isRecording_ = true;
    subscribe();
    // Once they are open, whatever came or went before the subscription is
    // taken in as well.
    if (follows) queue_->sync([this] { syncFollowedStreams(); });
}

void SystemAudioRecorder::openClock(const std::string& monitor) {
    platform::PulseRecordStream::Options options;
    options.device = monitor;
    // The track keeps its rate; the server converts a new device's audio.
    options.rate = static_cast<uint32_t>(format_.sampleRate);
    options.channels = 2;
    options.fragmentFrames = options.rate / 10;
    // The monitor comes in blocks of a few milliseconds: the whole machine's
    // sound is taken a tenth of a second at a time. Applications' audio is
    // placed block by block (their streams prime against the clock).
    bool everything;
    {
        std::lock_guard lock(fieldsMutex_);
        everything = scope_.isEverything();
    }
    options.handOverFrames = everything ? options.fragmentFrames : 0;
    options.name = "scribwell system tap";
    std::weak_ptr<bool> alive = alive_;
    {
        // A new stream: its deliveries come with delays of their own.
        std::lock_guard lock(clockMutex_);
        deliveries_.emplace(format_.sampleRate);
    }
    const uint64_t stream = ++clockStreams_;
    clock_ = platform::PulseRecordStream::open(
        connection_, options,
        [this, stream](const float* samples, size_t frames, const platform::PulseRecordStream::Timing& timing) {
            onClock(samples, frames, timing.began, timing.position, stream);
        },
        [this, alive](platform::PulseRecordStream::Event event) {
            if (event != platform::PulseRecordStream::Event::failed || alive.expired()) return;
            queue_->async([this] {
                if (!isRecording_) return;
                // The audio the gone device was still to play is the track's.
                releaseAhead();
                {
                    std::lock_guard lock(clockMutex_);
                    // From when its last audio was heard, not from when it
                    // happened to be handed over. A stream that fails while
                    // its first audio is held leaves the gap where it began.
                    if (!gapSince_) gapSince_ = deliveries_ ? deliveries_->audioEnd() : std::nullopt;
                    if (!gapSince_) gapSince_ = Clock::now();
                    settling_.clear();
                }
                captureLog("system tap: the output device went away — following the default output");
                queue_->after(std::chrono::duration<double>(0.5), [this] { reopenClock(); });
            });
        });
}

void SystemAudioRecorder::subscribe() {
    std::weak_ptr<bool> alive = alive_;
    subscription_ = connection_->subscribe([this, alive](platform::PulseConnection::Facility facility, platform::PulseConnection::Change, uint32_t) {
        if (facility != platform::PulseConnection::Facility::sinkInput) return;
        queue_->async([this, alive] {
            if (!alive.expired() && isRecording_) syncFollowedStreams();
        });
    });
}

void SystemAudioRecorder::reopenClock() {
    if (!isRecording_) return;
    if (clock_) clock_->close();
    clock_.reset();
    try {
        if (!connection_->isReady()) {
            // The server itself went away: start over on a new connection.
            std::map<uint32_t, std::unique_ptr<Follower>> followers;
            {
                std::lock_guard lock(followersMutex_);
                followers.swap(followers_);
            }
            for (auto& [index, follower] : followers) follower->close();
            connection_ = platform::PulseConnection::sharedOrThrow();
            subscribe();
        }
        auto info = connection_->serverInfo();
        auto sinks = connection_->sinks();
        std::optional<platform::PulseSink> sink;
        if (info && sinks)
            for (auto& candidate : *sinks)
                if (candidate.name == info->defaultSinkName) sink = candidate;
        if (!sink) throw platform::PulseError(connection_->lastError(), "no default output");
        openClock(sink->monitorSourceName);
        sinkName_ = sink->name;
        sinkIndex_ = sink->index;
        captureLog("system tap: now recording " + (sink->description.empty() ? sink->name : sink->description));
        syncFollowedStreams();
    } catch (const platform::PulseError& e) {
        captureLog("system tap: can't record the default output (status " + std::to_string(e.code()) + ") — retrying in 2s");
        queue_->after(std::chrono::duration<double>(2.0), [this] { reopenClock(); });
    }
}

void SystemAudioRecorder::syncFollowedStreams() {
    std::set<uint32_t> clients;
    bool apps;
    {
        std::lock_guard lock(fieldsMutex_);
        apps = !scope_.isEverything();
        clients.insert(tappedObjects_.begin(), tappedObjects_.end());
    }
    std::map<uint32_t, uint32_t> wanted;  // sink input → client
    std::map<uint32_t, std::string> monitorOf;
    if (apps && connection_) {
        auto inputs = connection_->sinkInputs();
        auto sinks = connection_->sinks();
        if (inputs && sinks) {
            for (auto& s : *sinks) monitorOf[s.index] = s.monitorSourceName;
            for (auto& i : *inputs)
                if (clients.count(i.client)) wanted[i.index] = i.device;
        }
    }
    std::vector<std::unique_ptr<Follower>> gone;
    {
        std::lock_guard lock(followersMutex_);
        for (auto it = followers_.begin(); it != followers_.end();) {
            if (!wanted.count(it->first)) {
                gone.push_back(std::move(it->second));
                it = followers_.erase(it);
            } else {
                wanted.erase(it->first);
                ++it;
            }
        }
    }
    for (auto& follower : gone) follower->close();
    // Every new application's stream opens at once, each on a connection of
    // its own: a stream hears its application only from when it is open, and
    // a server may take its time over a new connection (PipeWire's PulseAudio
    // service, up to half a second on a busy machine), so opened one after
    // the other, the last would miss the start of its application's audio.
    // Each is among the followers while it opens, so that the clock's frames
    // wait for its first audio; a job that may take one away (the queue's,
    // a stop's cleanup after it) runs only once this one is done.
    std::vector<std::future<void>> opening;
    for (auto& [sinkInput, sinkIndex] : wanted) {
        platform::PulseRecordStream::Options options;
        options.device = monitorOf[sinkIndex];
        options.monitorSinkInput = sinkInput;
        options.rate = static_cast<uint32_t>(format_.sampleRate);
        options.channels = 2;
        options.fragmentFrames = options.rate / 10;
        options.dontMove = false;
        options.name = "scribwell application tap";
        auto limit = static_cast<size_t>(format_.sampleRate * followerBacklog) * 2;
        Follower* raw;
        {
            auto follower = std::make_unique<Follower>();
            raw = follower.get();
            std::lock_guard lock(followersMutex_);
            followers_[sinkInput] = std::move(follower);
        }
        // A stream that can't be followed has nothing to record and is not
        // waited for.
        auto drop = [this, sinkInput, raw] {
            std::unique_ptr<Follower> failed;
            {
                std::lock_guard lock(followersMutex_);
                auto it = followers_.find(sinkInput);
                if (it != followers_.end() && it->second.get() == raw) {
                    failed = std::move(it->second);
                    followers_.erase(it);
                }
            }
            if (failed) failed->close();
        };
        std::future<void> opened;
        try {
            opened = platform::runAsync([this, raw, options, limit, drop] {
                try {
                    // Its blocks are taken as they come: they must be at hand
                    // when the clock's of the same moment come, which no longer
                    // wait on the same loop with them. Its connection and stream
                    // are this thread's alone while it opens them.
                    raw->connection = platform::PulseConnection::connect("scribwell application tap");
                    raw->stream = platform::PulseRecordStream::open(
                        raw->connection, options,
                        [this, raw, limit](const float* samples, size_t frames, const platform::PulseRecordStream::Timing& timing) {
                            std::lock_guard lock(followersMutex_);
                            raw->cameAt = std::chrono::steady_clock::now();
                            raw->delivered = true;
                            raw->began = timing.began;
                            raw->headPosition = timing.position - raw->fifo.size() / 2;
                            raw->fifo.insert(raw->fifo.end(), samples, samples + frames * 2);
                            if (raw->fifo.size() > limit) {
                                raw->headPosition += (raw->fifo.size() - limit) / 2;
                                raw->fifo.erase(raw->fifo.begin(), raw->fifo.begin() + static_cast<long>(raw->fifo.size() - limit));
                            }
                        });
                } catch (const platform::PulseError&) {
                    // The stream ended before we could follow it (or the server
                    // went away meanwhile).
                    drop();
                } catch (...) {
                    drop();
                    throw;
                }
            });
        } catch (...) {
            // No thread to open it: it is not followed, and the others are
            // waited for before this goes on.
            drop();
            throw;
        }
        opening.push_back(std::move(opened));
    }
    // All of them are done before one's failure goes on.
    for (auto& open : opening) open.wait();
    for (auto& open : opening) open.get();
}

void SystemAudioRecorder::onClock(const float* samples, size_t frames, std::optional<Clock::time_point> began, uint64_t position,
                                  uint64_t stream) {
    bool apps;
    {
        std::lock_guard lock(fieldsMutex_);
        apps = !scope_.isEverything();
    }
    // The track starts when the clock's first frame it holds was captured.
    // Applications' audio is written the prebuffer's time after it played:
    // the track's start is that much earlier than the clock's.
    bool first = false;
    std::function<void()> startMoved;
    auto writer = withState([&](LockedState& s) {
        // A start this stream placed moves with its timing as that settles.
        const bool moved = s.timeline.heardFrom(stream, began);
        if (s.writer && !s.timeline.start()) {
            const auto lead = CaptureTimeline::seconds(apps ? followerPrebuffer : 0.0);
            first = s.timeline.place(CaptureTimeline::firstFrame(began, position, format_.sampleRate, Clock::now()) - lead);
        }
        if (first || moved) startMoved = s.startMoved;
        return s.writer;
    });
    if (startMoved) startMoved();
    if (!writer || !scratch_) return;
    // A scope that narrowed to applications after the track began leaves out
    // the prebuffer's time of clock ticks (the new followers are priming
    // then), so what they play lands where its time is on the track.
    uint64_t skip = 0;
    if (apps) {
        std::lock_guard lock(fieldsMutex_);
        if (first) narrowingFrames_ = 0;
        skip = narrowingFrames_;
    }
    // After the output device changed, the time without a device becomes
    // silence, so the track stays aligned with the microphone's.
    auto now = Clock::now();
    uint32_t silence = 0;
    std::vector<float> settled, joined;
    // When the last frame of what is at hand was captured, as the clock's
    // timing says; nothing without it.
    std::optional<Clock::time_point> capturedUpTo;
    {
        std::lock_guard lock(clockMutex_);
        if (deliveries_ && frames > 0) deliveries_->delivered(now, frames, began);
        // When the last frame of what is at hand was heard.
        std::optional<Clock::time_point> heard;
        if (deliveries_) heard = deliveries_->audioEnd();
        if (!ahead_.empty()) {
            joined.swap(ahead_);
            if (frames > 0) joined.insert(joined.end(), samples, samples + frames * 2);
            samples = joined.data();
            frames = joined.size() / 2;
        }
        // A monitor hears what the sink plays before the sink plays it: the
        // audio played only after now waits for its moment, so that a stop
        // leaves out what is played after the stop's moment.
        if (!apps && began && heard && *heard > now && frames > 0) {
            const auto early = std::min<size_t>(frames, static_cast<size_t>(std::llround(std::chrono::duration<double>(*heard - now).count() * format_.sampleRate)));
            ahead_.assign(samples + (frames - early) * 2, samples + frames * 2);
            frames -= early;
            *heard -= std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(early / format_.sampleRate));
        }
        // Audio heard after the stop's moment is not the recording's. The
        // moment is read here, under the lock the stop sets it under, once
        // this audio's place is known: a stop told at any point before this
        // one is seen, however long the delivery took to get here.
        const auto [past, end] = withState([&](LockedState& s) {
            return std::make_pair(s.timeline.framesPastTheEnd(heard, frames, format_.sampleRate), s.timeline.end());
        });
        if (end && heard && *heard > *end) {
            frames -= past;
            *heard = *end;
        }
        if (gapSince_) {
            // The new stream's first deliveries are held a moment, and the
            // gap is closed from when their audio was heard as the quickest
            // of them tells: the first alone may come late on a busy machine.
            settling_.insert(settling_.end(), samples, samples + frames * 2);
            const size_t held = settling_.size() / 2;
            if (held < static_cast<size_t>(format_.sampleRate * CaptureTimeline::settlingTime) && !settleNow_) return;
            const auto resumed = heard.value_or(now) - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(held / format_.sampleRate));
            const double gap = std::chrono::duration<double>(resumed - *gapSince_).count();
            if (gap > 0.05) silence = static_cast<uint32_t>(std::min(gap, TrackWriter::longestGapSeconds) * format_.sampleRate);
            gapSince_.reset();
            settled.swap(settling_);
            samples = settled.data();
            frames = held;
        }
        if (began) capturedUpTo = heard;
    }
    // Up to a second at a time; a larger delivery is handed over in parts,
    // the silence for a gap before the first.
    const auto wanted = static_cast<uint32_t>(std::min<uint64_t>(frames, static_cast<uint64_t>(format_.sampleRate)));
    if (scratch_->frameCapacity() < wanted)
        if (auto larger = PcmBuffer::make(format_, wanted)) scratch_ = std::move(larger);
    if (apps) {
        // The applications' audio is mixed in once it is at hand: the
        // clock's frames only say how much of the track is due, and when.
        {
            std::lock_guard lock(owedMutex_);
            const auto since = std::chrono::steady_clock::now();
            for (size_t done = 0; done < frames || silence > 0;) {
                Owed owed;
                owed.frames = static_cast<uint32_t>(std::min<size_t>(frames - done, static_cast<size_t>(format_.sampleRate)));
                // The application's audio of the prebuffer's time before the
                // clock's frames goes with them: when the first of those was
                // captured.
                if (capturedUpTo && owed.frames > 0)
                    owed.wanted = *capturedUpTo - CaptureTimeline::seconds((static_cast<double>(frames - done)) / format_.sampleRate + followerPrebuffer);
                owed.skip = static_cast<uint32_t>(std::min<uint64_t>(skip, owed.frames));
                skip -= owed.skip;
                if (owed.skip > 0) {
                    std::lock_guard fields(fieldsMutex_);
                    narrowingFrames_ -= std::min<uint64_t>(narrowingFrames_, owed.skip);
                }
                owed.silence = silence;
                owed.since = since;
                silence = 0;
                done += owed.frames;
                owed_.push_back(owed);
            }
        }
        payOwed(*writer, false);
        return;
    }
    size_t done = 0;
    while (done < frames) {
        auto n = static_cast<uint32_t>(std::min<size_t>(frames - done, scratch_->frameCapacity()));
        std::memcpy(scratch_->floatData(0), samples + done * 2, n * 2 * sizeof(float));
        done += n;
        scratch_->setFrameLength(n);
        writeTracked(*scratch_, *writer, silence);
        silence = 0;
    }
    if (silence > 0) writer->write(TrackWriter::Tape{}, silence);
}

bool SystemAudioRecorder::followersReach(Clock::time_point end) {
    std::lock_guard lock(followersMutex_);
    const auto now = std::chrono::steady_clock::now();
    for (auto& [index, follower] : followers_) {
        if (now - follower->cameAt > followerWait) continue;
        if (!follower->began) {
            if (!follower->delivered) return false;
            continue;
        }
        const auto queued = static_cast<double>(follower->headPosition + follower->fifo.size() / 2) / format_.sampleRate;
        if (*follower->began + CaptureTimeline::seconds(queued) < end) return false;
    }
    return true;
}

void SystemAudioRecorder::payOwed(TrackWriter& writer, bool all) {
    std::lock_guard lock(owedMutex_);
    while (!owed_.empty()) {
        const Owed owed = owed_.front();
        if (!all && owed.wanted && std::chrono::steady_clock::now() - owed.since < followerWait &&
            !followersReach(*owed.wanted + CaptureTimeline::seconds(owed.frames / format_.sampleRate)))
            return;
        owed_.pop_front();
        if (owed.frames == 0) {
            if (owed.silence > 0) writer.write(TrackWriter::Tape{}, owed.silence);
            continue;
        }
        if (scratch_->frameCapacity() < owed.frames)
            if (auto larger = PcmBuffer::make(format_, owed.frames)) scratch_ = std::move(larger);
        auto n = std::min(owed.frames, scratch_->frameCapacity());
        float* out = scratch_->floatData(0);
        std::memset(out, 0, static_cast<size_t>(n) * 2 * sizeof(float));
        mixFollowers(out, n, owed.wanted);
        if (owed.skip >= n) {
            if (owed.silence > 0) writer.write(TrackWriter::Tape{}, owed.silence);
            continue;
        }
        if (owed.skip > 0) std::memmove(out, out + static_cast<size_t>(owed.skip) * 2, static_cast<size_t>(n - owed.skip) * 2 * sizeof(float));
        scratch_->setFrameLength(n - owed.skip);
        writeTracked(*scratch_, writer, owed.silence);
    }
}

void SystemAudioRecorder::mixFollowers(float* out, uint32_t n, std::optional<Clock::time_point> wanted) {
    std::lock_guard lock(followersMutex_);
    const double rate = format_.sampleRate;
    const auto prebuffer = static_cast<size_t>(rate * followerPrebuffer) * 2;
    for (auto& [index, follower] : followers_) {
        size_t from = 0;  // where in `out` the queue's first frame goes
        if (wanted && follower->began) {
            // Each stream's audio by when it was captured: the server hands
            // the clock and the application their audio at moments of its
            // own, so how much is queued says little about which of it is due.
            const auto head = *follower->began + CaptureTimeline::seconds(static_cast<double>(follower->headPosition) / rate);
            const double late = std::chrono::duration<double>(head - *wanted).count();
            if (!follower->placed || std::fabs(late) > followerTolerance) {
                follower->placed = true;
                const auto offset = std::llround(late * rate);
                if (offset < 0) {
                    // Captured before it is due: what is older goes.
                    const size_t drop = std::min<size_t>(follower->fifo.size() / 2, static_cast<size_t>(-offset));
                    follower->fifo.erase(follower->fifo.begin(), follower->fifo.begin() + static_cast<long>(drop * 2));
                    follower->headPosition += drop;
                } else {
                    // Not due yet: silence until it is.
                    from = std::min<size_t>(n, static_cast<size_t>(offset));
                }
            }
        } else {
            if (!follower->primed && follower->fifo.size() < prebuffer) continue;
            follower->primed = follower->fifo.size() >= static_cast<size_t>(n) * 2;
        }
        const size_t take = std::min<size_t>(follower->fifo.size() / 2, n - from);
        for (size_t i = 0; i < take * 2; ++i) out[from * 2 + i] += follower->fifo[i];
        follower->fifo.erase(follower->fifo.begin(), follower->fifo.begin() + static_cast<long>(take * 2));
        follower->headPosition += take;
    }
}

void SystemAudioRecorder::releaseAhead() {
    {
        std::lock_guard lock(clockMutex_);
        if (ahead_.empty()) return;
    }
    // Without the stream's timing nothing waits.
    onClock(nullptr, 0);
}

void SystemAudioRecorder::writeTracked(const PcmBuffer& buffer, TrackWriter& writer, uint32_t silence) {
    auto level = AudioLevel::peak(buffer);
    bool muted = withState([&](LockedState& s) {
        if (!level) s.levelMeasurable = false;
        else if (*level >= 0.01f) s.lastSoundAt = Clock::now();
        return s.muted;
    });
    std::unique_ptr<PcmBuffer> silent;
    const PcmBuffer* toWrite = &buffer;
    if (muted) {
        silent = AudioLevel::silence(buffer);
        if (!silent) return;
        toWrite = silent.get();
    }
    writer.write(*toWrite, silence);
    liveAudio_.forward(*toWrite);
}

void SystemAudioRecorder::refresh(const Scope& scope) {
    if (!isRecording_ || scope.isEverything()) return;
    // On the tap's queue: a device change may be replacing the connection.
    queue_->sync([&] {
        if (!isRecording_ || !clock_) return;
        auto description = describe(scope);
        {
            std::lock_guard lock(fieldsMutex_);
            if (description.objects.empty() || description.objects == tappedObjects_) return;
        }
        if (!connection_->isReady()) {
            bool first;
            {
                std::lock_guard lock(fieldsMutex_);
                first = !refreshFailed_;
                refreshFailed_ = true;
            }
            if (first)
                captureLog("system tap: can't update the tapped processes (status " + std::to_string(connection_->lastError()) +
                           ") — keeping the ones it started with");
            return;
        }
        // What the clock gathered is the whole machine's; from now on it
        // hands over block by block.
        clock_->setHandOverFrames(0);
        {
            std::lock_guard lock(fieldsMutex_);
            tappedObjects_ = description.objects;
            // From the whole machine to applications: their audio comes the
            // prebuffer's time late, which the track makes up by leaving out
            // as much of the clock's time while they prime.
            if (scope_.isEverything()) narrowingFrames_ = static_cast<uint64_t>(format_.sampleRate * followerPrebuffer);
            scope_ = scope;
        }
        syncFollowedStreams();
        captureLog("system tap: now following " + std::to_string(description.objects.size()) + " process(es)");
    });
}

void SystemAudioRecorder::watchStart(std::function<void()> moved) {
    withState([&](LockedState& s) { s.startMoved = std::move(moved); });
}

void SystemAudioRecorder::endAt(Clock::time_point end) {
    withState([&](LockedState& s) { s.timeline.endAt(end); });
}

std::shared_future<TrackWriter::Outcome> SystemAudioRecorder::stop(std::optional<Clock::time_point> end) {
    if (!isRecording_) return TrackWriter::finished();
    if (end) endAt(*end);
    isRecording_ = false;
    // Wait for a device change or follower update in progress; later ones see
    // that recording ended and do nothing.
    queue_->sync([] {});
    if (connection_ && subscription_) connection_->unsubscribe(subscription_);
    subscription_ = 0;
    if (clock_) clock_->close();
    // Audio held after a gap goes into the track now, the gap before it,
    // and the audio held for its moment up to the stop's moment.
    bool held;
    {
        std::lock_guard lock(clockMutex_);
        settleNow_ = true;
        held = !settling_.empty() || !ahead_.empty();
    }
    if (held) onClock(nullptr, 0);
    {
        std::lock_guard lock(clockMutex_);
        ahead_.clear();
    }
    // What waits for the applications' audio goes in with what came of it.
    if (auto writer = withState([](LockedState& s) { return s.writer; })) payOwed(*writer, true);
    if (end) {
        // Time up to the stop's moment that no audio reached (the output
        // device gone and none back yet, or the last blocks still on
        // their way) becomes silence, as far as a gap is closed: the track
        // ends at the stop, as the other track does.
        auto [writer, timeline] = withState([](LockedState& s) { return std::make_pair(s.writer, s.timeline); });
        uint32_t silence = 0;
        {
            std::lock_guard lock(clockMutex_);
            auto from = gapSince_ ? gapSince_ : (deliveries_ ? deliveries_->audioEnd() : std::nullopt);
            silence = timeline.silenceUpTo(*end, from, format_.sampleRate);
        }
        if (writer && silence > 0) writer->write(TrackWriter::Tape{}, silence);
    }
    auto closed = cleanup(true);
    liveAudio_.install({});
    return closed;
}

std::shared_future<TrackWriter::Outcome> SystemAudioRecorder::cleanup(bool keepTrack) {
    std::map<uint32_t, std::unique_ptr<Follower>> followers;
    {
        std::lock_guard lock(followersMutex_);
        followers.swap(followers_);
    }
    for (auto& [index, follower] : followers) follower->close();
    followers.clear();
    clock_.reset();
    {
        std::lock_guard lock(owedMutex_);
        owed_.clear();
    }
    auto writer = withState([](LockedState& s) { return std::move(s.writer); });
    connection_.reset();
    // The writer finishes the track whatever the disk does, without holding
    // the stop. A track of a start that failed is not made at all.
    if (!writer) return TrackWriter::finished();
    return keepTrack ? writer->finish() : writer->abandon();
}

}  // namespace scribwell
