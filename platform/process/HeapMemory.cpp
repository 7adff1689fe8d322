/*
 * Trims the allocator's free pages on request, and keeps each non-empty buffer in an anonymous
 * private mapping with one owner; a null `data_` means there is nothing to unmap.
 */
#include "platform/process/HeapMemory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <new>
#include <utility>

namespace platform {

bool returnFreedHeapPages() { return ::malloc_trim(0) == 1; }

PageBuffer::PageBuffer(size_t bytes) {
    if (bytes == 0) return;
    void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::byte*>(pages);
    size_ = bytes;
}

PageBuffer::~PageBuffer() {
    if (data_) ::munmap(data_, size_);
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
    // Without this check, a self-move would unmap the pages it is meant to keep.
    if (this != &other) {
        if (data_) ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

}  // namespace platform
