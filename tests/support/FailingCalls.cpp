/*
 * Runs work on a thread whose chosen system calls stop in the kernel until the calling thread
 * answers them. The worker installs a seccomp filter on itself and passes the listener's
 * descriptor back through a promise; `run` then polls it, asks `decide` about each call and sends
 * the answer until the worker sets `done`. A filter can't be taken off a thread again, so both the
 * work and the probe for support use threads that end afterwards.
 */
#include "tests/support/FailingCalls.h"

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

namespace {

// Installs the filter on the calling thread: its listener, or -errno.
int installFilter(const std::vector<long>& numbers) {
    // Load the call's number; each chosen one jumps to the last statement,
    // which hands the call to the listener; every other call runs.
    std::vector<sock_filter> code;
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    const auto n = numbers.size();
    // The jump counts the statements to skip. With two numbers, the first test skips 2 (the second
    // test and the allow) and the second skips 1, both landing on the last statement. The offset
    // has 8 bits, so at most 255 numbers fit.
    for (size_t i = 0; i < n; ++i)
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(numbers[i]),
                                static_cast<uint8_t>(n - i), 0));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    // Without this the kernel refuses a filter from a process that lacks privileges.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -errno;
    // The filter covers the calling thread and the threads it starts later, not the rest of the
    // process, so the side that answers is never stopped by it.
    long fd = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
    return fd < 0 ? -errno : static_cast<int>(fd);
}

std::string probe() {
    std::promise<int> result;
    std::thread([&] { result.set_value(installFilter({__NR_fsync})); }).join();
    int fd = result.get_future().get();
    if (fd < 0) return std::string("the kernel refuses a seccomp listener: ") + std::strerror(-fd);
    ::close(fd);
    return {};
}

// Probes once per process and keeps the result; an empty text means that the filter works.
const std::string& probed() {
    static const std::string why = probe();
    return why;
}

}  // namespace

bool FailingCalls::available() { return probed().empty(); }
std::string FailingCalls::reason() { return probed(); }

// `decide` runs on the calling thread while the thread that made the call is held in the kernel,
// so it must not wait for the work to get further.
void FailingCalls::run(const std::function<void()>& work, const std::vector<long>& numbers, const Decide& decide) {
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
                // An exception that left the thread's function would end the program, so it is
                // carried over and thrown again after the join.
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
    while (!done) {
        // The 50 ms limit lets the loop notice `done` when no further call arrives.
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0 || !(p.revents & POLLIN)) continue;
        seccomp_notif request;
        // The kernel accepts only a zeroed structure here.
        std::memset(&request, 0, sizeof request);
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;
        Call call;
        call.number = request.data.nr;
        for (size_t i = 0; i < call.args.size(); ++i) call.args[i] = request.data.args[i];
        call.thread = static_cast<pid_t>(request.pid);
        const int error = decide ? decide(call) : 0;
        seccomp_notif_resp response;
        std::memset(&response, 0, sizeof response);
        // The id ties the answer to its call. An EIO is sent as -EIO, and the caller sees -1 with
        // errno EIO; for 0 the flag makes the kernel run the call itself.
        response.id = request.id;
        if (error != 0)
            response.error = -error;
        else
            response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
    worker.join();
    ::close(listener);
    if (thrown) std::rethrow_exception(thrown);
}

}  // namespace testsupport
