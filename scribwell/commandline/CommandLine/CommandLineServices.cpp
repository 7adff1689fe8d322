/*
 * Gives the shared LiveRecordings its two functions, both answered by RecordingSession, so that
 * code using it needn't call the recording layer directly.
 */
#include "scribwell/commandline/CommandLine/CommandLineServices.h"

#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Setup/LiveRecordings.h"

namespace scribwell {

void installCommandLineServices() {
    auto& live = LiveRecordings::shared();
    live.inProgress = [](const std::filesystem::path& root) {
        std::vector<LiveRecordings::InProgress> out;
        // Filled by position: the values must follow the order of InProgress's fields.
        for (const auto& r : RecordingSession::inProgress(root)) out.push_back({r.dir, r.pid, r.started, r.state});
        return out;
    };
    live.recoverInterrupted = [](const std::filesystem::path& root) { RecordingSession::recoverInterrupted(root); };
}

}  // namespace scribwell
