#pragma once
// How this process's allocator gives memory back to the system.
//
// The allocator keeps freed blocks in its heaps for the next allocation; a
// long-running program that has just freed much (a recording's buffers)
// asks for the whole free pages to go back.
#include <cstddef>

namespace platform {

// Gives the whole free pages inside the heaps back to the system now, for
// after a piece of work that freed much (a recording ended). True when some
// were returned.
bool returnFreedHeapPages();

// A large buffer on pages of its own, zeroed, that go back to the system
// when it goes. A block that large from the allocator raises the size from
// which the allocator maps blocks of their own, so the next ones land in its
// heaps and stay there after use, a few megabytes more after every few
// recordings.
class PageBuffer {
public:
    PageBuffer() = default;
    // Throws std::bad_alloc when the system has no room.
    explicit PageBuffer(size_t bytes);
    ~PageBuffer();
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    std::byte* data() { return data_; }
    const std::byte* data() const { return data_; }
    size_t size() const { return size_; }

private:
    std::byte* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace platform
