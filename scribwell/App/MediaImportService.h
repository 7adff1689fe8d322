#pragma once
// Importing audio and video files as sessions, as the application controller
// uses it. One service works on one recordings root; the controller makes a
// new one when the root changes. Without import in the build there is none,
// and every import request says that import is unavailable.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace scribwell {

struct ImportRequest {
    std::filesystem::path source;
    std::optional<std::chrono::system_clock::time_point> started;
    // "file-metadata", "filename", "file-date" or "estimated".
    std::optional<std::string> startedSource;
    std::optional<std::string> title;
    std::vector<std::string> attendees;
    std::optional<std::string> app;
    std::string origin = "manual";  // "manual" or "phone"
    std::optional<std::string> originId;
};

struct MediaImportUpdate {
    enum class Stage { checking, normalizing };
    std::filesystem::path source;
    int index = 0;
    int total = 0;
    Stage stage = Stage::checking;
    std::optional<double> fraction;
    std::string origin;
};

struct MediaImportResult {
    struct Imported {
        std::filesystem::path source;
        std::filesystem::path session;
    };
    struct Duplicate {
        std::filesystem::path source;
        std::filesystem::path existingSession;
    };
    struct Failure {
        std::filesystem::path source;
        std::string message;
    };
    std::vector<Imported> imported;
    std::vector<Duplicate> duplicates;
    std::vector<Failure> failures;
    bool cancelled = false;
};

class MediaImportService {
public:
    using Progress = std::function<void(const MediaImportUpdate&)>;
    virtual ~MediaImportService() = default;

    // Imports each file as a session folder; blocks until done, so the
    // controller calls it off the main thread. Never throws: failures are
    // in the result. `progress` may be called from any thread.
    virtual MediaImportResult importFiles(const std::vector<ImportRequest>& requests, const Progress& progress) = 0;
    // Any thread: the import in progress ends early and reports itself cancelled.
    virtual void cancel() = 0;
};

struct PhoneInboxReport {
    std::vector<ImportRequest> requests;  // origin "phone"
    std::vector<std::string> downloading;
    std::vector<std::string> stuck;  // stuck downloading for 15 minutes
    int64_t bytesNeeded = 0;
    bool hasRoom = true;
    std::optional<std::string> folderProblem;
};

// The phone inbox folder: hands out recordings that arrived from a phone and
// files them away once imported. Blocking calls, made off the main thread.
class PhoneInboxService {
public:
    virtual ~PhoneInboxService() = default;
    virtual PhoneInboxReport pass(const std::filesystem::path& folder, bool mayImport) = 0;
    virtual MediaImportResult settle(const MediaImportResult& result) = 0;
    virtual void leaveUnsettledAlone() = 0;
    virtual std::optional<std::string> note(const PhoneInboxReport& report) = 0;
};

}  // namespace scribwell
