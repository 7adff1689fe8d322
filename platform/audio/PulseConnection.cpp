/*
 * Turns libpulse's callback-driven API into blocking calls. A query locks the loop, sends a
 * request whose callback fills a record on the caller's stack, and sleeps in waitFor() until the
 * event thread signals. Server events take the opposite path: they arrive on the event thread and
 * are handed to the subscribed handlers. One connection is shared by the whole process behind a
 * mutex, remade when it is no longer usable and ended once for good. PulseDevices::readOnce() goes
 * round all of that, driving a private loop on the calling thread under a deadline.
 */
#include "platform/audio/PulseConnection.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env/Environment.h"

namespace platform {

PulseError::PulseError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}

namespace {

// Copies the list into a map of its own, since the library's entry records hold good only during
// the callback that delivers them. A null list gives an empty map, and a key whose value can't be
// read as text is left out.
PulseProperties readProperties(const pa_proplist* list) {
    PulseProperties result;
    if (!list) return result;
    // The iterator's cursor: it must start as null and be passed back untouched on each turn.
    void* state = nullptr;
    while (const char* key = pa_proplist_iterate(list, &state)) {
        if (const char* value = pa_proplist_gets(list, key)) result[key] = value;
    }
    return result;
}

// A client of the server on `loop`, named as this program.
pa_context* newContext(pa_mainloop_api* loop, const std::string& clientName) {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "scribwell");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "scribwell");
    pa_context* context = pa_context_new_with_proplist(loop, clientName.c_str(), props);
    // The context keeps its own copy of the properties, so this list is freed whether or not a
    // context was made.
    pa_proplist_free(props);
    return context;
}

// A query in flight: the callbacks fill `items` and signal the loop.
template <class T>
struct Collect {
    // Not owned: the loop belongs to the connection, and the callback needs it only to wake the
    // waiter.
    PulseLoop* loop;
    std::vector<T> items;
    // Kept apart from waitFor()'s result, because an operation can finish while the server's
    // answer was a failure. Callers check both, so a list broken off halfway is not taken for a
    // whole one.
    bool failed = false;
};

}  // namespace

// The functions handed to the C library, gathered in one struct so that a single friend
// declaration opens PulseConnection's private members to them. Each gets its target back through
// `userdata`: the connection, a waiting query's record or the loop.
struct PulseCallbacks {
    // Does no more than wake the waiters: connect() and waitFor() read the new state themselves,
    // so a state change seen twice or late does no harm.
    static void contextState(pa_context*, void* userdata) {
        auto* self = static_cast<PulseConnection*>(userdata);
        self->mainloop_->signal();
    }

