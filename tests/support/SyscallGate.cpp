/*
 * Holds up chosen system calls of a worker thread while the calling thread decides what becomes of
 * them. The worker installs a seccomp filter on itself, passes the listener back through a promise
 * and only then starts the work. The caller meanwhile polls the listener, asks the test about each
 * request, and keeps those not yet ready in a list it goes through on every turn. The decisions
 * and the `ready` checks therefore run on the caller's thread, and one that blocks keeps the
 * undecided calls waiting.
 */
#include "tests/support/SyscallGate.h"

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
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace fs = std::filesystem;

namespace {

// Installs the filter on the calling thread: its listener, or -errno.
int installFilter(const std::vector<long>& numbers) {
    std::vector<sock_filter> code;
    // With two numbers the program is load, test, test, allow, notify: the first test jumps 2
    // ahead and the second 1, both landing on notify. The jump is an 8-bit field, so at most 255
    // numbers fit.
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    // One test per call; a match jumps over the tests left and the "allow".
    for (size_t i = 0; i < numbers.size(); ++i)
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(numbers[i]), static_cast<uint8_t>(numbers.size() - i), 0));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    // Without privileges of its own, a thread may install a filter only after giving up the
    // gaining of new ones.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -errno;
    long fd = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
    return fd < 0 ? -errno : static_cast<int>(fd);
}

std::string probe() {
    std::promise<int> result;
    // A filter can't be taken off again, so it is tried on a thread that ends at once.
    std::thread([&] { result.set_value(installFilter({SYS_fsync})); }).join();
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
    // readlink adds no terminator; the count it returns is what bounds the string.
    ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    if (n < 0) return {};
    return fs::path(std::string(link, static_cast<size_t>(n)));
}

void answer(int listener, uint64_t id, int error) {
    seccomp_notif_resp response;
    // The kernel accepts the continue flag only when error and value are both 0.
    std::memset(&response, 0, sizeof response);
    response.id = id;
    if (error != 0)
        response.error = -error;
    else
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

struct Held {
    uint64_t id;
    std::function<bool()> ready;
};

}  // namespace

bool SyscallGate::available() { return probed().empty(); }
std::string SyscallGate::reason() { return probed(); }

void SyscallGate::run(const std::vector<long>& numbers, const std::function<void()>& work, const Decide& decide) {
    std::promise<int> listening;
    std::atomic<bool> done{false};
    std::exception_ptr thrown;
    std::thread worker([&] {
        int fd = installFilter(numbers);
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
    std::vector<Held> held;
    while (!done) {
        // Held calls are looked at every few milliseconds.
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, held.empty() ? 50 : 2) > 0 && (p.revents & POLLIN)) {
            seccomp_notif request;
            // The kernel refuses a request buffer that isn't zeroed.
            std::memset(&request, 0, sizeof request);
            if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) == 0) {
                Call call{request.data.nr, pathOf(static_cast<pid_t>(request.pid), request.data.args[0]), {},
                          static_cast<pid_t>(request.pid)};
                for (size_t i = 0; i < call.args.size(); ++i) call.args[i] = request.data.args[i];
                Answer a = decide ? decide(call) : Answer{};
                // An error wins over `ready`, which is then not asked.
                if (a.error != 0 || !a.ready || a.ready())
                    answer(listener, request.id, a.error);
                else
                    held.push_back({request.id, std::move(a.ready)});
            }
        }
        for (auto it = held.begin(); it != held.end();) {
            if (it->ready()) {
                answer(listener, it->id, 0);
                it = held.erase(it);
            } else {
                ++it;
            }
        }
    }
    // What is left belongs to threads the work started: the worker can't finish while a call of
    // its own is held.
    for (auto& h : held) answer(listener, h.id, 0);
    worker.join();
    ::close(listener);
    if (thrown) std::rethrow_exception(thrown);
}

}  // namespace testsupport
