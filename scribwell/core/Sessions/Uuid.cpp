/*
 * Formats sixteen random bytes as a UUID, after overwriting the bits that the standard reserves.
 */
#include "scribwell/core/Sessions/Uuid.h"

#include <cstdint>
#include <cstdio>

#include "platform/env/Randomness.h"

namespace scribwell {

std::string newUuidText() {
    uint8_t b[16];
    platform::fillRandom(b, sizeof b);
    // The high four bits hold version 4.
    b[6] = uint8_t((b[6] & 0x0F) | 0x40);
    // The top two bits become 10, the standard variant.
    b[8] = uint8_t((b[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

}  // namespace scribwell