    // The event type packs two values into one number, what kind of object and what happened to
    // it, so each is cut out with its own mask. For a removal the index names an object that is
    // already gone.
    static void subscription(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
        auto* self = static_cast<PulseConnection*>(userdata);
        PulseConnection::Facility facility;
        switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
            case PA_SUBSCRIPTION_EVENT_SOURCE: facility = PulseConnection::Facility::source; break;
            case PA_SUBSCRIPTION_EVENT_SINK: facility = PulseConnection::Facility::sink; break;
            case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT: facility = PulseConnection::Facility::sourceOutput; break;
            case PA_SUBSCRIPTION_EVENT_SINK_INPUT: facility = PulseConnection::Facility::sinkInput; break;
            case PA_SUBSCRIPTION_EVENT_CLIENT: facility = PulseConnection::Facility::client; break;
            case PA_SUBSCRIPTION_EVENT_SERVER: facility = PulseConnection::Facility::server; break;
            default: facility = PulseConnection::Facility::other; break;
        }
        PulseConnection::Change change;
        switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
            case PA_SUBSCRIPTION_EVENT_NEW: change = PulseConnection::Change::added; break;
            case PA_SUBSCRIPTION_EVENT_REMOVE: change = PulseConnection::Change::removed; break;
            default: change = PulseConnection::Change::changed; break;
        }
        // The handlers are copied out under the mutex and called after it is released. A handler
        // may therefore subscribe or unsubscribe without locking the mutex twice, and the shared
        // pointers keep a handler alive even if it is erased during its own call.
        std::vector<std::shared_ptr<PulseConnection::EventHandler>> handlers;
        {
            std::lock_guard lock(self->handlersMutex_);
            for (auto& [token, handler] : self->handlers_) handlers.push_back(handler);
        }
        for (auto& handler : handlers) {
            // An exception must not unwind through the C library's frames that called this
            // function. Catching it for each handler also lets the remaining handlers have the
            // notice.
            try {
                (*handler)(facility, change, index);
            } catch (...) {
                std::fprintf(stderr, "sound server: a change notice was lost\n");
            }
        }
    }

    // A null `info` is the server's failure. The signal is sent in both cases, or the waiting
    // thread would not be woken to see it.
    static void serverInfo(pa_context*, const pa_server_info* info, void* userdata) {
        auto* c = static_cast<Collect<PulseServerInfo>*>(userdata);
        if (info) {
            PulseServerInfo result;
            if (info->default_source_name) result.defaultSourceName = info->default_source_name;
            if (info->default_sink_name) result.defaultSinkName = info->default_sink_name;
            c->items.push_back(result);
        } else {
            c->failed = true;
        }
        c->loop->signal();
    }

    // One list callback for every kind of entry: collects what `convert`
    // makes of each entry, notes a failed listing, wakes the waiter at the end.
    template <class Info, class Item, Item (*convert)(const Info&)>
    static void list(pa_context*, const Info* info, int eol, void* userdata) {
        // The library calls this once per entry with `eol` 0, then once more with a positive `eol`
        // at the end or a negative one on failure. Two sinks make three calls: 0, 0, 1. An empty
        // listing makes only the last, so `items` stays empty without counting as failed, and the
        // waiter is woken once, not per entry.
        auto* c = static_cast<Collect<Item>*>(userdata);
        if (eol < 0) c->failed = true;
        if (info && eol == 0) c->items.push_back(convert(*info));
        if (eol) c->loop->signal();
    }

    // Null text becomes an empty string, and everything is copied because `info` belongs to the
    // library.
    static PulseSource source(const pa_source_info& info) {
        PulseSource s;
        s.index = info.index;
        s.name = info.name ? info.name : "";
        s.description = info.description ? info.description : "";
        s.driver = info.driver ? info.driver : "";
        s.channels = info.sample_spec.channels;
        char map[PA_CHANNEL_MAP_SNPRINT_MAX];
        // An invalid map is not printed, which leaves `channelMap` empty.
        if (pa_channel_map_valid(&info.channel_map) && pa_channel_map_snprint(map, sizeof map, &info.channel_map)) s.channelMap = map;
        s.rate = info.sample_spec.rate;
        // The library marks "no such object" with PA_INVALID_INDEX. It becomes an unset optional
        // here, so callers never compare against that number.
        if (info.monitor_of_sink != PA_INVALID_INDEX) s.monitorOfSink = info.monitor_of_sink;
        if (info.owner_module != PA_INVALID_INDEX) s.ownerModule = info.owner_module;
        s.running = info.state == PA_SOURCE_RUNNING;
        s.suspended = info.state == PA_SOURCE_SUSPENDED;
        s.properties = readProperties(info.proplist);
        return s;
    }

    static PulseSink sink(const pa_sink_info& info) {
        PulseSink s;
        s.index = info.index;
        s.name = info.name ? info.name : "";
        s.description = info.description ? info.description : "";
        s.monitorSourceName = info.monitor_source_name ? info.monitor_source_name : "";
        s.channels = info.sample_spec.channels;
        s.rate = info.sample_spec.rate;
        s.properties = readProperties(info.proplist);
        return s;
    }

    // A recording stream (source output) or a playback stream (sink input).
    template <class Info, uint32_t Info::*device>
    static PulseClientStream clientStream(const Info& info) {
        // The two library structs differ only in the name of the device field, `source` or `sink`,
        // so that field comes in as a member pointer and the rest is shared.
        PulseClientStream s;
        s.index = info.index;
        s.client = info.client;
        s.device = info.*device;
        s.corked = info.corked != 0;
        s.properties = readProperties(info.proplist);
        return s;
    }

    static std::pair<uint32_t, PulseProperties> client(const pa_client_info& info) {
        return {info.index, readProperties(info.proplist)};
    }

    // The instances of list() are named once here, each pairing a library struct with its
    // converter. The item type must match the Collect<T> the query passes as `userdata`: the cast
    // in list() can't check it.
    static constexpr auto sourceInfo = &list<pa_source_info, PulseSource, &source>;
    static constexpr auto sinkInfo = &list<pa_sink_info, PulseSink, &sink>;
    static constexpr auto sourceOutputInfo =
        &list<pa_source_output_info, PulseClientStream, &clientStream<pa_source_output_info, &pa_source_output_info::source>>;
    static constexpr auto sinkInputInfo =
        &list<pa_sink_input_info, PulseClientStream, &clientStream<pa_sink_input_info, &pa_sink_input_info::sink>>;
    static PulseModule module(const pa_module_info& info) {
        PulseModule m;
        m.index = info.index;
        m.name = info.name ? info.name : "";
        m.argument = info.argument ? info.argument : "";
        return m;
    }
    static constexpr auto moduleInfo = &list<pa_module_info, PulseModule, &module>;
    static constexpr auto clientInfo = &list<pa_client_info, std::pair<uint32_t, PulseProperties>, &client>;

    // The one-shot reading: the answers go into one record, on a loop of
    // the caller's own.
    struct Reading {
        // Each field starts as nothing and is filled only by its own answer, so one failed
        // question leaves the other two usable.
        PulseDevices devices;
        // Answers still to come. Each question counts down once, whether it succeeds or fails, and
        // zero ends the wait.
        int pending = 0;
    };
    static void readServer(pa_context*, const pa_server_info* info, void* userdata) {
        auto* r = static_cast<Reading*>(userdata);
        if (info) {
            PulseServerInfo result;
            if (info->default_source_name) result.defaultSourceName = info->default_source_name;
            if (info->default_sink_name) result.defaultSinkName = info->default_sink_name;
            r->devices.server = result;
        }
        // Counted down on failure too, or the reader would turn its loop until the deadline.
        --r->pending;
    }
    template <class Info, class Item, Item (*convert)(const Info&), std::optional<std::vector<Item>> PulseDevices::*field>
    static void readList(pa_context*, const Info* info, int eol, void* userdata) {
        // Keeps an empty list apart from a failed one. The first entry creates the vector, a clean
        // end without entries creates an empty one, and a failure throws away what had already
        // come. Only the closing call lowers `pending`, so a list of five sources still counts as
        // one answer.
        auto* r = static_cast<Reading*>(userdata);
        auto& items = r->devices.*field;
        if (info && eol == 0) {
            if (!items) items.emplace();
            items->push_back(convert(*info));
        }
        if (eol > 0 && !items) items.emplace();
        if (eol < 0) items.reset();
        if (eol) --r->pending;
    }

    // Carries no result back: the flag is ignored and the waiter is only woken.
    static void success(pa_context*, int, void* userdata) {
        static_cast<PulseLoop*>(userdata)->signal();
    }

    struct Outcome {
        PulseLoop* loop;
        // Starts as the library's invalid value, so a load that was never answered reads the same
        // as one the server refused.
        uint32_t index = PA_INVALID_INDEX;
        bool succeeded = false;
    };
    static void loaded(pa_context*, uint32_t index, void* userdata) {
        auto* o = static_cast<Outcome*>(userdata);
        o->index = index;
        o->loop->signal();
    }
    static void outcome(pa_context*, int succeeded, void* userdata) {
        auto* o = static_cast<Outcome*>(userdata);
        // A finished operation only means that the server replied; whether it agreed is in this
        // flag, which succeeds() checks as well.
        o->succeeded = succeeded != 0;
        o->loop->signal();
    }
};

