#pragma once
// The processes that the sound server knows as audio clients, whether each
// records from a microphone or plays sound right now, and which of them
// belong to an application family. A family is an application-identifier
// prefix ("org.mozilla.firefox", as Flatpak and well-behaved clients set it)
// or an application name compared without case: the client's PulseAudio
// application name or its executable's name ("zoom", "firefox").
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Capture/CaptureQueue.h"

namespace scribwell {

class AudioProcesses {
public:
    AudioProcesses() = delete;

    struct Process {
        uint32_t object = 0;     // the sound server's client index
        int32_t pid = 0;
        std::string bundleID;    // application identifier; empty when none is known
        std::string name;        // display name; empty when none is known
        bool runningInput = false;
        bool runningOutput = false;
        std::string binary;      // executable name; empty when none is known
        bool operator==(const Process&) const = default;
    };

    // Every audio client but this process; absent when the server can't be asked.
    static std::optional<std::vector<Process>> all();
    static std::vector<Process> matching(const std::vector<std::string>& families, const std::vector<Process>& processes);
    static bool belongs(const Process& process, const std::vector<std::string>& families);
    static std::optional<std::string> family(const Process& process, const std::vector<std::string>& knownApps);
};

// Keeps a recent process list read in the background, so a caller on the
// main thread never waits for the sound server.
class AudioProcessSampler {
public:
    using Clock = std::chrono::system_clock;
    struct Sample {
        Clock::time_point taken;
        std::optional<std::vector<AudioProcesses::Process>> processes;
    };
    using Read = std::function<std::optional<std::vector<AudioProcesses::Process>>()>;
    using Now = std::function<Clock::time_point()>;

    explicit AudioProcessSampler(Read read = {}, Now now = {});
    // The newest finished read (absent until there is one); starts a read
    // when none is running. Never blocks on a read.
    std::optional<Sample> latest();
    // `latest()` when it was taken at most `maxAge` seconds ago.
    std::optional<Sample> latest(double maxAge);

private:
    Read read_;
    Now now_;
    std::mutex lock_;
    std::optional<Sample> last_;
    bool asking_ = false;
    // Last: its jobs use the fields above.
    CaptureQueue queue_;
};

}  // namespace scribwell
