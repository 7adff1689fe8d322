#pragma once
// Turns the byte counts of one running transfer into progress values, scaled
// to the share of the whole bar that downloading owns.
#include <cstdint>
#include <algorithm>
#include <functional>

#include "Brookvoice/Hub/DownloadProgress.h"

namespace brookvoice {

struct ProgressReporter {
    ProgressHandler handler;
    // 0.5 when model loading follows, 1.0 when the download is the whole job.
    double downloadPhaseWeight = 1.0;

    using BytesCallback = std::function<void(int64_t received, int64_t expected)>;

    // Empty when there is no handler. The callback runs on the transfer thread.
    BytesCallback liveBytesCallback(int64_t baseBytes, int64_t totalBytes, int fileIndex, int totalFiles) const {
        if (!handler) return {};
        return [handler = handler, weight = downloadPhaseWeight, baseBytes, totalBytes, fileIndex,
                totalFiles](int64_t received, int64_t) {
            const int64_t done = baseBytes + received;
            if (totalBytes < 1) return;
            double fraction = totalFiles < 1 ? 1.0 : std::min(static_cast<double>(done) / totalBytes, 1.0);
            handler(DownloadProgress{weight * fraction, DownloadPhase::downloading(fileIndex, totalFiles)});
        };
    }
};

}  // namespace brookvoice