std::shared_ptr<PulseConnection> PulseConnection::connect(const std::string& clientName, PulseLoop::Options loop) {
    // The constructor is private, which std::make_shared can't reach, hence the plain `new`.
    std::shared_ptr<PulseConnection> self(new PulseConnection());
    self->server_ = Environment::get("PULSE_SERVER").value_or("");
    try {
        self->mainloop_ = std::make_unique<PulseLoop>(loop);
    } catch (const std::runtime_error& e) {
        throw PulseError(PA_ERR_INTERNAL, e.what());
    }
    self->context_ = newContext(self->mainloop_->api(), clientName);
    if (!self->context_) throw PulseError(PA_ERR_INTERNAL, "cannot create a sound-server context");
    // The callbacks get a bare pointer, not a share, so the connection does not keep itself alive.
    // The destructor must therefore stop the loop before the object goes.
    pa_context_set_state_callback(self->context_, &PulseCallbacks::contextState, self.get());
    pa_context_set_subscribe_callback(self->context_, &PulseCallbacks::subscription, self.get());

    // Locked before the event thread starts and held until the state is read, so a state change
    // can't slip in between the check below and the wait. Each way out from here has to unlock
    // first.
    self->mainloop_->lock();
    if (!self->mainloop_->start()) {
        self->mainloop_->unlock();
        throw PulseError(PA_ERR_INTERNAL, "cannot start the sound-server event loop");
    }
    // A null address lets the library choose the default server, and the flag keeps it from
    // starting one when none is running.
    if (pa_context_connect(self->context_, self->server_.empty() ? nullptr : self->server_.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        int code = pa_context_errno(self->context_);
        self->mainloop_->unlock();
        throw PulseError(code, std::string("cannot connect to the sound server: ") + pa_strerror(code));
    }
    // A signal only says that something changed, so the state is read again after each wake. The
    // intermediate connecting states count as good and lead back to the wait; only ready or a lost
    // context ends the loop, which has no deadline of its own.
    for (;;) {
        auto state = pa_context_get_state(self->context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            int code = pa_context_errno(self->context_);
            self->mainloop_->unlock();
            throw PulseError(code, std::string("cannot connect to the sound server: ") + pa_strerror(code));
        }
        self->mainloop_->wait();
    }
    self->mainloop_->unlock();
    return self;
}

namespace {
// A connection made, used and closed on the calling thread, on a loop of its
// own, for questions asked once: no event thread and nothing that lasts.
// Every turn of its loop ends by the deadline.
class OneShotClient {
public:
    // Each step that fails returns early with `ready_` still false. The destructor then releases
    // just what had been made.
    explicit OneShotClient(std::chrono::steady_clock::time_point deadline) : deadline_(deadline), loop_(pa_mainloop_new()) {
        if (!loop_) return;
        context_ = newContext(pa_mainloop_get_api(loop_), "scribwell");
        if (!context_) return;
        const std::string server = Environment::get("PULSE_SERVER").value_or("");
        if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        while (pa_context_get_state(context_) != PA_CONTEXT_READY)
            if (!turn()) return;
        ready_ = true;
    }
    // The context was built on the loop's API, so it is disconnected and released before the loop
    // is freed.
    ~OneShotClient() {
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }
    OneShotClient(const OneShotClient&) = delete;
    OneShotClient& operator=(const OneShotClient&) = delete;

    bool ready() const { return ready_; }
    pa_context* context() const { return context_; }
    // One turn of the loop within the time left; false when it is up or the
    // connection is lost.
    bool turn() {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - std::chrono::steady_clock::now()).count();
        // The library takes the timeout as an int of microseconds, so the time left is capped at
        // INT_MAX, about 35 minutes; a limit of 5 s passes at most 5000000. A capped wait only
        // ends that turn early, since the next one measures the time again.
        if (left <= 0 || pa_mainloop_prepare(loop_, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0 ||
            pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0)
            return false;
        return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) != 0;
    }
    // Turns the loop until the answers counted in `pending` are in.
    bool await(const int& pending) {
        // `pending` is taken by reference because the callbacks lower it during turn(), on this
        // same thread.
        while (pending > 0)
            if (!turn()) return false;
        return true;
    }

private:
    std::chrono::steady_clock::time_point deadline_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
};

}  // namespace

