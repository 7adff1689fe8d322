#pragma once
// Helpers of the cloud engine tests: audio files made on the spot, a sleep
// that records its waits instead of waiting, and standard error captured.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace cloudtest {

// A 16-bit WAV of a quiet tone: `channels` channels, `seconds` long.
void writeTone(const std::filesystem::path& path, double seconds, int channels, double rate = 16000);

// Records every wait; waits for nothing. Copies share one record.
class RecordedSleep {
public:
    void operator()(std::chrono::milliseconds wait, std::stop_token) const {
        std::lock_guard lock(state_->mutex);
        state_->waits.push_back(wait);
    }
    std::vector<std::chrono::milliseconds> waits() const {
        std::lock_guard lock(state_->mutex);
        return state_->waits;
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<std::chrono::milliseconds> waits;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Files directly in `folder` (names only, sorted).
std::vector<std::string> names(const std::filesystem::path& folder);

}  // namespace cloudtest
