#pragma once
// Watches the folder into which the user's phone recordings arrive (filled
// by a file-sync app). Each pass hands every file whose size and
// modification time have been steady for 30 seconds, and that no program
// holds open for writing, to the import as a "phone" request with its start
// time; settling files each one away afterwards: into "Готово" once it is a
// session, into "Не вышло" when its import failed (a failure within its
// first ten minutes is retried once, unless the file ended the program
// reading it before). Each pass also yields one short note.
//
// Thread-safe; `pass` lets `settle` run while it finds a file's start time.
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "scribwell/core/Import/FilesBeingRead.h"
#include "scribwell/core/Import/ImportRequest.h"
#include "scribwell/core/Import/MediaImportCoordinator.h"
#include "scribwell/core/Import/PhoneInboxFiles.h"
#include "scribwell/core/Import/RecordingTime.h"

namespace scribwell {

class PhoneInbox {
public:
    using Time = std::chrono::system_clock::time_point;
    using Now = std::function<Time()>;
    using TimeFinder = std::function<RecordingTime::Found(const std::filesystem::path&, Time)>;
    using Entry = PhoneInboxEntry;

    struct FolderProblem {
        enum class Kind {
            unavailable,    // the folder can't be read; `reason` says why
            syncFolderOff,  // the folder lies in the sync folder, which isn't there
            denied,         // no permission to read the folder
        };
        Kind kind = Kind::unavailable;
        std::string reason;
        bool operator==(const FolderProblem&) const = default;
    };

    struct Report {
        std::vector<ImportRequest> requests;
        std::vector<std::string> downloading;  // names without extension
        std::vector<std::string> stalled;      // waiting for 15 minutes or more
        std::optional<int64_t> shortfall;      // bytes missing for the largest waiting file
        std::optional<FolderProblem> problem;
    };

    static constexpr const char* doneFolder = "Готово";
    static constexpr const char* failedFolder = "Не вышло";

    // What it reads of a file is marked in `reading` (FilesBeingRead's own
    // folder when empty), as the import marks what it reads.
    explicit PhoneInbox(std::shared_ptr<PhoneInboxFiles> files, std::string origin = "phone", Now now = {},
                        TimeFinder time = {}, const std::filesystem::path& reading = {});

    // One look at the folder. With `mayImport` false it tracks and reports
    // but hands nothing out.
    Report pass(const std::filesystem::path& folder, bool mayImport);
    // Files the inbox's own sources of an import run away and returns the
    // result with amended failure messages. Must see the result of every run.
    MediaImportCoordinator::Result settle(const MediaImportCoordinator::Result& result);
    // After a stopped run: files handed out and not settled stay in the
    // folder and are not handed out again in this process.
    void leaveUnsettledAlone();

    // The sync app's folder in the home folder ("~/Sync"), the default
    // inbox's parent.
    static std::filesystem::path syncFolder();
    // The folder as the user should read it: inside the sync folder with the
    // home folder written "~", else its full path.
    static std::string place(const std::filesystem::path& folder);
    // The one status line for a report, or none.
    static std::optional<std::string> note(const Report& report);
    // Classifies a failure of preparing or listing the folder.
    static FolderProblem problem(std::exception_ptr error, const std::filesystem::path& folder);
    static std::string explanation(const FolderProblem& problem);
    // A byte count as file sizes are written ("400 MB", "1.2 GB"), decimal units.
    static std::string byteCount(int64_t bytes);

private:
    struct Track {
        Time firstSeen;
        std::optional<Time> waitingSince;
        int64_t bytes = -1;
        int64_t modifiedNs = 0;
        Time bytesSince;  // since its size, modification time or writer last changed
        std::optional<Time> retryAt;
    };

    // Moves a file into a subfolder of the folder; its place, or none.
    std::optional<std::string> file(const std::filesystem::path& file, const std::string& subfolder);

    std::shared_ptr<PhoneInboxFiles> files_;
    std::string origin_;
    Now now_;
    TimeFinder time_;
    FilesBeingRead reading_;

    std::mutex mutex_;
    std::optional<std::filesystem::path> folder_;
    std::map<std::filesystem::path, Track> tracks_;
    std::set<std::filesystem::path> inFlight_;
    std::set<std::filesystem::path> leftAlone_;
};

}  // namespace scribwell