std::optional<PulseDevices> PulseDevices::readOnce(std::chrono::milliseconds limit) {
    // Declared before the connection, so the answers outlive it.
    PulseCallbacks::Reading reading;
    OneShotClient client(std::chrono::steady_clock::now() + limit);
    if (!client.ready()) return std::nullopt;
    pa_context* context = client.context();
    // All three questions are queued before the loop turns again, so they share one wait instead
    // of taking three in a row.
    pa_operation* asked[] = {
        pa_context_get_server_info(context, &PulseCallbacks::readServer, &reading),
        pa_context_get_source_info_list(
            context, &PulseCallbacks::readList<pa_source_info, PulseSource, &PulseCallbacks::source, &PulseDevices::sources>,
            &reading),
        pa_context_get_sink_info_list(
            context, &PulseCallbacks::readList<pa_sink_info, PulseSink, &PulseCallbacks::sink, &PulseDevices::sinks>,
            &reading),
    };
    for (pa_operation* operation : asked) {
        // A request that could not be made will get no answer. It is not counted, and its field
        // stays nothing.
        if (!operation) continue;
        // Counting after the requests were sent is in time, because callbacks run only while the
        // loop is turned, which first happens in await() below. On a threaded loop an answer could
        // arrive before its count.
        ++reading.pending;
        pa_operation_unref(operation);
    }
    // When time runs out, the answers already in are dropped as well: the caller gets all three
    // settled or nothing.
    if (!client.await(reading.pending)) return std::nullopt;
    return std::move(reading.devices);
}

