#pragma once
// The unbounded hand-over of decoded windows from the segmentation thread to
// the embedding thread. The producer never waits; the consumer waits for the
// next window or the end, which may carry the producer's error.
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "Brookvoice/Diarization/OfflineDiarizerRecords.h"

namespace brookvoice {

class SegmentationChunkStream {
public:
    // False when the stream has been finished or terminated (the chunk is dropped).
    bool yield(SegmentationChunk chunk) {
        std::lock_guard lock(mutex_);
        if (finished_) return false;
        chunks_.push_back(std::move(chunk));
        changed_.notify_all();
        return true;
    }
    // Ends the stream; later calls change nothing.
    void finish(std::exception_ptr error = nullptr) {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        error_ = error;
        changed_.notify_all();
    }
    // The next window, or nothing at the end. Rethrows the error the stream
    // was finished with once the windows before it have been taken.
    std::optional<SegmentationChunk> next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !chunks_.empty() || finished_; });
        if (!chunks_.empty()) {
            SegmentationChunk chunk = std::move(chunks_.front());
            chunks_.pop_front();
            return chunk;
        }
        if (error_) std::rethrow_exception(error_);
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<SegmentationChunk> chunks_;
    bool finished_ = false;
    std::exception_ptr error_;
};

}  // namespace brookvoice
