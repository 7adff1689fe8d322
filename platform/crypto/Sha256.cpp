/*
 * Feeds bytes to a running digest behind the loaded call table and writes the 32-byte result as
 * hex. The constructor begins the digest, update adds to it and finishHex ends it; the two static
 * helpers run that sequence over a buffer or a file.
 */
#include "platform/crypto/Sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/crypto/DigestCalls.h"
#include "platform/fs/AtomicFile.h"

namespace platform {

struct Sha256::State {
    const DigestCalls& calls = DigestCalls::shared();
    void* digest = nullptr;
    ~State() {
        // Null when beginSha256 failed, as the constructor's throw still destroys the state.
        if (digest) calls.discard(digest);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->digest = state_->calls.beginSha256();
    if (!state_->digest) throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t size) { state_->calls.update(state_->digest, data, size); }

std::string Sha256::finishHex() {
    unsigned char digest[32];
    if (!state_->calls.finish(state_->digest, digest)) throw std::runtime_error("SHA-256 could not be finished");
    static const char* hexDigits = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char byte : digest) {
        // High half first: the byte 0x3f becomes "3" then "f", so 32 bytes give 64 characters.
        out += hexDigits[byte >> 4];
        out += hexDigits[byte & 15];
    }
    return out;
}

std::string Sha256::hex(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finishHex();
}

std::string Sha256::hexOfFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError("couldn't read " + path.string() + ": " + std::strerror(errno), errno);
    Sha256 h;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kept before close, which may overwrite errno.
            int err = errno;
            ::close(fd);
            throw FileError("couldn't read " + path.string() + ": " + std::strerror(err), err);
        }
        if (n == 0) break;
        // A read may return less than the buffer holds, so just the n bytes read are added.
        h.update(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return h.finishHex();
}

}  // namespace platform
