/*
 * Builds a list of audio clients from the sound server's recording and playback streams, and
 * decides which of them belong to an application family. `all` merges the streams into one entry
 * per client; `belongs`, `matching` and `family` then work on those entries without asking the
 * server. The sampler runs such a read on its own queue and hands out the last finished result.
 * Its lock guards only the stored sample and the flag that a read is under way, and is not held
 * while reading.
 */
#include "scribwell/core/Capture/AudioProcesses.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "platform/audio/PulseConnection.h"
#include "platform/process/ProcessFacts.h"
#include "scribwell/core/Capture/AudioDevices.h"

namespace scribwell {

namespace {

std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

std::string lowered(std::string text) {
    // Taken as unsigned char because `std::tolower` is undefined for negative values other than
    // EOF, which bytes above 127 would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) { return a.size() == b.size() && lowered(a) == lowered(b); }

std::string property(const platform::PulseProperties& props, const char* key) {
    auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
}

}  // namespace

std::optional<std::vector<AudioProcesses::Process>> AudioProcesses::all() {
    auto connection = platform::PulseConnection::shared();
    if (!connection) return std::nullopt;
    auto sources = connection->sources();
    auto outputs = connection->sourceOutputs();
    auto inputs = connection->sinkInputs();
    // All three lists are needed: with one of them absent, the flags would claim silence where
    // nothing is known.
    if (!sources || !outputs || !inputs) return std::nullopt;
    std::set<uint32_t> microphones;
    for (auto& s : *sources)
        if (AudioDevices::isMicrophone(s)) microphones.insert(s.index);

    const int32_t own = static_cast<int32_t>(platform::currentProcessId());
    std::vector<Process> result;
    std::map<uint32_t, size_t> byClient;
    // Finds or adds the entry for a stream's client. The facts come from the client's first usable
    // stream; later ones only set flags. The pointer leads into `result` and holds only until the
    // next entry is added, so callers use it at once.
    auto entry = [&](const platform::PulseClientStream& stream) -> Process* {
        auto pidText = property(stream.properties, "application.process.id");
        int32_t pid = 0;
        try {
            pid = static_cast<int32_t>(std::stol(pidText));
        } catch (...) {
            return nullptr;  // a client whose process can't be told is left out
        }
        // This program's own streams are left out, so its own recording does not look like another
        // application using the microphone.
        if (pid <= 0 || pid == own) return nullptr;
        auto found = byClient.find(stream.client);
        // Keyed by client, not by process: a process with two connections to the server gets two
        // entries with the same pid.
        if (found != byClient.end()) return &result[found->second];
        Process p;
        p.object = stream.client;
        p.pid = pid;
        p.bundleID = property(stream.properties, "application.id");
        p.binary = property(stream.properties, "application.process.binary");
        if (p.binary.empty()) p.binary = platform::processName(pid).value_or("");
        p.name = property(stream.properties, "application.name");
        if (p.name.empty()) p.name = p.binary;
        // Last resort: the identifier's last non-empty part. "org.mozilla.firefox" gives
        // "firefox"; for "org.example." the empty part after the final dot is skipped and
        // "example" is taken.
        if (p.name.empty() && !p.bundleID.empty()) {
            size_t end = p.bundleID.size();
            while (end > 0) {
                auto dot = p.bundleID.rfind('.', end - 1);
                size_t start = dot == std::string::npos ? 0 : dot + 1;
                if (end > start) {
                    p.name = p.bundleID.substr(start, end - start);
                    break;
                }
                if (dot == std::string::npos) break;
                end = dot;
            }
        }
        byClient[stream.client] = result.size();
        result.push_back(std::move(p));
        return &result.back();
    };
    for (auto& o : *outputs) {
        // A recording of a sink's monitor is not a microphone.
        bool microphone = microphones.count(o.device) > 0;
        // The entry is made before the flag is considered, so a client that is paused (corked) or
        // records only a monitor is still listed, with `runningInput` false unless another stream
        // sets it.
        if (auto* p = entry(o); p && microphone && !o.corked) p->runningInput = true;
    }
    for (auto& i : *inputs)
        if (auto* p = entry(i); p && !i.corked) p->runningOutput = true;
    return result;
}

// A process matches when its identifier begins with a family, case included, or when one of its
// candidate names equals a family regardless of case.
bool AudioProcesses::belongs(const Process& process, const std::vector<std::string>& families) {
    std::vector<std::string> candidates = {process.name};
    if (!process.binary.empty()) candidates.push_back(process.binary);
    // Lets a helper process match under its application's name. "Foo Helper (Renderer)" adds "Foo"
    // and "Foo Helper", while "Foo Helpers" adds nothing, because only an empty or parenthesised
    // rest is accepted.
    if (lowered(process.bundleID).find(".helper") != std::string::npos) {
        auto lowerName = lowered(process.name);
        auto at = lowerName.find(" helper");
        if (at != std::string::npos) {
            auto rest = process.name.substr(at + 7);
            if (rest.empty() || (rest.rfind(" (", 0) == 0 && rest.back() == ')')) {
                candidates.push_back(process.name.substr(0, at));
                candidates.push_back(process.name.substr(0, at + 7));
            }
        }
    }
    for (auto& raw : families) {
        auto family = trimmed(raw);
        // An empty family would be a prefix of every identifier and so match every process that
        // has one.
        if (family.empty()) continue;
        if (!process.bundleID.empty() && process.bundleID.rfind(family, 0) == 0) return true;
        for (auto& candidate : candidates)
            if (!candidate.empty() && equalsIgnoringCase(candidate, family)) return true;
    }
    return false;
}

std::vector<AudioProcesses::Process> AudioProcesses::matching(const std::vector<std::string>& families, const std::vector<Process>& processes) {
    std::vector<Process> result;
    if (families.empty()) return result;
    for (auto& p : processes)
        if (belongs(p, families)) result.push_back(p);
    return result;
}

// Gives the name under which a process is grouped. The first known app that prefixes the
// identifier wins, so the order of `knownApps` matters when one entry is a prefix of another.
// Without an identifier only the display name is left.
std::optional<std::string> AudioProcesses::family(const Process& process, const std::vector<std::string>& knownApps) {
    if (process.bundleID.empty()) {
        if (!process.name.empty()) return process.name;
        return std::nullopt;
    }
    for (auto& raw : knownApps) {
        auto family = trimmed(raw);
        if (!family.empty() && process.bundleID.rfind(family, 0) == 0) return family;
    }
    // Cuts a helper back to its application: "com.example.app.Helper.GPU" becomes
    // "com.example.app". Lowercasing byte by byte keeps positions, so the index fits the original
    // text.
    auto at = lowered(process.bundleID).find(".helper");
    if (at != std::string::npos) return process.bundleID.substr(0, at);
    return process.bundleID;
}

AudioProcessSampler::AudioProcessSampler(Read read, Now now)
    : read_(read ? std::move(read) : Read(&AudioProcesses::all)),
      now_(now ? std::move(now) : Now([] { return Clock::now(); })),
      queue_("veskapp.scribwell.audio-processes") {}

// The job needs the same lock to store its result, so the value returned here is always from an
// earlier read, and the first call returns nothing.
std::optional<AudioProcessSampler::Sample> AudioProcessSampler::latest() {
    std::lock_guard lock(lock_);
    if (!asking_) {
        asking_ = true;
        queue_.async([this] {
            // Taken before the read, so a slow read makes the sample look older, never fresher,
            // than its content.
            auto taken = now_();
            auto processes = read_();
            std::lock_guard inner(lock_);
            last_ = Sample{taken, std::move(processes)};
            asking_ = false;
        });
    }
    return last_;
}

// Even when the sample is too old, the call above has seen to it that a newer read is under way,
// so asking again later can succeed. A sample whose process list is absent still counts as recent.
std::optional<AudioProcessSampler::Sample> AudioProcessSampler::latest(double maxAge) {
    auto sample = latest();
    if (!sample) return std::nullopt;
    if (std::chrono::duration<double>(now_() - sample->taken).count() <= maxAge) return sample;
    return std::nullopt;
}

}  // namespace scribwell
