#pragma once
// SHA-256 digests, as lower-case hex text.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The hex digest; the object can't be updated afterwards.
    std::string finishHex();

    static std::string hex(std::string_view bytes);
    // Throws platform::FileError when the file can't be read.
    static std::string hexOfFile(const std::filesystem::path& path);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
