#include "tests/scribwell/core/Engines/StalledCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace testsupport {

namespace {
void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}
}  // namespace

StalledCopy::StalledCopy(const std::filesystem::path& from, const std::filesystem::path& to, size_t bytes) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the copy");
    toCopy_ = in[1];
    fromCopy_ = out[0];
    // The first part, word of it, a wait for word back, the rest: all
    // through one descriptor held open from start to end.
    const std::string script =
        "set -e; PATH=/usr/bin:/bin; exec 3>\"$2\"; head -c \"$3\" \"$1\" >&3; echo half; read go; tail -c +\"$(($3 + 1))\" \"$1\" >&3";
    platform::ChildProcess::Options options;
    options.standardStreams = {in[0], out[1], -1};
    copy_ = std::make_unique<platform::ChildProcess>(
        "/bin/sh", std::vector<std::string>{"-c", script, "sh", from.string(), to.string(), std::to_string(bytes)},
        options);
    ::close(in[0]);
    ::close(out[1]);
    // Word comes once the first part is written (or the copy ended early).
    std::string heard;
    char c = 0;
    while (heard != "half\n" && ::read(fromCopy_, &c, 1) == 1) heard += c;
    if (heard != "half\n") throw std::runtime_error("the copy didn't write its first part");
}

bool StalledCopy::finish() {
    if (!copy_) return false;
    const std::string go = "go\n";
    const bool told = ::write(toCopy_, go.data(), go.size()) == static_cast<ssize_t>(go.size());
    closeQuietly(toCopy_);
    const bool ended = copy_->wait(120);
    return told && ended && copy_->status() == 0;
}

StalledCopy::~StalledCopy() {
    closeQuietly(toCopy_);
    closeQuietly(fromCopy_);
}

}  // namespace testsupport
