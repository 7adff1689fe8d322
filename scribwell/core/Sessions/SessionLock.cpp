#include "scribwell/core/Sessions/SessionLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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

    fd_ = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) {
        int rc;
        do rc = ::flock(fd_, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        locked_ = rc == 0;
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
    if (locked_) ::flock(fd_, LOCK_UN);
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace scribwell