namespace {
// The process-wide connection. Never destroyed: it goes only through
// endShared(), at the latest as the process exits, while what is static
// is still whole, and never under a thread that still asks for it.
struct SharedConnection {
    std::mutex mutex;
    std::shared_ptr<PulseConnection> current;
    // Set once and never cleared, so no connection is made after the end.
    bool ended = false;
    // Whether the exit handler is registered, so that remaking the connection does not register it
    // again.
    bool endsAtExit = false;
};

SharedConnection& sharedConnection() {
    static auto* const state = new SharedConnection;
    return *state;
}

}  // namespace

std::shared_ptr<PulseConnection> PulseConnection::sharedOrThrow() {
    auto& state = sharedConnection();
    // Held across connect() too: threads asking at the same moment wait for one connection instead
    // of each making their own.
    std::lock_guard lock(state.mutex);
    if (state.ended) throw PulseError(PA_ERR_BADSTATE, "the sound server's connection has ended with the program");
    auto server = Environment::get("PULSE_SERVER").value_or("");
    // Reused only while it is ready and PULSE_SERVER still reads as it did when it was made. With
    // the variable changed from unset to "hostB", the stored address "" no longer matches and a
    // new connection is made.
    if (state.current && state.current->isReady() && state.current->server_ == server) return state.current;
    // Gives up only this share: streams that hold the old connection keep it until they let go. If
    // connect() throws, nothing stays stored and the next call tries afresh.
    state.current.reset();
    // The recorders' streams share it: their blocks are taken in batches
    // once they run steadily.
    state.current = connect("scribwell", PulseLoop::Options{.gathering = recordingGathering});
    // A process that does not end it itself ends it as it exits, before
    // the statics made before it go.
    if (!state.endsAtExit) state.endsAtExit = std::atexit(&PulseConnection::endSharedAtExit) == 0;
    return state.current;
}

void PulseConnection::endShared() {
    std::shared_ptr<PulseConnection> ending;
    {
        auto& state = sharedConnection();
        std::lock_guard lock(state.mutex);
        state.ended = true;
        // Taken out under the mutex but closed after it is released. Closing tells stream handlers
        // on this thread, and one that calls shared() would otherwise lock the same mutex again;
        // as it is, it gets nothing.
        ending = std::move(state.current);
    }
    if (ending) ending->close();
}

void PulseConnection::endSharedAtExit() {
    std::shared_ptr<PulseConnection> ending;
    {
        auto& state = sharedConnection();
        std::lock_guard lock(state.mutex);
        state.ended = true;
        // Moving the pointer out keeps the count exact: a use count of 1 below means that this
        // local share is the last one.
        ending = std::move(state.current);
    }
    if (!ending) return;
    // Nothing else holds it: no stream is on it, and it ends as at a quit.
    // A stream whose owner outlives main still is: its owner is told
    // nothing now, as the process exits, and only the event thread ends, so
    // that nothing moves under what the exit tears down.
    if (ending.use_count() == 1)
        ending->close();
    else if (!ending->mainloop_->inThread())
        ending->mainloop_->stop();
}

std::shared_ptr<PulseConnection> PulseConnection::shared() {
    try {
        return sharedOrThrow();
    } catch (const PulseError&) {
        return nullptr;
    }
}

PulseConnection::~PulseConnection() {
    // The event thread ends first, since its callbacks use this object and the context. Both
    // checks are needed because connect() can throw before either member is set.
    if (mainloop_) mainloop_->stop();
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
}

void PulseConnection::close() {
    // The thread check comes before the exchange, so a refused call from the event thread does not
    // use up the flag and a later call from elsewhere still closes. Of several callers only the
    // first goes on; the others return at once, perhaps before it has finished.
    if (!mainloop_ || mainloop_->inThread() || closed_.exchange(true)) return;
    // Left with the loop locked, as the library asks of another thread: the
    // state changes reach the streams and the waiters here, and a thread
    // waiting for an answer wakes to a connection that is no longer good.
    mainloop_->lock();
    if (context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) pa_context_disconnect(context_);
    mainloop_->signal();
    mainloop_->unlock();
    // The context is disconnected but not released: holders of the connection can still ask for
    // its state, and the destructor frees it.
    mainloop_->stop();
}

