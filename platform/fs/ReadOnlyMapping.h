#pragma once
// A whole file mapped read-only into memory, for reading it at any place
// without copies. Nothing is ever written through it; its pages stay
// readable for as long as it lives, even after the file is removed.
#include <cstddef>
#include <filesystem>

namespace platform {

class ReadOnlyMapping {
public:
    // Maps the file at `path`; an empty file gives an empty mapping. Throws
    // FileError (with the system's error number) when the file can't be
    // opened or mapped.
    explicit ReadOnlyMapping(const std::filesystem::path& path);
    ~ReadOnlyMapping();
    ReadOnlyMapping(const ReadOnlyMapping&) = delete;
    ReadOnlyMapping& operator=(const ReadOnlyMapping&) = delete;

    const void* data() const { return address_; }
    std::size_t size() const { return length_; }

private:
    void* address_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace platform
