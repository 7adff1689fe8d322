#pragma once
// The sound server's echo canceller for the recording's microphone. Voice
// processing records an echo-cancelling source whose master is the chosen
// microphone; when the desktop has none set up, one is made for the
// recording by loading the server's echo-cancel module (the microphone as
// its source master, a null sink of its own as its sink master) and removed
// again, with that sink, when the recording ends. A module made by a copy that was killed
// (its process is gone) is removed when the program starts, and again
// whenever a recording's microphone is opened.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/PulseConnection.h"

namespace scribwell {

class EchoCancelModule {
public:
    static constexpr const char* namePrefix = "scribwell_echo_cancel.";
    // The sink a canceller of ours plays into ("<prefix><pid>.<n>", as its
    // source is named).
    static constexpr const char* referencePrefix = "scribwell_echo_reference.";

    EchoCancelModule() = default;
    ~EchoCancelModule();
    EchoCancelModule(const EchoCancelModule&) = delete;
    EchoCancelModule& operator=(const EchoCancelModule&) = delete;

    // Removes the modules of copies that are gone (their cancellers and the
    // sinks those played into); true when a canceller was removed (the
    // caller's list of sources is then out of date).
    static bool removeLeftovers(platform::PulseConnection& connection,
                                const std::vector<platform::PulseSource>& sources);
    // The same on the program's own connection, with the server's sources
    // of the moment (it waits for each module to rest: seconds at most).
    static bool removeLeftovers();

    // Unloads the echo-cancel module `module` (its source and sink named)
    // once no audio flows through it; whether the server unloaded it.
    // PipeWire's service takes a canceller apart one stream after another
    // while its audio thread may still run the others, and now and then
    // falls over doing it (the whole sound service goes, every
    // application's sound with it); a canceller at rest is taken apart
    // safely. So the recording streams on its source are waited out first
    // (a stream that is let go leaves the server's graph a moment later),
    // its source and sink are put to rest, and once the server says the
    // source rests it is unloaded. One that does not come to rest within
    // bounds is unloaded all the same.
    static bool unloadAtRest(platform::PulseConnection& connection, uint32_t module, const std::string& source,
                             const std::string& sink);

    // Whether a source is an echo canceller's output: one made by the
    // echo-cancel module (its driver), or one of a group of nodes an echo
    // canceller made (servers that name no driver but group its nodes as
    // "echo-cancel-…"). An output's monitor never is.
    static bool cancelsEcho(const platform::PulseSource& source);
    // The microphone an echo-cancelling source cleans: the master device its
    // properties name, or else the source the canceller's own recording
    // stream (the source output of the same link group) takes in; nothing
    // when neither is known.
    static std::optional<std::string> masterOf(const platform::PulseSource& source,
                                               const std::vector<platform::PulseSource>& sources,
                                               const std::vector<platform::PulseClientStream>& sourceOutputs);

    // The echo-cancelling source made for `microphone` (made now when there
    // is none of this recording's, or it was made for another microphone),
    // or nothing when the server would not load the module.
    std::optional<std::string> sourceFor(const std::shared_ptr<platform::PulseConnection>& connection,
                                         const std::string& microphone);
    // Removes the modules this recording made, if any.
    void unload();

    // Whether this recording made one that is still loaded.
    bool loaded() const { return index_.has_value(); }
    // The reason the last load failed.
    const std::string& failure() const { return failure_; }

private:
    std::shared_ptr<platform::PulseConnection> connection_;
    std::optional<uint32_t> index_;
    std::optional<uint32_t> referenceIndex_;
    std::string master_;
    std::string source_;
    std::string failure_;
    int made_ = 0;
};

}  // namespace scribwell
