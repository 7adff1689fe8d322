#pragma once
// One connection to the sound server (PulseAudio, or PipeWire's PulseAudio
// service) with its own event thread. It answers the questions the capture
// layer asks about devices and audio clients, and reports server events.
//
// Queries block the calling thread until the server answers; they must not
// be called from the connection's own event thread (an event handler or a
// stream callback), where they answer nothing.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/audio/PulseLoop.h"

struct pa_context;
struct pa_operation;

namespace platform {

using PulseProperties = std::map<std::string, std::string>;

class PulseError : public std::runtime_error {
public:
    PulseError(int code, const std::string& what);
    // The sound server's error code (a PA_ERR_* value).
    int code() const { return code_; }

private:
    int code_;
};

struct PulseServerInfo {
    std::string defaultSourceName;
    std::string defaultSinkName;
};

// A source: a microphone, a virtual source, or a sink's monitor.
struct PulseSource {
    uint32_t index = 0;
    std::string name;
    std::string description;
    std::string driver;
    uint32_t channels = 0;
    // Where its channels stand, as the server writes it ("front-left,front-right").
    std::string channelMap;
    uint32_t rate = 0;
    std::optional<uint32_t> monitorOfSink;  // set for a sink's monitor
    std::optional<uint32_t> ownerModule;    // the server module that made it, when one did
    bool running = false;                   // some client records from it now
    bool suspended = false;                 // the server has put it to rest
    PulseProperties properties;
};

struct PulseSink {
    uint32_t index = 0;
    std::string name;
    std::string description;
    std::string monitorSourceName;
    uint32_t channels = 0;
    uint32_t rate = 0;
    PulseProperties properties;
};

// A recording stream (source output) or a playback stream (sink input) of a
// client, with the client's properties overlaid by the stream's own.
struct PulseClientStream {
    uint32_t index = 0;
    uint32_t client = 0;   // the client's index, or UINT32_MAX when it has none
    uint32_t device = 0;   // the source (or sink) it is attached to
    bool corked = false;   // paused by its client
    PulseProperties properties;
};

// A module the server has loaded, with the argument text it was loaded with.
struct PulseModule {
    uint32_t index = 0;
    std::string name;
    std::string argument;
};

// What the sound server has, read once over a connection of its own: its
// defaults, its sources and its sinks (each nothing when the server failed
// that question). For a caller that asks once and goes, such as the health
// report: no event thread and no lasting connection, the three questions go
// out together, and the connection closes with the answers.
struct PulseDevices {
    std::optional<PulseServerInfo> server;
    std::optional<std::vector<PulseSource>> sources;
    std::optional<std::vector<PulseSink>> sinks;

    // Nothing when no server answers within `limit` (none is started, as
    // for the process-wide connection), or it stops answering within it.
    static std::optional<PulseDevices> readOnce(std::chrono::milliseconds limit = std::chrono::seconds(5));
};

class PulseConnection {
public:
    // Connects to the server named by PULSE_SERVER (read through the one
    // environment lookup), or the user's default server. Throws PulseError.
    // The loop's options say whether audio blocks may gather (none by
    // default: each is taken as it comes).
    static std::shared_ptr<PulseConnection> connect(const std::string& clientName, PulseLoop::Options loop = {});
    // The process-wide connection, made on first use and remade when it
    // broke or the server address changed; nothing when no server answers.
    // Queries and the recorders' streams share it, so recording both tracks
    // keeps one server connection and one event thread (each application
    // the system track follows has one of its own), and its loop lets
    // a steady stream's blocks gather for `recordingGathering`.
    static std::shared_ptr<PulseConnection> shared();
    // The same connection; a failure to connect is thrown (PulseError).
    static std::shared_ptr<PulseConnection> sharedOrThrow();
    static constexpr std::chrono::milliseconds recordingGathering{40};
    // Ends the process-wide connection for good, as the process ends: once
    // the streams are closed, before anything static goes. It is closed
    // (see close()) even while others still hold it, and none is made
    // again: shared() gives nothing from then on, and sharedOrThrow()
    // throws. A process that quits in order (the application) calls it
    // once its recorders and players have stopped; one that made the connection and
    // did not is ended as it exits, its event thread at least (a stream
    // whose owner outlives main is told nothing then). Not from an event
    // thread.
    static void endShared();

    // Ends this connection: it leaves the server (streams still on it fail,
    // their handlers told on the calling thread), threads waiting for an
    // answer are let go, and the event thread ends. Queries answer nothing
    // from then on and no stream opens on it. Idempotent; not from the
    // connection's own event thread.
    void close();

    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    bool isReady() const;
    const std::string& serverAddress() const { return server_; }

    std::optional<PulseServerInfo> serverInfo();
    std::optional<std::vector<PulseSource>> sources();
    std::optional<std::vector<PulseSink>> sinks();
    std::optional<std::vector<PulseClientStream>> sourceOutputs();
    std::optional<std::vector<PulseClientStream>> sinkInputs();
    std::optional<std::vector<PulseModule>> modules();

    // Loads a module of the server with its argument text; its index, or
    // nothing when the server refused (the reason is lastErrorText()).
    std::optional<uint32_t> loadModule(const std::string& name, const std::string& arguments);
    bool unloadModule(uint32_t index);
    // Puts a source or a sink by that name to rest (or wakes it); false
    // when the server refused.
    bool suspendSource(const std::string& name, bool suspend);
    bool suspendSink(const std::string& name, bool suspend);

    enum class Facility { source, sink, sourceOutput, sinkInput, client, server, other };
    enum class Change { added, changed, removed };
    // Called on the connection's event thread; must not query this connection.
    using EventHandler = std::function<void(Facility, Change, uint32_t index)>;
    int subscribe(EventHandler handler);
    // When it returns (off the event thread), the handler is not running
    // and is never called again.
    void unsubscribe(int token);

    // For the stream layer.
    PulseLoop* mainloop() const { return mainloop_.get(); }
    pa_context* context() const { return context_; }
    // The last error of the connection as a PulseError text.
    std::string lastErrorText() const;
    // The sound server's own text for one of its error codes (PA_ERR_*).
    static std::string errorText(int code);
    // Its code for a device or stream that does not exist.
    static int noSuchEntity();
    int lastError() const;

private:
    PulseConnection() = default;
    // The end of the process-wide connection as the process exits.
    static void endSharedAtExit();
    bool waitFor(pa_operation* op);  // with the loop locked
    // Sends a request whose answer is a success flag and waits for it; the
    // request is made with the loop locked and given the answer's holder.
    bool succeeds(const std::function<pa_operation*(void* outcome)>& request);
    std::map<uint32_t, PulseProperties> clientProperties();
    std::optional<std::vector<PulseClientStream>> clientStreams(bool sources);

    friend struct PulseCallbacks;
    std::unique_ptr<PulseLoop> mainloop_;
    pa_context* context_ = nullptr;
    std::string server_;
    std::mutex handlersMutex_;
    std::map<int, std::shared_ptr<EventHandler>> handlers_;
    int nextToken_ = 1;
    bool subscribed_ = false;
    std::atomic<bool> closed_{false};
};

}  // namespace platform
