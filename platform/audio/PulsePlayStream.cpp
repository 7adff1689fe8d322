#include "platform/audio/PulsePlayStream.h"

#include "platform/audio/PulseStreamOpening.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>

namespace platform {

namespace {
// How long a closing stream waits for the server to say it is gone.
constexpr auto disconnectWait = std::chrono::seconds(2);
}  // namespace

struct PulsePlayCallbacks {
    static void notify(PulsePlayStream* self, PulsePlayStream::Event event) {
        if (!self->onEvent_ || self->closing_) return;
        try {
            self->onEvent_(event);
        } catch (...) {
            std::fprintf(stderr, "audio stream %s: an event was lost\n", self->options_.name.c_str());
        }
    }

    static void fail(PulsePlayStream* self, const std::string& why) {
        if (self->failed_) return;
        self->failed_ = true;
        self->failure_ = why;
        notify(self, PulsePlayStream::Event::failed);
    }

    static void state(pa_stream* s, void* userdata) {
        auto* self = static_cast<PulsePlayStream*>(userdata);
        self->connection_->mainloop()->signal();
        if (pa_stream_get_state(s) == PA_STREAM_FAILED && !self->closing_)
            fail(self, pa_strerror(pa_context_errno(pa_stream_get_context(s))));
    }

    // The server has room for `room` more bytes: the source fills what it can.
    static void write(pa_stream* s, size_t room, void* userdata) {
        auto* self = static_cast<PulsePlayStream*>(userdata);
        const size_t frameBytes = sizeof(float) * self->options_.channels;
        while (room >= frameBytes && !self->sourceEnded_ && !self->failed_ && !self->closing_) {
            void* data = nullptr;
            size_t bytes = room;
            if (pa_stream_begin_write(s, &data, &bytes) < 0 || !data || bytes < frameBytes) return;
            size_t frames = 0;
            try {
                frames = self->source_(static_cast<float*>(data), bytes / frameBytes);
            } catch (const std::exception& e) {
                pa_stream_cancel_write(s);
                return fail(self, e.what());
            } catch (...) {
                pa_stream_cancel_write(s);
                return fail(self, "the sound could not be read");
            }
            if (frames == 0) {
                // Nothing yet: the source calls `more` when it has.
                pa_stream_cancel_write(s);
                return;
            }
            if (frames == PulsePlayStream::endOfSound) {
                pa_stream_cancel_write(s);
                // What was given sounds to its end (also a stream that had
                // not gathered enough to start), then it is told.
                self->sourceEnded_ = true;
                self->draining_ = pa_stream_drain(s, &drained, self);
                return;
            }
            frames = std::min(frames, bytes / frameBytes);
            if (pa_stream_write(s, data, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return fail(self, pa_strerror(pa_context_errno(pa_stream_get_context(s))));
            self->given_ += static_cast<int64_t>(frames);
            room -= std::min(room, frames * frameBytes);
        }
    }

    static void drained(pa_stream*, int success, void* userdata) {
        auto* self = static_cast<PulsePlayStream*>(userdata);
        if (self->draining_) {
            pa_operation_unref(self->draining_);
            self->draining_ = nullptr;
        }
        if (!success) return;
        self->soundEnded_ = true;
        notify(self, PulsePlayStream::Event::ended);
    }

    // Whether the server still lists a playback stream.
    struct Listing {
        PulseLoop* loop;
        bool listed = false;
        bool answered = false;
    };
    static void listed(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
        auto* listing = static_cast<Listing*>(userdata);
        if (info) listing->listed = true;
        if (eol == 0) return;
        listing->answered = true;
        listing->loop->signal();
    }

    static void forgetDrain(PulsePlayStream* self) {
        if (!self->draining_) return;
        pa_operation_cancel(self->draining_);
        pa_operation_unref(self->draining_);
        self->draining_ = nullptr;
    }
};

std::unique_ptr<PulsePlayStream> PulsePlayStream::open(std::shared_ptr<PulseConnection> connection, Options options,
                                                       Source source, EventHandler onEvent) {
    if (!connection) throw PulseError(PA_ERR_CONNECTIONREFUSED, "no connection to the sound server");
    std::unique_ptr<PulsePlayStream> self(new PulsePlayStream());
    self->connection_ = std::move(connection);
    self->options_ = std::move(options);
    self->source_ = std::move(source);
    self->onEvent_ = std::move(onEvent);
    auto* loop = self->connection_->mainloop();

    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = self->options_.rate;
    spec.channels = static_cast<uint8_t>(self->options_.channels);
    if (!pa_sample_spec_valid(&spec)) throw PulseError(PA_ERR_INVALID, "invalid playback format");
    pa_channel_map map;
    if (!pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT))
        throw PulseError(PA_ERR_INVALID, "no channel map for that many channels");

    pa_buffer_attr attr;
    attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(self->options_.latency.count()) * PA_USEC_PER_MSEC, &spec));
    // The server's timing comes along by itself, so that what has been
    // heard can be told at any moment without asking it. Between its
    // reports the time runs on from the last; a report that finds the
    // output later than that (it took a moment to start) sets it back.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_VARIABLE_RATE | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_NOT_MONOTONIC);
    std::lock_guard held(*loop);
    // Failures while connecting are thrown, not reported as events.
    self->closing_ = true;
    auto* raw = self.get();
    self->stream_ = openPulseStream(
        *self->connection_, {self->options_.name, spec, &map, self->options_.properties, "cannot create a playback stream", "cannot play"},
        [raw](pa_stream* stream) {
            pa_stream_set_state_callback(stream, &PulsePlayCallbacks::state, raw);
            pa_stream_set_write_callback(stream, &PulsePlayCallbacks::write, raw);
        },
        [&](pa_stream* stream) { return pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr); });
    self->closing_ = false;
    return self;
}

