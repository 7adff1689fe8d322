// The OpenSSL half of the digests. Built as a shared library of its own
// (libscribwell-crypto.so) that the layer loads the first time it takes one.
#include <openssl/evp.h>

#include "platform/crypto/DigestCalls.h"

namespace platform {
namespace {

void* beginSha256() {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1) return context;
    EVP_MD_CTX_free(context);
    return nullptr;
}

void update(void* digest, const void* data, size_t size) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(digest), data, size);
}

bool finish(void* digest, unsigned char* out32) {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(digest), bytes, &length) != 1 || length != 32) return false;
    for (unsigned int i = 0; i < 32; ++i) out32[i] = bytes[i];
    return true;
}

void discard(void* digest) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(digest)); }

}  // namespace
}  // namespace platform

extern "C" __attribute__((visibility("default"))) const platform::DigestCalls* scribwell_digest_calls(int version) {
    static const platform::DigestCalls calls{&platform::beginSha256, &platform::update, &platform::finish,
                                             &platform::discard};
    return version == platform::DigestCalls::interfaceVersion ? &calls : nullptr;
}
