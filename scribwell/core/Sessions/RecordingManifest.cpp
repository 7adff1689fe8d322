/*
 * Reads a recording's manifest and works out its phase, its start and whether the process that
 * owns it still runs. The field readers check a value's type before taking it, so a malformed
 * field counts as absent. A process number can be used again, so ownerIsAlive() also compares
 * start times: the exact one under "pid_start" when it is there, otherwise the recording's own
 * date. thisOwner() builds the fields that these checks read back.
 */
#include "scribwell/core/Sessions/RecordingManifest.h"

#include <limits>
#include <mutex>

#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "platform/process/ProcessFacts.h"
#include "scribwell/core/Sessions/IsoDate.h"

namespace scribwell {
using nlohmann::json;

namespace {

constexpr const char* phaseKey = "phase";
constexpr const char* startKey = "pid_start";

std::optional<platform::ProcessStart> startNamed(const json& manifest) {
    auto it = manifest.find(startKey);
    if (it == manifest.end() || !it->is_object()) return std::nullopt;
    auto boot = it->find("boot_id");
    auto ticks = it->find("ticks");
    // Half a start is no start: if either part is missing or of the wrong type, ownerIsAlive()
    // falls back to the recording's date.
    if (boot == it->end() || !boot->is_string() || ticks == it->end() || !ticks->is_number_unsigned()) return std::nullopt;
    return platform::ProcessStart{boot->get<std::string>(), ticks->get<uint64_t>()};
}

// The time a process takes from its own start to its recording's is
// unknown, and the two clocks differ by up to a second: a process that
// started later than this after the recording can't be its owner.
constexpr auto ownerStartMargin = std::chrono::seconds(60);

}  // namespace

const char* RecordingManifest::rawValue(Phase phase) {
    switch (phase) {
    case Phase::recording: return "recording";
    case Phase::stopping: return "stopping";
    case Phase::waiting: return "waiting";
    }
    return "recording";
}

std::optional<json> RecordingManifest::read(const std::filesystem::path& dir) { return read(platform::OpenFolder(dir)); }

std::optional<json> RecordingManifest::read(const platform::OpenFolder& folder) {
    // A reserve wins over the manifest only when it is an object with a stop record and its phase
    // is waiting. One that says "stopping", or doesn't parse, is passed over, and the file under
    // `name` is read last.
    for (const char* reserve : {secondReserveName, reserveName}) {
        if (auto reserved = folder.read(reserve)) {
            auto json = platform::parseJson(*reserved.bytes);
            if (json.is_object() && stopRecord(json) && phase(json) == Phase::waiting) return json;
        }
    }
    auto bytes = folder.read(name);
    if (!bytes) return std::nullopt;
    auto json = platform::parseJson(*bytes.bytes);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    return json;
}

json RecordingManifest::trackFiles() { return {{"mic", "mic.caf"}, {"system", "system.caf"}}; }

std::optional<std::chrono::system_clock::time_point> RecordingManifest::started(const json& manifest) {
    auto it = manifest.find("started");
    if (it == manifest.end() || !it->is_string()) return std::nullopt;
    return parseIsoDate(it->get_ref<const std::string&>());
}

RecordingManifest::Phase RecordingManifest::phase(const json& manifest) {
    auto it = manifest.find(phaseKey);
    if (it != manifest.end() && it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        for (auto p : {Phase::recording, Phase::stopping, Phase::waiting})
            if (text == rawValue(p)) return p;
    }
    // With no phase, or one whose text isn't known, the stop record decides: a "meta" object means
    // waiting, its absence recording.
    return stopRecord(manifest) ? Phase::waiting : Phase::recording;
}

const json* RecordingManifest::stopRecord(const json& manifest) {
    auto it = manifest.find("meta");
    // The pointer leads into `manifest`, so it is good only while that object lives and isn't
    // changed.
    return it != manifest.end() && it->is_object() ? &*it : nullptr;
}

std::optional<int32_t> RecordingManifest::pid(const json& manifest) {
    auto it = manifest.find("pid");
    if (it == manifest.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto v = it->get<uint64_t>();
        // Without this check 4294967297 would be cut down to 1 and name another process.
        if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
        return static_cast<int32_t>(v);
    }
    // Negative numbers come here, and so does the number thisOwner() stores as signed; read back
    // from text, that same number is unsigned and takes the branch above.
    auto v = it->get<int64_t>();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(v);
}

bool RecordingManifest::ownerIsAlive(const json& manifest) {
    const auto owner = pid(manifest);
    // Zero and below name process groups, never an owner.
    if (!owner || !platform::processIsAlive(*owner)) return false;
    if (auto named = startNamed(manifest)) {
        auto running = platform::processStart(*owner);
        // A start that the system can't tell counts as a match, so a live process isn't taken for
        // a stranger on missing facts.
        return !running || *running == *named;
    }
    auto recording = started(manifest);
    if (!recording) return true;
    auto process = platform::processStartTime(*owner);
    // For a recording started at 10:00:00, a process started at 10:01:00 can still be the owner;
    // one started at 10:01:01 can't.
    return !process || *process <= *recording + ownerStartMargin;
}

bool RecordingManifest::ownedHere(const json& manifest) {
    const auto owner = pid(manifest);
    // The number alone isn't enough, since an earlier process may have had the same one;
    // ownerIsAlive() compares the starts as well.
    return owner && *owner == platform::currentProcessId() && ownerIsAlive(manifest);
}

json RecordingManifest::thisOwner() {
    // Asked of the system once (a forked copy is another process, and asks again).
    static std::mutex mutex;
    // No process of the program has number 0, so the first call always fills `owner`.
    static int asked = 0;
    static json owner;
    const int self = platform::currentProcessId();
    // Held until the returned copy is made, so no other thread can change `owner` during the
    // copying.
    std::lock_guard lock(mutex);
    if (asked != self) {
        owner = {{"pid", static_cast<int64_t>(self)}};
        // When the start can't be read, the owner is kept with its number alone, and
        // ownerIsAlive() then goes by the recording's date.
        if (auto start = platform::processStart(self)) owner[startKey] = {{"boot_id", start->bootId}, {"ticks", start->ticks}};
        asked = self;
    }
    return owner;
}

}  // namespace scribwell
