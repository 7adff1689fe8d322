/*
 * Fills a buffer from getrandom, asking again for the rest when a call delivers less than
 * requested.
 */
#include "platform/env/Randomness.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace platform {

void fillRandom(unsigned char* out, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::getrandom(out + got, count - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::random_device device;
            // Continues at `got`, so bytes the kernel already delivered stay.
            for (; got < count; ++got) out[got] = static_cast<unsigned char>(device());
            return;
        }
        got += static_cast<std::size_t>(n);
    }
}

}  // namespace platform
