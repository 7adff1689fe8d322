#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/process/HeapMemory.h"

namespace {

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

// A writer's queue is a few megabytes used for one recording. From the
// allocator, after a block that large was freed once, the next ones stay in
// its heaps when freed; on pages of their own they go back every time.
TEST(PageBuffer, ItsPagesGoBackToTheSystemEveryTime) {
    constexpr size_t bytes = 8 << 20;
    // A large block freed raises the size from which the allocator maps
    // blocks of their own.
    std::free(std::malloc(bytes));
    for (int round = 0; round < 3; ++round) {
        const long before = residentKiB();
        {
            platform::PageBuffer buffer(bytes);
            ASSERT_EQ(buffer.size(), bytes);
            EXPECT_EQ(buffer.data()[bytes - 1], std::byte{0});
            std::memset(buffer.data(), 1, bytes);
            EXPECT_GE(residentKiB() - before, 7 << 10) << "round " << round;
            platform::PageBuffer moved(std::move(buffer));
            EXPECT_EQ(buffer.data(), nullptr);
            EXPECT_EQ(moved.data()[0], std::byte{1});
        }
        EXPECT_LT(residentKiB() - before, 1 << 10) << "round " << round;
    }
    EXPECT_EQ(platform::PageBuffer().data(), nullptr);
}