PulsePlayStream::~PulsePlayStream() { close(); }

void PulsePlayStream::close() {
    if (!connection_) return;
    auto* loop = connection_->mainloop();
    loop->lock();
    if (!stream_) return loop->unlock();
    closing_ = true;
    PulsePlayCallbacks::forgetDrain(this);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    // The stream is let go once the server no longer has it: a look at the
    // server's streams right after does not find it. The server answers
    // the disconnection (the state callback wakes this thread; closing, it
    // tells nobody); a server that answers before its own list has caught
    // up (PipeWire's service lists a stream until its graph has dropped
    // it) is asked until the stream is gone from that list. A server that
    // takes too long, or a loop that no longer runs, is not waited for.
    const uint32_t index = pa_stream_get_index(stream_);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) && pa_stream_disconnect(stream_) >= 0 && loop->running()) {
        const auto deadline = std::chrono::steady_clock::now() + disconnectWait;
        pa_context* context = connection_->context();
        auto connected = [&] { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) != 0; };
        bool waiting = true;
        while (waiting && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) && connected()) waiting = loop->waitUntil(deadline);
        while (waiting && index != PA_INVALID_INDEX && connected()) {
            PulsePlayCallbacks::Listing listing{loop};
            pa_operation* asked = pa_context_get_sink_input_info(context, index, &PulsePlayCallbacks::listed, &listing);
            if (!asked) break;
            while (waiting && !listing.answered && connected()) waiting = loop->waitUntil(deadline);
            if (!listing.answered) pa_operation_cancel(asked);
            pa_operation_unref(asked);
            if (!listing.listed) break;
        }
    }
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    loop->unlock();
}

namespace {
// Runs `change` on the stream with the connection's loop held; nothing
// once the stream is closed (which another thread may do meanwhile: it is
// looked at under the lock) or has failed.
template <class Change>
bool withStream(const std::shared_ptr<PulseConnection>& connection, pa_stream* const& stream, const bool& failed,
                Change change) {
    if (!connection) return false;
    auto* loop = connection->mainloop();
    loop->lock();
    const bool good = stream && !failed && PA_STREAM_IS_GOOD(pa_stream_get_state(stream));
    if (good) change();
    loop->unlock();
    return good;
}

void done(pa_operation* operation) {
    if (operation) pa_operation_unref(operation);
}
}  // namespace

void PulsePlayStream::play() {
    withStream(connection_, stream_, failed_, [this] {
        corked_ = false;
        done(pa_stream_cork(stream_, 0, nullptr, nullptr));
        // When the output really starts is known from the server's next report.
        done(pa_stream_update_timing_info(stream_, nullptr, nullptr));
    });
}

void PulsePlayStream::pause() {
    withStream(connection_, stream_, failed_, [this] {
        corked_ = true;
        done(pa_stream_cork(stream_, 1, nullptr, nullptr));
        done(pa_stream_update_timing_info(stream_, nullptr, nullptr));
    });
}

bool PulsePlayStream::restart(const std::function<void()>& reset) {
    return withStream(connection_, stream_, failed_, [this, &reset] {
        if (reset) reset();
        PulsePlayCallbacks::forgetDrain(this);
        sourceEnded_ = soundEnded_ = false;
        given_ = heard_ = 0;
        // The server asks for audio again once its queue is empty.
        done(pa_stream_flush(stream_, nullptr, nullptr));
    });
}

void PulsePlayStream::more() {
    withStream(connection_, stream_, failed_, [this] {
        const size_t room = pa_stream_writable_size(stream_);
        if (room != static_cast<size_t>(-1) && room > 0 && !closing_) PulsePlayCallbacks::write(stream_, room, this);
    });
}

void PulsePlayStream::setRate(uint32_t rate) {
    withStream(connection_, stream_, failed_, [this, rate] {
        options_.rate = rate;
        done(pa_stream_update_sample_rate(stream_, rate, nullptr, nullptr));
    });
}

bool PulsePlayStream::hasFailed() const {
    if (!connection_) return false;
    auto* loop = connection_->mainloop();
    loop->lock();
    const bool failed = stream_ && (failed_ || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)));
    loop->unlock();
    return failed;
}

int64_t PulsePlayStream::heardFrames() const {
    if (!connection_) return 0;
    auto* loop = connection_->mainloop();
    loop->lock();
    if (stream_ && !failed_) {
        int64_t heard = given_;
        pa_usec_t latency = 0;
        int negative = 0;
        // What was written less what the server still holds ahead of the
        // output. Until the server's timing has come (just after the open
        // or a restart) nothing counts as heard yet.
        if (!soundEnded_) {
            if (pa_stream_get_latency(stream_, &latency, &negative) < 0)
                heard = 0;
            else if (!negative)
                heard -= static_cast<int64_t>(latency * options_.rate / PA_USEC_PER_SEC);
        }
        heard_ = std::clamp<int64_t>(heard, 0, given_);
    }
    const int64_t heard = heard_;
    loop->unlock();
    return heard;
}

bool PulsePlayStream::isPlaying() const {
    if (!connection_) return false;
    auto* loop = connection_->mainloop();
    loop->lock();
    const bool playing = stream_ && !corked_ && !soundEnded_ && !failed_;
    loop->unlock();
    return playing;
}

}  // namespace platform
