#pragma once
// What the health report and the commands ask of the recording layer:
// sessions still holding a recording manifest, and the recovery of those a
// crash left behind. The recording layer installs its answers here; until it
// does, this build records nothing, so nothing can be in progress.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Sessions/FolderState.h"
#include "scribwell/core/Sessions/IsoDate.h"

namespace scribwell {

struct LiveRecordings {
    struct InProgress {
        std::filesystem::path folder;
        int pid = 0;
        std::optional<SystemTime> started;
        // `recording` while its owner runs, `interrupted` once it is gone.
        FolderState::Kind state = FolderState::Kind::interrupted;
    };

    std::function<std::vector<InProgress>(const std::filesystem::path& root)> inProgress;
    // Finishes the sessions of `root` that a crash left interrupted.
    std::function<void(const std::filesystem::path& root)> recoverInterrupted;

    static LiveRecordings& shared();
    static std::vector<InProgress> inProgressIn(const std::filesystem::path& root);
    static void recover(const std::filesystem::path& root);
};

}  // namespace scribwell