bool PulseConnection::isReady() const {
    mainloop_->lock();
    bool ready = pa_context_get_state(context_) == PA_CONTEXT_READY;
    mainloop_->unlock();
    return ready;
}

int PulseConnection::lastError() const { return pa_context_errno(context_); }

std::string PulseConnection::lastErrorText() const { return pa_strerror(pa_context_errno(context_)); }

std::string PulseConnection::errorText(int code) {
    const char* text = pa_strerror(code);
    return text ? text : "error " + std::to_string(code);
}

int PulseConnection::noSuchEntity() { return PA_ERR_NOENTITY; }

bool PulseConnection::waitFor(pa_operation* op) {
    // The library gives a null operation when a request could not be sent, which counts as a
    // failure here.
    if (!op) return false;
    // All waiters share one loop, so a wake may be meant for another query; each checks its own
    // operation again before going on.
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
            // Without the cancel, a late callback could write into the caller's record after its
            // stack frame is gone.
            pa_operation_cancel(op);
            break;
        }
        mainloop_->wait();
    }
    bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    // Drops the reference that came with the request, so callers must not use the operation
    // afterwards.
    pa_operation_unref(op);
    return done;
}

std::optional<PulseServerInfo> PulseConnection::serverInfo() {
    // The event thread is the one that delivers the answer, so waiting on it here would never end.
    // The other queries begin with the same check.
    if (mainloop_->inThread()) return std::nullopt;
    Collect<PulseServerInfo> c{mainloop_.get(), {}, false};
    mainloop_->lock();
    bool ok = waitFor(pa_context_get_server_info(context_, &PulseCallbacks::serverInfo, &c));
    mainloop_->unlock();
    if (!ok || c.failed || c.items.empty()) return std::nullopt;
    return c.items.front();
}

std::optional<std::vector<PulseSource>> PulseConnection::sources() {
    if (mainloop_->inThread()) return std::nullopt;
    Collect<PulseSource> c{mainloop_.get(), {}, false};
    mainloop_->lock();
    bool ok = waitFor(pa_context_get_source_info_list(context_, PulseCallbacks::sourceInfo, &c));
    mainloop_->unlock();
    if (!ok || c.failed) return std::nullopt;
    return std::move(c.items);
}

std::optional<std::vector<PulseSink>> PulseConnection::sinks() {
    if (mainloop_->inThread()) return std::nullopt;
    Collect<PulseSink> c{mainloop_.get(), {}, false};
    mainloop_->lock();
    bool ok = waitFor(pa_context_get_sink_info_list(context_, PulseCallbacks::sinkInfo, &c));
    mainloop_->unlock();
    if (!ok || c.failed) return std::nullopt;
    return std::move(c.items);
}

// Has no thread check of its own and relies on clientStreams() having made it. A failure gives an
// empty map, which leaves the streams with just their own properties.
std::map<uint32_t, PulseProperties> PulseConnection::clientProperties() {
    Collect<std::pair<uint32_t, PulseProperties>> c{mainloop_.get(), {}, false};
    mainloop_->lock();
    bool ok = waitFor(pa_context_get_client_info_list(context_, PulseCallbacks::clientInfo, &c));
    mainloop_->unlock();
    std::map<uint32_t, PulseProperties> result;
    if (ok && !c.failed)
        for (auto& [index, props] : c.items) result[index] = std::move(props);
    return result;
}

std::optional<std::vector<PulseClientStream>> PulseConnection::clientStreams(bool sourcesSide) {
    if (mainloop_->inThread()) return std::nullopt;
    Collect<PulseClientStream> c{mainloop_.get(), {}, false};
    mainloop_->lock();
    bool ok = waitFor(sourcesSide ? pa_context_get_source_output_info_list(context_, PulseCallbacks::sourceOutputInfo, &c)
                                  : pa_context_get_sink_input_info_list(context_, PulseCallbacks::sinkInputInfo, &c));
    mainloop_->unlock();
    if (!ok || c.failed) return std::nullopt;
    // A stream carries its client's application properties only when the
    // client set them before creating it; fill the gaps from the client.
    auto clients = clientProperties();
    for (auto& stream : c.items) {
        // The client may have gone between the two listings, or the stream may have none; it then
        // stays as it was read.
        auto it = clients.find(stream.client);
        if (it == clients.end()) continue;
        // emplace() leaves an existing key alone, so the stream's own value wins. A stream with
        // application.name "A" whose client has application.name "B" and a process id keeps "A"
        // and gains the id.
        for (auto& [key, value] : it->second) stream.properties.emplace(key, value);
    }
    return std::move(c.items);
}

