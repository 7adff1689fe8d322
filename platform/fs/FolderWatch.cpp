#include "platform/fs/FolderWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>

namespace platform {
namespace fs = std::filesystem;

namespace {

// A folder's own watch: files closed after writing or moved in, entries
// made, removed or moved out, and the folder itself going away. Masks are
// added to (one folder may be another's nearest one), never narrowed.
constexpr uint32_t folderMask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;
// The watch on the nearest folder above one not there yet: anything made
// or moved in may be the way down to it.
constexpr uint32_t aboveMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

bool isFolder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder when it is there, else the nearest folder above it that is.
fs::path nearestThere(const fs::path& folder) {
    fs::path at = folder;
    while (!isFolder(at)) {
        fs::path up = at.parent_path();
        if (up == at) break;
        at = std::move(up);
    }
    return at;
}

// An entry made whole, with nothing written through its name: a symbolic
// link, or another name of a file already there.
bool madeWhole(const fs::path& entry) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return false;
    return S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1);
}

fs::path normalFolder(const fs::path& folder) {
    std::error_code ec;
    fs::path path = fs::absolute(folder, ec);
    if (ec) path = folder;
    path = path.lexically_normal();
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
    return path;
}

}  // namespace

FolderWatch::FolderWatch(std::vector<fs::path> folders) : own_(folders.size(), -1) {
    for (const auto& folder : folders) folders_.push_back(normalFolder(folder));
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotify_ >= 0) resolve(pending_);
}

FolderWatch::~FolderWatch() {
    if (inotify_ >= 0) ::close(inotify_);
    if (wake_ >= 0) ::close(wake_);
}

bool FolderWatch::watching() const { return inotify_ >= 0 && wake_ >= 0 && complete_; }

void FolderWatch::resolve(std::vector<Change>& told) {
    std::map<int, Watch> now;
    std::vector<int> own(folders_.size(), -1);
    bool complete = true;
    std::set<fs::path> placed;
    // A folder made or removed while the watches are placed shows as a
    // different place wanted: placed again, a few times at most.
    for (int round = 0; round < 8; ++round) {
        std::map<fs::path, Watch> wanted;
        for (size_t i = 0; i < folders_.size(); ++i) {
            const fs::path at = nearestThere(folders_[i]);
            auto& watch = wanted[at];
            if (at == folders_[i])
                watch.folders.push_back(i);
            else
                watch.above = true;
        }
        std::set<fs::path> places;
        for (const auto& [path, watch] : wanted) places.insert(path);
        if (round > 0 && places == placed) break;
        placed = std::move(places);
        now.clear();
        own.assign(folders_.size(), -1);
        complete = true;
        for (const auto& [path, watch] : wanted) {
            const uint32_t mask = (watch.folders.empty() ? 0 : folderMask) | (watch.above ? aboveMask : 0);
            const int wd = ::inotify_add_watch(inotify_, path.c_str(), mask | IN_ONLYDIR | IN_MASK_ADD);
            if (wd < 0) {
                // Gone meanwhile: the next round finds where to watch instead.
                if (errno != ENOENT && errno != ENOTDIR) complete = false;
                continue;
            }
            auto& placedWatch = now[wd];
            placedWatch.above = placedWatch.above || watch.above;
            for (size_t i : watch.folders) {
                placedWatch.folders.push_back(i);
                own[i] = wd;
            }
        }
    }
    for (const auto& [wd, watch] : watches_)
        if (!now.count(wd)) ::inotify_rm_watch(inotify_, wd);
    for (size_t i = 0; i < folders_.size(); ++i)
        if (own[i] >= 0 && own[i] != own_[i]) told.push_back({Change::Kind::appeared, i, {}});
    own_ = std::move(own);
    watches_ = std::move(now);
    complete_ = complete;
}

void FolderWatch::readEvents(std::vector<Change>& told, bool& again) {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // EAGAIN: all is read
        for (const char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            p += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                for (size_t i = 0; i < folders_.size(); ++i) told.push_back({Change::Kind::lost, i, {}});
                again = true;
                continue;
            }
            const auto found = watches_.find(event->wd);
            if (found == watches_.end()) continue;
            const Watch& watch = found->second;
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                again = true;
                continue;
            }
            if (watch.above && (event->mask & (IN_CREATE | IN_MOVED_TO))) again = true;
            // The name comes padded with zero bytes.
            const std::string name = event->len ? std::string(event->name) : std::string();
            if (name.empty() || (event->mask & IN_ISDIR)) continue;
            for (size_t i : watch.folders) {
                if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO) ||
                    (event->mask & IN_CREATE && madeWhole(folders_[i] / name)))
                    told.push_back({Change::Kind::whole, i, name});
                else if (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM))
                    told.push_back({Change::Kind::other, i, name});
            }
        }
    }
}

std::vector<FolderWatch::Change> FolderWatch::changes() {
    std::vector<Change> told = std::move(pending_);
    pending_.clear();
    if (inotify_ < 0) return told;
    // Watches that could not all be placed are tried again each time.
    bool again = !complete_;
    readEvents(told, again);
    if (again) resolve(told);
    return told;
}

void FolderWatch::wait(std::stop_token stop, std::optional<std::chrono::milliseconds> timeout) const {
    if (stop.stop_requested()) return;
    if (wake_ < 0) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        if (timeout)
            never.wait_for(lock, stop, *timeout, [] { return false; });
        else
            never.wait(lock, stop, [] { return false; });
        return;
    }
    // A stop asked before, with another token, is forgotten.
    uint64_t signalled = 0;
    while (::read(wake_, &signalled, sizeof signalled) > 0) {
    }
    std::stop_callback woken(stop, [fd = wake_] {
        const uint64_t one = 1;
        if (::write(fd, &one, sizeof one) < 0) {
            // Already signalled as far as it can be.
        }
    });
    pollfd fds[2] = {{wake_, POLLIN, 0}, {inotify_, POLLIN, 0}};
    const nfds_t watched = inotify_ >= 0 ? 2 : 1;
    const auto until = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    for (;;) {
        int wait = -1;
        if (timeout) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            wait = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left.count(), 1 << 30)));
        }
        const int ready = ::poll(fds, watched, wait);
        if (ready < 0 && errno == EINTR && !stop.stop_requested()) continue;
        return;
    }
}

}  // namespace platform
