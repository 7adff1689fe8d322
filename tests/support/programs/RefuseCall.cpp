// Runs a program with one system call refused, as a sandbox's filter
// refuses it: refuse_call <number> <error number> <program> [arguments...]
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/RefusedCall.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <call number> <error number> <program> [arguments...]\n", argv[0]);
        return 2;
    }
    if (int err = testsupport::refuseCallOnThisThread(std::atol(argv[1]), std::atoi(argv[2]))) {
        std::fprintf(stderr, "refuse_call: no filter: %s\n", std::strerror(err));
        return 125;
    }
    ::execv(argv[3], argv + 3);
    std::fprintf(stderr, "refuse_call: can't run %s: %s\n", argv[3], std::strerror(errno));
    return 127;
}
