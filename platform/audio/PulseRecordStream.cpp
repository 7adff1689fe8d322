#include "platform/audio/PulseRecordStream.h"

#include "platform/audio/PulseStreamOpening.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>

namespace platform {

namespace {

// How soon after an answer the server is asked again, while a stream
// measures when it began.
constexpr pa_usec_t askInterval = 7 * PA_USEC_PER_MSEC;

// How much of its audio a stream measures through, and through how much of
// it the server's account may be found to have changed. A combined sink
// tells its true latency within a second of beginning to play; later, a
// stream that stalls and does not catch up (a combined sink on a starved
// machine) looks begun later too, while its first frame was captured when
// it was.
constexpr double measuringSeconds = 3;
constexpr double accountChangesSeconds = 1.5;

// How much later than the start kept so far the earliest answer of a while
// must place it before the server's account is taken to have changed. A
// monitor's answers may all come a block of the sink's late (some 15 ms,
// held back from the stream and not counted) for seconds at a time, so a
// block and a half: a smaller error of the account stays.
constexpr auto accountJump = std::chrono::milliseconds(25);

// How many filters, one the master of the next, a source is followed through.
constexpr int mostMasters = 8;

// The longest fragment a stream of a filter over a sink's monitor asks for.
constexpr pa_usec_t shortestFragment = 10 * PA_USEC_PER_MSEC;

}  // namespace

struct PulseStreamCallbacks {
    static void notify(PulseRecordStream* self, PulseRecordStream::Event event) {
        if (!self->onEvent_) return;
        try {
            self->onEvent_(event);
        } catch (...) {
            std::fprintf(stderr, "audio stream %s: an event was lost\n", self->options_.name.c_str());
        }
    }

    // Calls the data handler; nothing it throws may escape into the sound
    // server's event loop: a failing handler loses this block, never the stream.
    static void deliver(PulseRecordStream* self, const float* samples, size_t frames) {
        if (frames == 0) return;
        const PulseRecordStream::Timing timing = self->timing_;
        self->timing_.position += frames;
        if (!self->onData_) return;
        try {
            self->onData_(samples, frames, timing);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "audio stream %s: dropped a block: %s\n", self->options_.name.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "audio stream %s: dropped a block\n", self->options_.name.c_str());
        }
    }

    // Hands over what was gathered, if anything.
    static void handOverGathered(PulseRecordStream* self) {
        if (self->gathered_.empty()) return;
        deliver(self, self->gathered_.data(), self->gathered_.size() / self->options_.channels);
        self->gathered_.clear();
    }

    static void take(PulseRecordStream* self, const float* samples, size_t frames) {
        const size_t wanted = self->options_.handOverFrames;
        if (wanted == 0 || !self->handedOver_ || (self->gathered_.empty() && frames >= wanted)) {
            self->handedOver_ = true;
            deliver(self, samples, frames);
            return;
        }
        self->gathered_.insert(self->gathered_.end(), samples, samples + frames * self->options_.channels);
        if (self->gathered_.size() >= wanted * self->options_.channels) handOverGathered(self);
    }

    static void state(pa_stream* s, void* userdata) {
        auto* self = static_cast<PulseRecordStream*>(userdata);
        self->connection_->mainloop()->signal();
        auto st = pa_stream_get_state(s);
        // A stream that ends, moves or pauses is followed by another, or
        // resumes: its first blocks are taken as they come (see PulseLoop).
        if (!PA_STREAM_IS_GOOD(st)) self->connection_->mainloop()->settle();
        if ((st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) && !self->closing_ && !self->failedReported_) {
            handOverGathered(self);
            self->failedReported_ = true;
            self->failure_ = st == PA_STREAM_TERMINATED ? "the stream ended" : pa_strerror(pa_context_errno(pa_stream_get_context(s)));
            notify(self, PulseRecordStream::Event::failed);
        }
    }

    // The stream has measured when it began through its first seconds.
    static bool measured(const PulseRecordStream* self) {
        return static_cast<double>(self->timing_.position) >= measuringSeconds * self->options_.rate;
    }

