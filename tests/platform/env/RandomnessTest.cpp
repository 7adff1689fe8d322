/*
 * Checks that a child process does not repeat its parent's random bytes, by sending the child's
 * draw back through a pipe.
 */
#include "platform/env/Randomness.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

TEST(Randomness, AForkedProcessDrawsOtherBytesThanItsParent) {
    using Bytes = std::array<unsigned char, 16>;
    Bytes before{};
    // Drawing before the fork means that any generator state kept in memory already exists and is
    // copied into the child, the case in which both could draw alike.
    platform::fillRandom(before.data(), before.size());
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        Bytes drawn{};
        platform::fillRandom(drawn.data(), drawn.size());
        const bool sent = ::write(pipe[1], drawn.data(), drawn.size()) == ssize_t(drawn.size());
        ::_exit(sent ? 0 : 1);  // the forked copy of the test ends here
    }
    ::close(pipe[1]);
    Bytes inChild{}, inParent{};
    ASSERT_EQ(::read(pipe[0], inChild.data(), inChild.size()), ssize_t(inChild.size()));
    ::close(pipe[0]);
    ::waitpid(child, nullptr, 0);
    platform::fillRandom(inParent.data(), inParent.size());
    EXPECT_NE(inChild, inParent);
    EXPECT_NE(before, inParent);
}
