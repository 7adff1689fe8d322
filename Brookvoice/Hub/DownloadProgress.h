#pragma once
// Progress records handed to the progress handlers of model downloads.
#include <functional>
#include <string>

namespace brookvoice {

struct DownloadPhase {
    enum class Kind { downloading, compiling, listing };

    Kind kind = Kind::listing;
    int completedFiles = 0;  // downloading
    int totalFiles = 0;      // downloading
    std::string modelName;   // compiling

    static DownloadPhase downloading(int completedFiles, int totalFiles) {
        return DownloadPhase{Kind::downloading, completedFiles, totalFiles, {}};
    }
    static DownloadPhase compiling(std::string modelName) {
        return DownloadPhase{Kind::compiling, 0, 0, std::move(modelName)};
    }
    static DownloadPhase listing() { return DownloadPhase{}; }

    bool operator==(const DownloadPhase&) const = default;
};

struct DownloadProgress {
    // Overall progress of the operation, 0.0 to 1.0.
    double fractionCompleted = 0;
    DownloadPhase phase;

    bool operator==(const DownloadProgress&) const = default;
};

// May be called from any thread.
using ProgressHandler = std::function<void(const DownloadProgress&)>;

struct DownloadConfig {
    double timeout = 1800.0;
    static const DownloadConfig& defaultConfig() {
        static const DownloadConfig config{};
        return config;
    }
};

}  // namespace brookvoice