    // Takes an answer's word on when the stream began. Answers err late, so
    // the earliest is kept. But where, through the stream's first moments,
    // every answer over a while (two of the stream's fragments, so that
    // answers at every point of the server's cycle are among them, and some
    // given as audio came in) places the start well after the one kept, the
    // server's account has changed, and the earliest of those answers is
    // kept from then on: a sink that has not measured itself yet (a combined
    // sink in its first second of playing) tells too little latency, or
    // none, which makes its monitor's audio look captured earlier than it
    // was. A stream whose audio stops keeps its start: answers that see no
    // more of it written only drift later. What answers said before the
    // sink told any latency is set aside at the first that tells one, and
    // an answer that tells none after that is not taken: a sink behind its
    // time (a starved machine) has less than no latency, which the server
    // gives as none, so the answer would place the start early by as much
    // as the sink is behind, and the earliest answer is kept.
    static void heard(PulseRecordStream* self, PulseRecordStream::Timing::Clock::time_point at,
                      PulseRecordStream::Timing::Clock::time_point began, bool fresh, bool sinkTold) {
        if (self->sinkTold_ && !sinkTold) return;
        auto& recent = self->recent_;
        if (self->timing_.began && sinkTold && !self->sinkTold_) {
            self->timing_.began.reset();
            recent.clear();
        }
        self->sinkTold_ = self->sinkTold_ || sinkTold;
        recent.push_back({at, began, fresh});
        while (!recent.empty() && recent.front().at < at - self->window_) recent.pop_front();
        if (!self->timing_.began) {
            self->timing_.began = began;
            self->accountSince_ = at;
            return;
        }
        if (began < *self->timing_.began) {
            self->timing_.began = began;
            return;
        }
        if (static_cast<double>(self->timing_.position) >= accountChangesSeconds * self->options_.rate) return;
        if (at - self->accountSince_ < self->window_ || std::none_of(recent.begin(), recent.end(), [](auto& a) { return a.fresh; })) return;
        const auto lowest = std::min_element(recent.begin(), recent.end(), [](auto& a, auto& b) { return a.began < b.began; })->began;
        if (lowest - *self->timing_.began <= accountJump) return;
        self->timing_.began = lowest;
        self->accountSince_ = at;
    }

    // Asks the server where the stream's audio stands, unless a question is
    // under way; a server that can't be asked gives no timing.
    static void ask(PulseRecordStream* self) {
        if (!self->timed_ || !self->sourceFollowed_ || self->asking_ || self->askingSink_ || self->closing_ || self->timing_.settled)
            return;
        self->waiting_.reset();
        self->sinkHeard_.reset();
        self->asking_ = pa_stream_update_timing_info(self->stream_, &answered, self);
        if (!self->asking_) {
            refused(self);
            return;
        }
        // Asked after the stream, so that the sink's answer tells its
        // latency at a moment after the stream's.
        if (self->heardSink_ == PA_INVALID_INDEX) return;
        self->askingSink_ = pa_context_get_sink_info_by_index(pa_stream_get_context(self->stream_), self->heardSink_, &sinkAnswered, self);
        if (!self->askingSink_) self->heardSink_ = PA_INVALID_INDEX;
    }

    // Asks again a moment after an answer. Answers right after a read all
    // come at the same point of the server's cycle of handing audio on, and
    // at some points it has audio under way that it does not count yet;
    // asked at other moments, it tells the rest.
    static void askSoon(PulseRecordStream* self) {
        if (self->nextAsk_ || self->closing_ || self->timing_.settled) return;
        self->nextAsk_ = pa_context_rttime_new(pa_stream_get_context(self->stream_), pa_rtclock_now() + askInterval, &askNow, self);
    }

    static void askNow(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
        auto* self = static_cast<PulseRecordStream*>(userdata);
        api->time_free(event);
        self->nextAsk_ = nullptr;
        ask(self);
    }