std::optional<std::vector<PulseClientStream>> PulseConnection::sourceOutputs() { return clientStreams(true); }
std::optional<std::vector<PulseClientStream>> PulseConnection::sinkInputs() { return clientStreams(false); }

std::optional<std::vector<PulseModule>> PulseConnection::modules() {
    if (mainloop_->inThread()) return std::nullopt;
    Collect<PulseModule> c{mainloop_.get(), {}, false};
    mainloop_->lock();
    bool ok = waitFor(pa_context_get_module_info_list(context_, PulseCallbacks::moduleInfo, &c));
    mainloop_->unlock();
    if (!ok || c.failed) return std::nullopt;
    return std::move(c.items);
}

std::optional<uint32_t> PulseConnection::loadModule(const std::string& name, const std::string& arguments) {
    if (mainloop_->inThread()) return std::nullopt;
    PulseCallbacks::Outcome o{mainloop_.get()};
    mainloop_->lock();
    bool ok = waitFor(pa_context_load_module(context_, name.c_str(), arguments.c_str(), &PulseCallbacks::loaded, &o));
    mainloop_->unlock();
    // Fails either because no reply came or because the reply carried the invalid index.
    if (!ok || o.index == PA_INVALID_INDEX) return std::nullopt;
    return o.index;
}

// The caller supplies only the library call. Locking, waiting and the holder of the answer are
// here, and the holder lives on this stack until waitFor() has finished or cancelled the
// operation.
bool PulseConnection::succeeds(const std::function<pa_operation*(void* outcome)>& request) {
    if (mainloop_->inThread()) return false;
    PulseCallbacks::Outcome o{mainloop_.get()};
    mainloop_->lock();
    bool ok = waitFor(request(&o));
    mainloop_->unlock();
    return ok && o.succeeded;
}

bool PulseConnection::unloadModule(uint32_t index) {
    return succeeds([&](void* o) { return pa_context_unload_module(context_, index, &PulseCallbacks::outcome, o); });
}

bool PulseConnection::suspendSource(const std::string& name, bool suspend) {
    return succeeds([&](void* o) {
        return pa_context_suspend_source_by_name(context_, name.c_str(), suspend ? 1 : 0, &PulseCallbacks::outcome, o);
    });
}

bool PulseConnection::suspendSink(const std::string& name, bool suspend) {
    return succeeds([&](void* o) {
        return pa_context_suspend_sink_by_name(context_, name.c_str(), suspend ? 1 : 0, &PulseCallbacks::outcome, o);
    });
}

int PulseConnection::subscribe(EventHandler handler) {
    int token;
    bool first;
    {
        std::lock_guard lock(handlersMutex_);
        token = nextToken_++;
        handlers_[token] = std::make_shared<EventHandler>(std::move(handler));
        // Decided under the mutex, so of several threads subscribing at once only one finds itself
        // first and sends the request; one server subscription serves all handlers.
        first = !subscribed_;
        subscribed_ = true;
    }
    // The handlers' mutex is released before the loop is locked. Notices take the two in the order
    // loop, then mutex, and taking them here the other way round could deadlock.
    if (first && !mainloop_->inThread()) {
        mainloop_->lock();
        auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                                        PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_CLIENT | PA_SUBSCRIPTION_MASK_SERVER);
        waitFor(pa_context_subscribe(context_, mask, &PulseCallbacks::success, mainloop_.get()));
        mainloop_->unlock();
    }
    return token;
}

void PulseConnection::unsubscribe(int token) {
    {
        std::lock_guard lock(handlersMutex_);
        // Erasing an unknown or already removed token does nothing.
        handlers_.erase(token);
    }
    // A notice being delivered may still hold the handler; notices run with
    // the loop locked, so taking the lock waits for it. After this no call
    // reaches the handler, even though the connection lives on.
    if (!mainloop_->inThread()) {
        mainloop_->lock();
        mainloop_->unlock();
    }
}

}  // namespace platform
