/*
 * Fetches the table of digest calls and turns a loading failure into a std::runtime_error with the
 * same text.
 */
#include "platform/crypto/DigestCalls.h"

#include <stdexcept>

#include "platform/loader/BundledLibrary.h"

namespace platform {

const DigestCalls& DigestCalls::shared() {
    try {
        return BundledLibrary::table<DigestCalls>("the digests");
    } catch (const BundledLibraryError& e) {
        throw std::runtime_error(e.what());
    }
}

}  // namespace platform