    // No timing: the stream's audio goes on without it.
    static void refused(PulseRecordStream* self) {
        self->timingRefused_ = true;
        self->timing_.settled = true;
        if (self->stream_ && !self->closing_) read(self->stream_, pa_stream_readable_size(self->stream_), self);
    }

    static void answered(pa_stream* s, int success, void* userdata) {
        auto* self = static_cast<PulseRecordStream*>(userdata);
        if (self->asking_) {
            pa_operation_unref(self->asking_);
            self->asking_ = nullptr;
        }
        if (self->closing_) return;
        const pa_timing_info* info = success ? pa_stream_get_timing_info(s) : nullptr;
        if (!info || info->write_index_corrupt || info->write_index < 0) {
            // Asked again soon; with no answer at all, the first audio goes
            // on without one.
            if (!self->timing_.began) refused(self);
            else askSoon(self);
            return;
        }
        using namespace std::chrono;
        self->waiting_ = PulseRecordStream::Reading{
            PulseRecordStream::Timing::Clock::time_point(duration_cast<PulseRecordStream::Timing::Clock::duration>(
                seconds(info->timestamp.tv_sec) + microseconds(info->timestamp.tv_usec))),
            info->source_usec, info->sink_usec, info->write_index};
        settle(self);
    }

    // The latency of the sink a source made from its monitor hears, as it
    // was when the server answered, and when its answer came.
    static void sinkAnswered(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto* self = static_cast<PulseRecordStream*>(userdata);
        if (eol == 0 && info) {
            self->sinkHeard_ = {info->latency, PulseRecordStream::Timing::Clock::now()};
            return;
        }
        if (self->askingSink_) {
            pa_operation_unref(self->askingSink_);
            self->askingSink_ = nullptr;
        }
        if (self->closing_) return;
        // A sink that can't be asked may be gone, and its monitor with it:
        // the source is followed again before another answer is taken.
        if (!self->sinkHeard_) {
            follow(self);
            return;
        }
        settle(self);
    }

    // Takes the stream's answer once the sink's, if asked, is in too.
    static void settle(PulseRecordStream* self) {
        if (self->asking_ || self->askingSink_) return;
        auto reading = std::exchange(self->waiting_, std::nullopt);
        if (!reading || !self->sourceFollowed_) {
            askSoon(self);
            return;
        }
        if (self->heardSink_ != PA_INVALID_INDEX) {
            // An answer asked without the sink's (before the source was
            // followed to it) would place the start early.
            if (!self->sinkHeard_) {
                askSoon(self);
                return;
            }
            // The sink's latency when the server answered, a moment after it
            // answered for the stream: at the stream's moment it was that
            // moment more, less any block the sink played ahead between. The
            // moment is taken as the time from the stream's answer, on the
            // server's clock, to the arrival of the sink's, which it never
            // exceeds, so the start errs only late. The time between the two
            // answers' arrival would not bound it: a busy server may send
            // the stream's answer together with the sink's, milliseconds
            // after it measured the stream, and the start would then be
            // placed that much early. A sink that tells none is taken as a
            // monitor's is.
            using namespace std::chrono;
            const auto [latency, heardAt] = *self->sinkHeard_;
            const auto since = std::max<int64_t>(0, duration_cast<microseconds>(heardAt - reading->at).count());
            if (latency > 0) reading->sinkUsec += latency + static_cast<uint64_t>(since);
        }
        reckon(self, *reading);
    }

