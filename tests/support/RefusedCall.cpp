#include "tests/support/RefusedCall.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <thread>

namespace testsupport {

int refuseCallOnThisThread(long number, int error, std::optional<uint32_t> except) {
    // The low half of the first argument, on a little-endian machine.
    constexpr unsigned firstArgument = offsetof(seccomp_data, args[0]);
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, firstArgument),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, except.value_or(0), static_cast<__u8>(except ? 1 : 0), 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) return errno;
    return 0;
}

bool runWithCallRefused(long number, int error, const std::function<void()>& work, std::string& why,
                        std::optional<uint32_t> except) {
    int installed = 0;
    std::exception_ptr thrown;
    std::thread([&] {
        installed = refuseCallOnThisThread(number, error, except);
        if (installed != 0) return;
        try {
            work();
        } catch (...) {
            thrown = std::current_exception();
        }
    }).join();
    if (installed != 0) {
        why = std::string("the kernel refuses a seccomp filter: ") + std::strerror(installed);
        return false;
    }
    if (thrown) std::rethrow_exception(thrown);
    return true;
}

}  // namespace testsupport
