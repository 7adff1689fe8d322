#include "tests/support/SmallDisk.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

// The freeze calls of <linux/fs.h>, which clashes with <sys/mount.h>.
#ifndef FIFREEZE
#define FIFREEZE _IOWR('X', 119, int)
#endif
#ifndef FITHAW
#define FITHAW _IOWR('X', 120, int)
#endif

extern char** environ;

namespace testsupport {

namespace {

constexpr const char* fillerName = ".filler";
constexpr const char* namesFillerName = ".names";

// The program `name` on the search path or in the system's own folders.
std::filesystem::path findProgram(const std::string& name) {
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream in(dirs);
    for (std::string dir; std::getline(in, dir, ':');) {
        if (dir.empty()) continue;
        auto candidate = std::filesystem::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Runs a program with its output discarded; its exit status, -1 when it did not run.
int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes until the disk takes no more; the bytes written.
size_t writeUntilFull(int fd) {
    std::vector<char> block(4096, 'x');
    size_t written = 0;
    for (;;) {
        ssize_t n = ::write(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // The last bytes, smaller than a block: halves of what is left, not a
    // byte at a time, since a full btrfs may take each small write only
    // after a flush of its own and would keep a byte-by-byte fill going for
    // minutes.
    for (size_t size = block.size() / 2; size > 0; size /= 2) {
        for (;;) {
            ssize_t n = ::write(fd, block.data(), size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
    }
    return written;
}

}  // namespace

SmallDisk::SmallDisk(size_t bytes, Kind kind) : kind_(kind), path_(temp_ / "disk") {
    std::filesystem::create_directories(path_);
    if (kind == Kind::tmpfs) mountTmpfs(bytes);
    else mountImage(bytes);
}

void SmallDisk::mountTmpfs(size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
        struct stat st {};
        ::stat(path_.c_str(), &st);
        device_ = st.st_dev;
        mounted_ = true;
    } else {
        reason_ = std::string("can't mount a small tmpfs here (") + std::strerror(errno) +
                  "); run as root or under `unshare -rm` to test a full disk";
    }
}

void SmallDisk::mountImage(size_t bytes) {
    const std::string name = nameOf(kind_);
    const auto mkfs = findProgram("mkfs." + name);
    if (mkfs.empty()) {
        reason_ = "no mkfs." + name + " on this machine (" + (kind_ == Kind::btrfs ? "the btrfs-progs package" : "the e2fsprogs package") +
                  ") to make a small " + name + " with";
        return;
    }
    image_ = temp_ / (name + ".img");
    const size_t least = kind_ == Kind::btrfs ? 16 << 20 : 4 << 20;
    {
        int fd = ::open(image_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(std::max(bytes, least))) != 0) {
            reason_ = std::string("can't make a disk image (") + std::strerror(errno) + ")";
            if (fd >= 0) ::close(fd);
            return;
        }
        ::close(fd);
    }
    // A btrfs: data and metadata share their blocks, the layout small disks
    // use. An ext4: no blocks kept for root, who runs the tests and the
    // program alike, so that full means full for both.
    const std::vector<std::string> make = kind_ == Kind::btrfs
                                              ? std::vector<std::string>{mkfs.string(), "--mixed", "-q", "-f", image_.string()}
                                              : std::vector<std::string>{mkfs.string(), "-q", "-F", "-m", "0", image_.string()};
    if (run(make) != 0) {
        reason_ = "mkfs." + name + " could not make a file system on a small image";
        return;
    }
    if (!mountLoop()) return;
    ::chmod(path_.c_str(), 0700);
}

// Attaches the image to a free loop device and mounts it on the folder.
bool SmallDisk::mountLoop() {
    const std::string name = nameOf(kind_);
    int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        reason_ = std::string("no loop devices here (/dev/loop-control: ") + std::strerror(errno) + "); a " + name +
                  " image needs one, and root";
        return false;
    }
    int imageFd = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
    std::string device;
    // Held open until the file system is mounted: the device lets go of its
    // image when the last user closes it.
    int loopFd = -1;
    // Another process may take the same free device first: ask again then.
    for (int attempt = 0; attempt < 20 && device.empty() && imageFd >= 0; ++attempt) {
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) break;
        const std::string candidate = "/dev/loop" + std::to_string(number);
        loopFd = ::open(candidate.c_str(), O_RDWR | O_CLOEXEC);
        if (loopFd < 0) break;
        if (::ioctl(loopFd, LOOP_SET_FD, imageFd) == 0) {
            loop_info64 info{};
            // Let go of the image by itself once unmounted.
            info.lo_flags = LO_FLAGS_AUTOCLEAR;
            std::strncpy(reinterpret_cast<char*>(info.lo_file_name), image_.c_str(), LO_NAME_SIZE - 1);
            if (::ioctl(loopFd, LOOP_SET_STATUS64, &info) == 0) {
                device = candidate;
                break;
            }
            ::ioctl(loopFd, LOOP_CLR_FD, 0);
        }
        ::close(loopFd);
        loopFd = -1;
    }
    const int err = errno;
    if (imageFd >= 0) ::close(imageFd);
    ::close(control);
    if (device.empty()) {
        reason_ = std::string("no free loop device could take a disk image (") + std::strerror(err) + ")";
        return false;
    }
    // An ext4 turns read-only at its first error, as a disk that fails does.
    const char* options = kind_ == Kind::ext4 ? "errors=remount-ro" : nullptr;
    const bool mountedNow = ::mount(device.c_str(), path_.c_str(), name.c_str(), MS_NOSUID | MS_NODEV, options) == 0;
    if (!mountedNow) reason_ = "can't mount a small " + name + " here (" + std::strerror(errno) + ")";
    // Unmounted, the device lets go of the image by itself.
    ::close(loopFd);
    if (!mountedNow) return false;
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        reason_ = "can't look at the small " + name + " just mounted (" + std::strerror(errno) + ")";
        ::umount2(path_.c_str(), MNT_DETACH);
        return false;
    }
    device_ = st.st_dev;
    loopName_ = device.substr(std::strlen("/dev/"));
    mounted_ = true;
    return true;
}

SmallDisk::~SmallDisk() {
    thaw();
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

// The disk's own root, opened; -1 with errno set when the folder no longer
// holds the disk (something unmounted it): a freeze or a thaw through the
// folder would then reach the file system beneath it, the machine's own.
int SmallDisk::openOwnRoot() const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != device_) {
        ::close(fd);
        errno = ENODEV;
        return -1;
    }
    return fd;
}

int SmallDisk::freeze() {
    if (!mounted_) return ENODEV;
    const int fd = openOwnRoot();
    if (fd < 0) return errno;
    const int err = ::ioctl(fd, FIFREEZE, 0) == 0 ? 0 : errno;
    ::close(fd);
    if (err == 0) frozen_ = true;
    return err;
}

void SmallDisk::thaw() {
    if (!frozen_) return;
    const int fd = openOwnRoot();
    if (fd < 0) return;
    if (::ioctl(fd, FITHAW, 0) == 0) frozen_ = false;
    ::close(fd);
}

int SmallDisk::turnReadOnly() {
    if (kind_ != Kind::ext4) return EOPNOTSUPP;
    // Only while the folder holds this disk: the device's name may have gone
    // to another disk since.
    const int root = openOwnRoot();
    if (root < 0) return errno;
    ::close(root);
    const std::string trigger = "/sys/fs/ext4/" + loopName_ + "/trigger_fs_error";
    const int fd = ::open(trigger.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const std::string what = "a test turns the disk read-only\n";
    const int err = ::write(fd, what.data(), what.size()) == static_cast<ssize_t>(what.size()) ? 0 : errno;
    ::close(fd);
    if (err != 0) return err;
    // The kernel handles the error before the write returns: a file made
    // now must be refused.
    const auto probe = path_ / ".probe";
    const int made = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made < 0) return errno == EROFS ? 0 : errno;
    ::close(made);
    ::unlink(probe.c_str());
    return EIO;
}

bool SmallDisk::checkAndRemount() {
    if (!mounted_ || image_.empty()) return false;
    thaw();
    if (::umount2(path_.c_str(), 0) != 0) {
        reason_ = std::string("can't unmount the small disk to check it (") + std::strerror(errno) + ")";
        return false;
    }
    mounted_ = false;
    if (kind_ == Kind::ext4) {
        const auto fsck = findProgram("e2fsck");
        // 0: clean; 1: errors mended.
        const int status = fsck.empty() ? -1 : run({fsck.string(), "-f", "-y", image_.string()});
        if (status != 0 && status != 1) {
            reason_ = "e2fsck could not mend the small ext4 (status " + std::to_string(status) + ")";
            return false;
        }
    }
    return mountLoop();
}

bool SmallDisk::stillMounted() const {
    if (!mounted_) return false;
    const int fd = openOwnRoot();
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

size_t SmallDisk::fill() {
    const auto file = path_ / fillerName;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    size_t written = writeUntilFull(fd);
    // A btrfs finds room again once its transaction ends (blocks of files
    // just deleted or rewritten come free only then), and an ext4 once the
    // filler is written out (it holds back blocks for the file's index
    // until it knows how many it needs): take that too.
    for (int round = 0; round < 3 && kind_ != Kind::tmpfs; ++round) {
        ::syncfs(fd);
        const size_t more = writeUntilFull(fd);
        written += more;
        if (more == 0) break;
    }
    ::close(fd);
    return written;
}

size_t SmallDisk::fillNames() {
    const auto names = path_ / namesFillerName;
    std::error_code error;
    std::filesystem::create_directory(names, error);
    size_t made = 0;
    for (int round = 0; round < 5; ++round) {
        size_t now = 0;
        while (::mkdir((names / std::to_string(made)).c_str(), 0700) == 0) {
            ++made;
            ++now;
        }
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
        if (now == 0 && round > 0) break;
    }
    return made;
}

void SmallDisk::release() {
    std::error_code error;
    std::filesystem::remove_all(path_ / namesFillerName, error);
    ::unlink((path_ / fillerName).c_str());
    // The filler's blocks come free with the transaction that deletes it.
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

}  // namespace testsupport