    static void reckon(PulseRecordStream* self, const PulseRecordStream::Reading& reading) {
        // At the server's moment the stream had `write_index` bytes written,
        // and the next frame was captured `source_usec` before it (or, for a
        // monitor, is played `sink_usec` after it): back from there by what
        // was written is the first frame.
        using namespace std::chrono;
        using Clock = PulseRecordStream::Timing::Clock;
        pa_stream* s = self->stream_;
        const auto at = reading.at;
        const pa_sample_spec* spec = pa_stream_get_sample_spec(s);
        const double written = static_cast<double>(reading.writeIndex) / static_cast<double>(pa_frame_size(spec)) / spec->rate;
        const auto began = at - microseconds(reading.sourceUsec) + microseconds(reading.sinkUsec) - duration_cast<Clock::duration>(duration<double>(written));
        const bool first = !self->timing_.began;
        heard(self, at, began, reading.writeIndex != self->lastWritten_, reading.sinkUsec > 0);
        self->lastWritten_ = reading.writeIndex;
        if (measured(self)) self->timing_.settled = true;
        askSoon(self);
        // The audio that waited for the first answer goes on now.
        if (first) read(s, pa_stream_readable_size(s), self);
    }

    // Follows the stream's source through its masters (a filter names its
    // own in "device.master_device") to a sink's monitor, if it is made
    // from one; its first audio waits until then.
    static void follow(PulseRecordStream* self) {
        cancel(self->following_);
        cancel(self->askingSink_);
        cancel(self->shortening_);
        self->waiting_.reset();
        self->sourceFollowed_ = false;
        self->heardSink_ = PA_INVALID_INDEX;
        self->mastersFollowed_ = 0;
        self->nextMaster_.clear();
        if (self->timed_ && self->deviceIndex_ != PA_INVALID_INDEX)
            self->following_ = pa_context_get_source_info_by_index(pa_stream_get_context(self->stream_), self->deviceIndex_, &sourceFound, self);
        if (!self->following_) followed(self);
    }

    static void sourceFound(pa_context* context, const pa_source_info* info, int eol, void* userdata) {
        auto* self = static_cast<PulseRecordStream*>(userdata);
        if (eol == 0 && info) {
            self->nextMaster_.clear();
            // A monitor recorded itself has its sink counted by the server.
            if (info->monitor_of_sink != PA_INVALID_INDEX) {
                if (self->mastersFollowed_ > 0) self->heardSink_ = info->monitor_of_sink;
            } else if (const char* master = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_MASTER_DEVICE);
                       master && *master && self->mastersFollowed_ < mostMasters) {
                self->nextMaster_ = master;
            }
            return;
        }
        if (self->following_) {
            pa_operation_unref(self->following_);
            self->following_ = nullptr;
        }
        if (self->closing_) return;
        if (eol > 0 && !self->nextMaster_.empty()) {
            ++self->mastersFollowed_;
            self->following_ = pa_context_get_source_info_by_name(context, std::exchange(self->nextMaster_, {}).c_str(), &sourceFound, self);
            if (self->following_) return;
        }
        followed(self);
    }

    static void followed(PulseRecordStream* self) {
        self->sourceFollowed_ = true;
        if (self->heardSink_ != PA_INVALID_INDEX) shortenFragments(self);
        ask(self);
    }

    // A sink that can rewind what it has played ahead holds up to one of its
    // blocks of that audio back from a filter made of its monitor, and the
    // server counts it nowhere: such a stream's audio comes up to a block
    // later than its answers say. The sink's blocks are as long as the
    // latency its streams ask for, so a stream of such a filter asks for
    // short fragments.
    static void shortenFragments(PulseRecordStream* self) {
        if (self->shortening_) return;
        const pa_sample_spec* spec = pa_stream_get_sample_spec(self->stream_);
        const pa_buffer_attr* given = pa_stream_get_buffer_attr(self->stream_);
        const uint32_t shortest = static_cast<uint32_t>(pa_usec_to_bytes(shortestFragment, spec));
        if (!given || given->fragsize <= shortest) return;
        pa_buffer_attr attr = *given;
        attr.fragsize = shortest;
        self->shortening_ = pa_stream_set_buffer_attr(self->stream_, &attr, &shortened, self);
    }

    static void shortened(pa_stream*, int, void* userdata) {
        auto* self = static_cast<PulseRecordStream*>(userdata);
        if (self->shortening_) {
            pa_operation_unref(self->shortening_);
            self->shortening_ = nullptr;
        }
    }

    static void cancel(pa_operation*& operation) {
        if (!operation) return;
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
        operation = nullptr;
    }

    static void read(pa_stream* s, size_t readable, void* userdata) {
        auto* self = static_cast<PulseRecordStream*>(userdata);
        // The stream's first audio stays in the library until the server
        // has said when the stream began.
        if (self->timed_ && !self->timing_.began && !self->timingRefused_) {
            ask(self);
            return;
        }
        const void* data = nullptr;
        size_t bytes = 0;
        // Each call into the library checks the process and takes its lock:
        // the fragments readable now are taken, and no further peek asks
        // whether more came (more calls this again).
        for (size_t taken = 0; taken < readable; taken += bytes) {
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            if (data && !self->closing_ && self->onData_)
                take(self, static_cast<const float*>(data), bytes / (sizeof(float) * self->options_.channels));
            pa_stream_drop(s);
        }
        ask(self);
    }

    static void moved(pa_stream* s, void* userdata) {
        auto* self = static_cast<PulseRecordStream*>(userdata);
        self->connection_->mainloop()->settle();
        if (const char* name = pa_stream_get_device_name(s)) self->deviceName_ = name;
        self->deviceIndex_ = pa_stream_get_device_index(s);
        if (self->closing_) return;
        follow(self);
        notify(self, PulseRecordStream::Event::moved);
    }

    static void suspended(pa_stream* s, void* userdata) {
        auto* self = static_cast<PulseRecordStream*>(userdata);
        self->connection_->mainloop()->settle();
        if (self->closing_) return;
        const bool suspended = pa_stream_is_suspended(s) > 0;
        if (suspended) handOverGathered(self);
        if (self->onEvent_) notify(self, suspended ? PulseRecordStream::Event::suspended : PulseRecordStream::Event::resumed);
    }
};

