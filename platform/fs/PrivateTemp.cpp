#include "platform/fs/PrivateTemp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/env/Environment.h"
#include "platform/fs/AtomicFile.h"

namespace platform {
namespace fs = std::filesystem;

namespace {
bool usablePrivateFolder(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

fs::path ensurePrivate(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw FileError("couldn't create " + dir.string() + ": " + std::strerror(errno), errno);
    if (!usablePrivateFolder(dir))
        throw FileError(dir.string() + " is not a private folder of this user", EPERM);
    return dir;
}
}  // namespace

fs::path PrivateTemp::directory() {
    fs::path base;
    if (auto runtime = Environment::get("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && usablePrivateFolder(*runtime))
        return ensurePrivate(fs::path(*runtime) / "scribwell");
    std::string tmp = "/tmp";
    if (auto t = Environment::get("TMPDIR"); t && !t->empty()) tmp = *t;
    return ensurePrivate(fs::path(tmp) / ("scribwell-" + std::to_string(::getuid())));
}

fs::path PrivateTemp::createFile(const std::string& prefix, const std::string& suffix) {
    std::string pattern = (directory() / (prefix + "XXXXXX" + suffix)).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = ::mkstemps(buffer.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw FileError("couldn't create a temporary file in " + directory().string() + ": " + std::strerror(errno), errno);
    ::fchmod(fd, 0600);
    ::close(fd);
    return fs::path(buffer.data());
}

fs::path PrivateTemp::createDirectory(const std::string& prefix) {
    std::string pattern = (directory() / (prefix + "XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw FileError("couldn't create a temporary folder in " + directory().string() + ": " + std::strerror(errno), errno);
    return fs::path(buffer.data());
}

}  // namespace platform
