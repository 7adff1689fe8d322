/*
 * Runs a download as detached work and hands its one outcome to the callers waiting for it. wait
 * registers a promise under lock_ and blocks on its future; complete or leave takes the entry out
 * of waiters_, and whichever does so settles that promise, so it is set once. After complete, the
 * finished callback lets SharedDownloads drop the entry from running_. The map's lock may be held
 * while a download's lock_ is taken, not the other way round.
 */
#include "scribwell/core/Engines/SharedDownloads.h"

#include <future>

#include "platform/dispatch/DetachedWork.h"
#include "platform/dispatch/Tasks.h"

namespace scribwell {

std::shared_ptr<SharedDownload> SharedDownload::start(Work work,
                                                      std::function<void(const std::shared_ptr<SharedDownload>&)> finished) {
    std::shared_ptr<SharedDownload> self(new SharedDownload());
    auto stop = self->workStop_.get_token();
    platform::DetachedWork::start([self, work = std::move(work), finished = std::move(finished), stop] {
        // The end of the process stops the download as its last waiter would;
        // the first waiter alone does not.
        std::stop_callback onEnd(platform::DetachedWork::endOfProcess(), [&self] { self->workStop_.request_stop(); });
        std::optional<std::filesystem::path> value;
        std::exception_ptr error;
        try {
            value = work([self](const VerifiedModelStore::Progress& p) { self->report(p); }, stop);
        } catch (...) {
            error = std::current_exception();
        }
        // complete comes before finished, so the download no longer counts as joinable when forget
        // erases it.
        self->complete(std::move(value), error);
        if (finished) finished(self);
    });
    return self;
}

std::filesystem::path SharedDownload::wait(const VerifiedModelStore::ProgressCallback& progress, std::stop_token stop) {
    auto promise = std::make_shared<std::promise<std::filesystem::path>>();
    auto future = promise->get_future();
    uint64_t id;
    {
        std::lock_guard guard(lock_);
        id = nextId_++;
        // A result that is already there wins over a stop request. Without this branch a late
        // caller would register after complete and wait for ever.
        if (hasResult_) {
            if (error_) std::rethrow_exception(error_);
            return *value_;
        }
        if (stop.stop_requested()) throw platform::CancelledError();
        waiters_[id] = Waiter{promise, progress};
    }
    // Made after the guard is released: if stop was requested meanwhile, the constructor calls
    // leave on this thread, and leave takes lock_.
    std::stop_callback onCancel(stop, [this, id] { leave(id); });
    return future.get();
}

bool SharedDownload::joinable() const {
    std::lock_guard guard(lock_);
    return !abandoned_ && !hasResult_;
}

void SharedDownload::leave(uint64_t id) {
    std::shared_ptr<std::promise<std::filesystem::path>> removed;
    bool cancelWork = false;
    {
        std::lock_guard guard(lock_);
        auto it = waiters_.find(id);
        if (it != waiters_.end()) {
            removed = it->second.promise;
            waiters_.erase(it);
        }
        // removed is null when complete took the entry first; such a late leave cancels nothing.
        if (waiters_.empty() && !hasResult_ && removed) {
            abandoned_ = true;
            cancelWork = true;
        }
    }
    if (removed) removed->set_exception(std::make_exception_ptr(platform::CancelledError()));
    if (cancelWork) workStop_.request_stop();
}

void SharedDownload::report(const VerifiedModelStore::Progress& progress) {
    // Copies let the callbacks run without lock_, so a slow one doesn't hold up wait or leave.
    std::vector<VerifiedModelStore::ProgressCallback> callbacks;
    {
        std::lock_guard guard(lock_);
        for (auto& [id, waiter] : waiters_)
            if (waiter.progress) callbacks.push_back(waiter.progress);
    }
    for (auto& callback : callbacks) callback(progress);
}

void SharedDownload::complete(std::optional<std::filesystem::path> value, std::exception_ptr error) {
    std::map<uint64_t, Waiter> taken;
    {
        std::lock_guard guard(lock_);
        hasResult_ = true;
        value_ = value;
        error_ = error;
        taken.swap(waiters_);
    }
    for (auto& [id, waiter] : taken) {
        if (error)
            waiter.promise->set_exception(error);
        else
            waiter.promise->set_value(*value);
    }
}

SharedDownloads& SharedDownloads::shared() {
    // Never destroyed, so detached work that ends during process exit can still call forget.
    static SharedDownloads* instance = new SharedDownloads();
    return *instance;
}

std::shared_ptr<SharedDownload> SharedDownloads::download(const std::string& key, SharedDownload::Work work) {
    std::lock_guard guard(lock_);
    auto it = running_.find(key);
    // A download that has already ended (its result set, about to be
    // forgotten) is not joined: its result may be stale by now.
    if (it != running_.end() && it->second->joinable()) return it->second;
    auto download = SharedDownload::start(std::move(work), [this, key](const std::shared_ptr<SharedDownload>& d) {
        forget(key, d);
    });
    // Entered under the same lock that forget takes, so even a download that ends at once is
    // stored before it is erased.
    running_[key] = download;
    return download;
}

void SharedDownloads::forget(const std::string& key, const std::shared_ptr<SharedDownload>& download) {
    std::lock_guard guard(lock_);
    auto it = running_.find(key);
    // A newer download may hold this key by now; comparing pointers keeps the older one from
    // erasing it.
    if (it != running_.end() && it->second == download) running_.erase(it);
}

}  // namespace scribwell