void PulseRecordStream::Options::channelsOf(const PulseSource& source) {
    // A source has at least one channel and at most what the server can hold.
    channels = std::clamp<uint32_t>(source.channels, 1, PA_CHANNELS_MAX);
    channelMap = channels == source.channels ? source.channelMap : std::string();
}

std::unique_ptr<PulseRecordStream> PulseRecordStream::open(std::shared_ptr<PulseConnection> connection, Options options, DataHandler onData,
                                                           EventHandler onEvent) {
    TimedDataHandler untimed;
    if (onData) untimed = [onData = std::move(onData)](const float* samples, size_t frames, const Timing&) { onData(samples, frames); };
    return open(std::move(connection), std::move(options), std::move(untimed), std::move(onEvent), false);
}

std::unique_ptr<PulseRecordStream> PulseRecordStream::open(std::shared_ptr<PulseConnection> connection, Options options,
                                                           TimedDataHandler onData, EventHandler onEvent) {
    return open(std::move(connection), std::move(options), std::move(onData), std::move(onEvent), true);
}

std::unique_ptr<PulseRecordStream> PulseRecordStream::open(std::shared_ptr<PulseConnection> connection, Options options,
                                                           TimedDataHandler onData, EventHandler onEvent, bool timed) {
    if (!connection) throw PulseError(PA_ERR_CONNECTIONREFUSED, "no connection to the sound server");
    std::unique_ptr<PulseRecordStream> self(new PulseRecordStream());
    self->timed_ = timed;
    self->connection_ = std::move(connection);
    self->options_ = std::move(options);
    self->onData_ = std::move(onData);
    self->onEvent_ = std::move(onEvent);
    auto* loop = self->connection_->mainloop();

    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = self->options_.rate;
    spec.channels = static_cast<uint8_t>(self->options_.channels);
    if (!pa_sample_spec_valid(&spec)) throw PulseError(PA_ERR_INVALID, "invalid recording format");
    pa_channel_map map;
    const bool mapped = !self->options_.channelMap.empty() && pa_channel_map_parse(&map, self->options_.channelMap.c_str()) &&
                        map.channels == spec.channels;

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = self->options_.fragmentFrames * pa_frame_size(&spec);
    int flags = PA_STREAM_ADJUST_LATENCY;
    if (self->options_.dontMove) flags |= PA_STREAM_DONT_MOVE;
    const char* device = self->options_.device ? self->options_.device->c_str() : nullptr;

    std::lock_guard held(*loop);
    // Failures while connecting are thrown, not reported as events.
    self->failedReported_ = true;
    auto* raw = self.get();
    try {
        self->stream_ = openPulseStream(
            *self->connection_, {self->options_.name, spec, mapped ? &map : nullptr, self->options_.properties, "cannot create a recording stream",
             "cannot record"},
            [raw](pa_stream* stream) {
                pa_stream_set_state_callback(stream, &PulseStreamCallbacks::state, raw);
                pa_stream_set_read_callback(stream, &PulseStreamCallbacks::read, raw);
                pa_stream_set_moved_callback(stream, &PulseStreamCallbacks::moved, raw);
                pa_stream_set_suspended_callback(stream, &PulseStreamCallbacks::suspended, raw);
                if (raw->options_.monitorSinkInput) pa_stream_set_monitor_stream(stream, *raw->options_.monitorSinkInput);
                raw->stream_ = stream;
            },
            [&](pa_stream* stream) { return pa_stream_connect_record(stream, device, &attr, static_cast<pa_stream_flags_t>(flags)); });
    } catch (const PulseError&) {
        self->closing_ = true;
        self->stream_ = nullptr;
        throw;
    }
    self->failedReported_ = false;
    // Its first blocks come as they are sent.
    loop->settle();
    // Room for a batch and the block that completes it (a second at most:
    // a larger batch grows as it fills).
    const size_t batch = std::min(self->options_.handOverFrames, self->options_.rate) + self->options_.fragmentFrames;
    if (self->options_.handOverFrames > 0) self->gathered_.reserve(batch * self->options_.channels);
    if (const char* name = pa_stream_get_device_name(self->stream_)) self->deviceName_ = name;
    self->deviceIndex_ = pa_stream_get_device_index(self->stream_);
    PulseStreamCallbacks::follow(raw);
    // Two fragments as the server gives them, and a good part of a second at least.
    uint32_t fragment = attr.fragsize;
    if (const pa_buffer_attr* given = pa_stream_get_buffer_attr(self->stream_)) fragment = given->fragsize;
    const auto fragmentTime = std::chrono::microseconds(pa_bytes_to_usec(fragment, &spec));
    self->window_ = std::max<PulseRecordStream::Timing::Clock::duration>(self->window_, 2 * fragmentTime);
    return self;
}

