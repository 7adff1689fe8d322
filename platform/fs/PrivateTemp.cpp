#include "platform/fs/PrivateTemp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <map>
#include <optional>
#include <mutex>
#include <vector>

#include "platform/env/Environment.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileLock.h"
#include "platform/fs/FileModes.h"

namespace platform {
namespace fs = std::filesystem;

namespace {
bool usablePrivateFolder(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

fs::path ensurePrivate(const fs::path& dir) {
    if (::mkdir(dir.c_str(), privateFolderMode) != 0 && errno != EEXIST)
        throw FileError("couldn't create " + dir.string() + ": " + std::strerror(errno), errno);
    if (!usablePrivateFolder(dir))
        throw FileError(dir.string() + " is not a private folder of this user", EPERM);
    return dir;
}

// The user's scratch folder, which holds one folder per process.
fs::path sharedFolderPath() {
    if (auto runtime = Environment::get("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && usablePrivateFolder(*runtime))
        return fs::path(*runtime) / "scribwell";
    std::string tmp = "/tmp";
    if (auto t = Environment::get("TMPDIR"); t && !t->empty()) tmp = *t;
    return fs::path(tmp) / ("scribwell-" + std::to_string(::getuid()));
}

fs::path ensuredSharedFolder() { return ensurePrivate(sharedFolderPath()); }

constexpr const char* runPrefix = "run-";
constexpr const char* newRunPrefix = ".new-run-";
constexpr const char* lockSuffix = ".lock";
// A folder still being set up is not yet in place; one left so long was abandoned.
constexpr auto abandonedAfter = std::chrono::minutes(10);

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Removes the folders of processes that are gone. Each process's folder
// "run-X" has a lock file "run-X.lock" beside it that the process holds for
// its life; a lock nobody holds marks a folder left behind. Two processes
// sweeping at once can't both take a lock, so a live folder is never taken
// for a dead one.
void sweepLeftovers(const fs::path& shared) {
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(shared, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    for (const auto& entry : entries) {
        const std::string name = entry.filename().string();
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0 || st.st_uid != ::getuid()) continue;
        std::error_code ignored;
        if (name.rfind(newRunPrefix, 0) == 0 && S_ISDIR(st.st_mode)) {
            const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
            if (age > abandonedAfter) fs::remove_all(entry, ignored);
            continue;
        }
        if (name.rfind(runPrefix, 0) != 0) continue;
        const bool isLock = endsWith(name, lockSuffix);
        if (isLock ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) continue;
        const fs::path lock = isLock ? entry : fs::path(entry.string() + lockSuffix);
        const fs::path folder = isLock ? fs::path(entry.string().substr(0, entry.string().size() - std::strlen(lockSuffix))) : entry;
        std::optional<FileLock> unheld;
        try {
            unheld = FileLock::tryOnFile(lock, FileLock::Open::existing);
        } catch (const FileError& e) {
            // Every run folder is put in place with its lock already held.
            if (e.errorNumber() == ENOENT && !isLock) fs::remove_all(folder, ignored);
            continue;
        }
        if (unheld) {
            fs::remove_all(folder, ignored);
            ::unlink(lock.c_str());
        }
    }
}

struct RunFolder {
    fs::path path;
    FileLock lock;
};

// Makes this process's folder: set up under a name the sweep leaves alone,
// its lock taken, and only then renamed into place.
RunFolder makeRunFolder(const fs::path& shared) {
    std::string pattern = (shared / (std::string(newRunPrefix) + "XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw FileError("couldn't create a temporary folder in " + shared.string() + ": " + std::strerror(errno), errno);
    const fs::path staging(buffer.data());
    const fs::path final = shared / (std::string(runPrefix) + staging.filename().string().substr(std::strlen(newRunPrefix)));
    const fs::path lock(final.string() + lockSuffix);
    std::optional<FileLock> held;
    auto abandon = [&](int err) {
        if (held) {
            ::unlink(lock.c_str());
            held->release();
        }
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw FileError("couldn't set up a temporary folder in " + shared.string() + ": " + std::strerror(err), err);
    };
    // Held until the process ends; children started with exec don't keep it.
    try {
        held = FileLock::tryOnFile(lock, FileLock::Open::createNew);
    } catch (const FileError& e) {
        abandon(e.errorNumber());
    }
    if (!held) abandon(EWOULDBLOCK);
    if (::rename(staging.c_str(), final.c_str()) != 0) abandon(errno);
    return {final, std::move(*held)};
}

std::mutex runFoldersMutex;
std::map<fs::path, RunFolder>& runFolders() {
    static auto* folders = new std::map<fs::path, RunFolder>();
    return *folders;
}
}  // namespace

fs::path PrivateTemp::directory() {
    const fs::path shared = ensuredSharedFolder();
    std::lock_guard guard(runFoldersMutex);
    auto& folders = runFolders();
    if (auto it = folders.find(shared); it != folders.end()) {
        struct stat st {};
        if (::lstat(it->second.path.c_str(), &st) == 0) {
            if (!usablePrivateFolder(it->second.path))
                throw FileError(it->second.path.string() + " is not a private folder of this user", EPERM);
            return it->second.path;
        }
        // Removed from outside: a new one is made.
        folders.erase(it);
    }
    sweepLeftovers(shared);
    RunFolder folder = makeRunFolder(shared);
    const fs::path made = folder.path;
    folders.insert_or_assign(shared, std::move(folder));
    return made;
}

fs::path PrivateTemp::sharedFolder() { return sharedFolderPath(); }

fs::path PrivateTemp::createFile(const std::string& prefix, const std::string& suffix) {
    std::string pattern = (directory() / (prefix + "XXXXXX" + suffix)).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = ::mkstemps(buffer.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw FileError("couldn't create a temporary file in " + directory().string() + ": " + std::strerror(errno), errno);
    ::fchmod(fd, privateFileMode);
    ::close(fd);
    return fs::path(buffer.data());
}

bool PrivateTemp::isPrivateFolder(const fs::path& dir) { return usablePrivateFolder(dir); }

fs::path PrivateTemp::createDirectory(const std::string& prefix) {
    std::string pattern = (directory() / (prefix + "XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw FileError("couldn't create a temporary folder in " + directory().string() + ": " + std::strerror(errno), errno);
    return fs::path(buffer.data());
}

}  // namespace platform
