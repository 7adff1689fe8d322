#pragma once
// The boundary between the digests and OpenSSL. Everything that includes or
// links libcrypto is in a shared library of its own (libscribwell-crypto.so,
// built from native/), loaded the first time a digest is taken.
#include <cstddef>

namespace platform {

struct DigestCalls {
    static constexpr int interfaceVersion = 1;
    static constexpr const char* libraryFileName = "libscribwell-crypto.so";
    static constexpr const char* entryName = "scribwell_digest_calls";

    // A running SHA-256, or null when the library can't make one.
    void* (*beginSha256)();
    void (*update)(void* digest, const void* data, size_t size);
    // Writes the 32 bytes of the digest; false when it can't be finished.
    bool (*finish)(void* digest, unsigned char* out32);
    void (*discard)(void* digest);

    // The calls, loaded on first use. Throws std::runtime_error when the
    // library is missing or unusable.
    static const DigestCalls& shared();
};

using DigestCallsEntry = const DigestCalls* (*)(int interfaceVersion);

}  // namespace platform