PulseRecordStream::~PulseRecordStream() { close(); }

void PulseRecordStream::close() {
    if (!stream_) return;
    auto* loop = connection_->mainloop();
    loop->lock();
    // The event thread is held: the handler runs here one last time.
    if (!closing_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) PulseStreamCallbacks::handOverGathered(this);
    closing_ = true;
    PulseStreamCallbacks::cancel(asking_);
    PulseStreamCallbacks::cancel(askingSink_);
    PulseStreamCallbacks::cancel(following_);
    PulseStreamCallbacks::cancel(shortening_);
    if (nextAsk_) {
        connection_->mainloop()->api()->time_free(nextAsk_);
        nextAsk_ = nullptr;
    }
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    loop->unlock();
}

void PulseRecordStream::setHandOverFrames(uint32_t frames) {
    if (!stream_) return;
    auto* loop = connection_->mainloop();
    loop->lock();
    options_.handOverFrames = frames;
    if (frames == 0 && !closing_) PulseStreamCallbacks::handOverGathered(this);
    loop->unlock();
}

bool PulseRecordStream::isRunning() const {
    if (!stream_) return false;
    auto* loop = connection_->mainloop();
    bool inThread = loop->inThread();
    if (!inThread) loop->lock();
    bool running = pa_stream_get_state(stream_) == PA_STREAM_READY;
    if (!inThread) loop->unlock();
    return running;
}

}  // namespace platform
