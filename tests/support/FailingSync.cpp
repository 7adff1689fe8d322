#include "tests/support/FailingSync.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <future>
#include <thread>

namespace testsupport {
namespace fs = std::filesystem;

namespace {

// Installs the filter on the calling thread: its listener, or -errno.
int installFilter() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fdatasync, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -errno;
    long fd = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
    return fd < 0 ? -errno : static_cast<int>(fd);
}

std::string probe() {
    std::promise<int> result;
    std::thread([&] { result.set_value(installFilter()); }).join();
    int fd = result.get_future().get();
    if (fd < 0) return std::string("the kernel refuses a seccomp listener: ") + std::strerror(-fd);
    ::close(fd);
    return {};
}

const std::string& probed() {
    static const std::string why = probe();
    return why;
}

fs::path pathOf(pid_t tid, uint64_t fd) {
    char link[4096];
    std::string proc = "/proc/" + std::to_string(tid) + "/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    if (n < 0) return {};
    return fs::path(std::string(link, static_cast<size_t>(n)));
}

}  // namespace

bool FailingSync::available() { return probed().empty(); }
std::string FailingSync::reason() { return probed(); }

std::vector<FailingSync::Flush> FailingSync::run(const std::function<void()>& work, const Test& fails) {
    std::promise<int> listening;
    std::atomic<bool> done{false};
    std::exception_ptr thrown;
    std::thread worker([&] {
        int fd = installFilter();
        listening.set_value(fd);
        if (fd >= 0) {
            try {
                work();
            } catch (...) {
                thrown = std::current_exception();
            }
        }
        done = true;
    });
    int listener = listening.get_future().get();
    if (listener < 0) {
        worker.join();
        throw std::runtime_error(std::string("no seccomp listener: ") + std::strerror(-listener));
    }
    std::vector<Flush> flushes;
    while (!done) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0 || !(p.revents & POLLIN)) continue;
        seccomp_notif request;
        std::memset(&request, 0, sizeof request);
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;
        Flush flush{pathOf(static_cast<pid_t>(request.pid), request.data.args[0]), false};
        flush.failed = !flush.path.empty() && fails && fails(flush.path);
        seccomp_notif_resp response;
        std::memset(&response, 0, sizeof response);
        response.id = request.id;
        if (flush.failed)
            response.error = -EIO;
        else
            response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
        flushes.push_back(std::move(flush));
    }
    worker.join();
    ::close(listener);
    if (thrown) std::rethrow_exception(thrown);
    return flushes;
}

}  // namespace testsupport
