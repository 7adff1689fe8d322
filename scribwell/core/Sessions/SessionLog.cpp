#include "scribwell/core/Sessions/SessionLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fs/FileModes.h"
#include "scribwell/core/Sessions/IsoDate.h"

namespace scribwell {

void appendSessionLog(const std::string& line, const std::filesystem::path& dir) {
    std::string text = isoDateNow() + " " + line + "\n";
    std::filesystem::path file = dir / "transcribe.log";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, platform::privateFileMode);
    if (fd < 0) {
        std::fprintf(stderr, "Vesk: couldn't open %s: %s\n", file.c_str(), std::strerror(errno));
        return;
    }
    ssize_t n;
    do n = ::write(fd, text.data(), text.size());
    while (n < 0 && errno == EINTR);
    if (n < 0)
        std::fprintf(stderr, "Vesk: couldn't write %s: %s\n", file.c_str(), std::strerror(errno));
    else if (size_t(n) != text.size())
        std::fprintf(stderr, "Vesk: couldn't write %s: %s\n", file.c_str(), "short write");
    ::close(fd);
}

platform::TaskLocal<std::optional<std::filesystem::path>>& SessionLog::bound() {
    static platform::TaskLocal<std::optional<std::filesystem::path>> value;
    return value;
}

SessionLog::Scope::Scope(const std::filesystem::path& dir) : binding_(bound(), dir) {}

std::optional<std::filesystem::path> SessionLog::current() { return bound().get(); }

}  // namespace scribwell
