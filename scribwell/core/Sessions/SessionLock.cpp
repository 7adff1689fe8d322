#include "scribwell/core/Sessions/SessionLock.h"

#include <cerrno>

namespace scribwell {
namespace fs = std::filesystem;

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

SessionLock::Guard::Guard(const fs::path& dir) {
    std::string k = key(dir);
    std::set<std::string> current = held().get();
    if (current.count(k)) return;  // this task already holds the folder

    // A lock that is not held guards nothing: when the folder is there and
    // can't be locked, the work is refused. Only a folder that is not there
    // at all (nothing in it to guard) runs its work unlocked.
    try {
        lock_ = platform::FileLock::onFolder(dir);
    } catch (const platform::FileError& e) {
        if (e.errorNumber() != ENOENT) throw;
    }
    previous_ = current;
    current.insert(std::move(k));
    held().set(std::move(current));
    bound_ = true;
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
