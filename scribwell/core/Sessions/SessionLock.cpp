#include "scribwell/core/Sessions/SessionLock.h"

#include <cerrno>
#include <stop_token>

#include "platform/dispatch/DetachedWork.h"
#include "platform/dispatch/Tasks.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {
// Takes the folder's lock, waiting at most `limit`, or as long as the thread
// may: a moment on the window thread, elsewhere until the task is cancelled
// or the process ends.
template <class Folder>
platform::FileLock lockFolder(const Folder& folder, std::optional<std::chrono::milliseconds> limit) {
    if (!limit && platform::LockWait::onWindowThread()) limit = platform::LockWait::moment;
    if (limit) return platform::FileLock::onFolder(folder, platform::LockWait::atMost(*limit));
    std::stop_source stop;
    std::stop_callback onCancel(platform::currentStopToken(), [&stop] { stop.request_stop(); });
    std::stop_callback onEnd(platform::DetachedWork::endOfProcess(), [&stop] { stop.request_stop(); });
    return platform::FileLock::onFolder(folder, platform::LockWait::forever(stop.get_token()));
}
}  // namespace

platform::TaskLocal<std::set<std::string>>& SessionLock::held() {
    static platform::TaskLocal<std::set<std::string>> local;
    return local;
}

std::string SessionLock::key(const fs::path& dir) {
    std::error_code ec;
    fs::path absolute = fs::absolute(dir, ec);
    if (ec) absolute = dir;
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

template <class Take>
void SessionLock::Guard::enter(const fs::path& dir, Take&& take) {
    std::string k = key(dir);
    std::set<std::string> current = held().get();
    if (current.count(k)) return;  // this task already holds the folder

    // A lock that is not held guards nothing: when the folder is there and
    // can't be locked, the work is refused. Only a folder that is not there
    // at all (nothing in it to guard) runs its work unlocked.
    try {
        lock_ = take();
    } catch (const platform::FileError& e) {
        if (e.errorNumber() != ENOENT) throw;
    }
    previous_ = current;
    current.insert(std::move(k));
    held().set(std::move(current));
    bound_ = true;
}

SessionLock::Guard::Guard(const fs::path& dir, std::optional<std::chrono::milliseconds> limit) {
    enter(dir, [&] { return lockFolder(dir, limit); });
}

SessionLock::Guard::Guard(const platform::OpenFolder& folder, std::optional<std::chrono::milliseconds> limit) {
    enter(folder.path(), [&] { return lockFolder(folder, limit); });
}

SessionLock::Guard::~Guard() {
    if (bound_) {
        if (previous_.empty())
            held().unbind();
        else
            held().set(std::move(previous_));
    }
}

}  // namespace scribwell
