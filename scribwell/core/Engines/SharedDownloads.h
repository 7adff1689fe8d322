#pragma once
// One running download per key (a model file's path) in this process, however
// many callers want it. Each caller waits with its own progress callback; a
// caller that is cancelled leaves at once, and the work itself is cancelled
// only when the last waiter has left.
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "scribwell/core/Engines/VerifiedModelStore.h"

namespace scribwell {

class SharedDownload : public std::enable_shared_from_this<SharedDownload> {
public:
    using Work = std::function<std::filesystem::path(const VerifiedModelStore::ProgressCallback&, std::stop_token)>;

    static std::shared_ptr<SharedDownload> start(Work work, std::function<void(const std::shared_ptr<SharedDownload>&)> finished);

    // Waits for the shared result; throws its error, or platform::CancelledError
    // as soon as `stop` is requested.
    std::filesystem::path wait(const VerifiedModelStore::ProgressCallback& progress, std::stop_token stop);

    // Still running with someone waiting: a new caller may join it.
    bool joinable() const;

private:
    struct Waiter {
        std::shared_ptr<std::promise<std::filesystem::path>> promise;
        VerifiedModelStore::ProgressCallback progress;
    };
    SharedDownload() = default;
    void leave(uint64_t id);
    void report(const VerifiedModelStore::Progress& progress);
    void complete(std::optional<std::filesystem::path> value, std::exception_ptr error);

    mutable std::mutex lock_;
    std::map<uint64_t, Waiter> waiters_;
    uint64_t nextId_ = 0;
    bool hasResult_ = false;
    std::optional<std::filesystem::path> value_;
    std::exception_ptr error_;
    bool abandoned_ = false;
    std::stop_source workStop_;
};

class SharedDownloads {
public:
    static SharedDownloads& shared();
    std::shared_ptr<SharedDownload> download(const std::string& key, SharedDownload::Work work);

private:
    void forget(const std::string& key, const std::shared_ptr<SharedDownload>& download);
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<SharedDownload>> running_;
};

}  // namespace scribwell
