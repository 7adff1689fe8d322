#include "platform/process/HeapMemory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

// Where each block goes, so the compiler keeps the allocation.
void* volatile kept = nullptr;

size_t mappedBytes() { return ::mallinfo2().hblkhd; }

}  // namespace

// A recording's buffers are allocated and freed again with every recording:
// each time, they must come from mappings of their own and leave with them,
// also after the first one was freed (which by default moves the allocator's
// limit above their size, so the next ones would stay in the heap).
TEST(HeapMemory, LargeBlocksAreMappedAndUnmappedEveryTime) {
    ASSERT_TRUE(platform::returnLargeBlocksWhenFreed());
    constexpr size_t size = 4 << 20;
    for (int round = 0; round < 3; ++round) {
        const size_t before = mappedBytes();
        kept = std::malloc(size);
        ASSERT_NE(kept, nullptr);
        std::memset(kept, 1, size);
        const size_t held = mappedBytes();
        EXPECT_GE(held, before + size) << "round " << round;
        std::free(kept);
        kept = nullptr;
        EXPECT_LE(mappedBytes() + size, held) << "round " << round;
    }
}

TEST(HeapMemory, ALimitTheAllocatorCannotTakeIsRefused) {
    EXPECT_FALSE(platform::returnLargeBlocksWhenFreed(size_t{1} << 40));
    EXPECT_TRUE(platform::returnLargeBlocksWhenFreed());
}
