#pragma once
// Turns audio and video files into session folders under the recordings
// root: each file is probed, hashed (an earlier import of the same bytes is
// a duplicate), converted to "source.m4a" in a hidden staging folder with
// its "meta.json", and renamed into place in one step, so readers of the
// root never see a half-built session.
//
// Thread-safe: `importFiles` blocks its caller (runs are taken one at a
// time) and `cancel` may be called from any thread meanwhile.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Import/FilesBeingRead.h"
#include "scribwell/core/Import/ImportRequest.h"
#include "scribwell/core/Import/MediaNormalizing.h"

namespace scribwell {

class MediaImportCoordinator {
public:
    using Time = std::chrono::system_clock::time_point;
    using Now = std::function<Time()>;

    struct Update {
        enum class Stage { checking, normalizing };
        std::filesystem::path source;
        int index = 0;  // from 1
        int total = 0;
        Stage stage = Stage::checking;
        std::optional<double> fraction;  // none while checking
        std::string origin;
        bool operator==(const Update&) const = default;
    };
    // A file that ended before the length it declares (cut off while it was
    // copied or downloaded): the session holds what could be read.
    struct Damage {
        double readSeconds = 0;
        double declaredSeconds = 0;
        bool operator==(const Damage&) const = default;
    };
    struct Imported {
        std::filesystem::path source;
        std::filesystem::path session;
        std::optional<Damage> damage{};
        bool operator==(const Imported&) const = default;
    };
    struct Duplicate {
        std::filesystem::path source;
        std::filesystem::path existingSession;
        bool operator==(const Duplicate&) const = default;
    };
    struct Failure {
        std::filesystem::path source;
        std::string message;
        // False when trying the same file again can't help: it ended the
        // program that read it before.
        bool worthRetrying = true;
        bool operator==(const Failure&) const = default;
    };
    struct Result {
        std::vector<Imported> imported;
        std::vector<Duplicate> duplicates;
        std::vector<Failure> failures;
        bool cancelled = false;
    };
    // Called on the importing thread; hand the work over to the main thread.
    using Progress = std::function<void(const Update&)>;

    // Removes staging folders that an interrupted run left under `root`.
    // What it reads is marked in `reading` (FilesBeingRead's own folder when
    // empty); a file that was being read when a process ended is refused.
    MediaImportCoordinator(const std::filesystem::path& root, std::shared_ptr<MediaNormalizing> normalizer, Now now = {},
                           const std::filesystem::path& reading = {});
    MediaImportCoordinator(const MediaImportCoordinator&) = delete;
    MediaImportCoordinator& operator=(const MediaImportCoordinator&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Imports the requests in order. Never throws: every problem is in the
    // result. Stops early (`cancelled`) after `cancel()` or when `stop` is
    // requested; the request under way then is in none of the lists.
    Result importFiles(const std::vector<ImportRequest>& requests, const Progress& progress, std::stop_token stop = {});

    // Stops the running import at its next check, hashing and conversion
    // included. Has no effect on a run that starts later.
    void cancel();

    // Deletes every direct child of `folder` whose name begins with ".import-".
    static void removeStaleStaging(const std::filesystem::path& folder);

    // The folder-name part made of a title: valid UTF-8 (U+FFFD for what is
    // not), separators turned into spaces, white space collapsed, at most 80
    // characters and `maxBytes` bytes.
    static std::string safeFolderPart(const std::string& title, size_t maxBytes = static_cast<size_t>(-1));

private:
    struct Outcome;
    Outcome importOne(const ImportRequest& request, int index, int total, const Progress& progress);
    std::optional<std::filesystem::path> existingSession(const std::string& digest, int64_t bytes) const;
    // Moves the folder `staged` holds, the entry `stagingName` of `root`, to
    // the first free name for the meeting.
    std::filesystem::path moveIntoPlace(const platform::OpenFolder& root, const platform::OpenFolder& staged,
                                        const std::string& stagingName, const std::string& title, Time start) const;
    static std::string sha256(const std::filesystem::path& file, const std::stop_token& stop);
    bool cancellationRequested() const;
    void checkCancellation() const;

    std::filesystem::path root_;
    std::shared_ptr<MediaNormalizing> normalizer_;
    Now now_;
    FilesBeingRead reading_;

    std::mutex runMutex_;  // one run at a time
    mutable std::mutex stateMutex_;
    bool cancellationRequested_ = false;
    std::stop_source active_;  // reaches hashing and conversion of the run
    std::stop_token callerStop_;
};

}  // namespace scribwell
