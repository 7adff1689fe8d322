/*
 * Creates random 16-byte identifiers and converts them to and from hyphenated hexadecimal text.
 * The writer and the parser use the same byte order, so parsing written text gives back the same
 * identifier.
 */
#include "Brookvoice/Diarization/SegmentId.h"

#include <cstdio>
#include <random>

namespace brookvoice {

SegmentId makeRandomSegmentId() {
    // One generator per thread, seeded on first use, needs no lock.
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    SegmentId id{};
    for (int half = 0; half < 2; ++half) {
        std::uint64_t bits = generator();
        for (int i = 0; i < 8; ++i) id[half * 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    // The high four bits become the version, 4, so 0xAB turns into 0x4B. The next line sets the
    // top two bits of byte 8 to binary 10, the variant.
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
    return id;
}

std::string segmentIdText(const SegmentId& id) {
    // 32 digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", id[0],
                  id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                  id[15]);
    return text;
}

// Checks only the layout and the digits; the version and variant bits may hold anything.
std::optional<SegmentId> parseSegmentId(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    SegmentId id{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // Reading i + 1 stays in bounds, since an even number of digits lies between hyphens and
        // the last pair starts at 34.
        const int high = nibble(text[i]), low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        id[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return id;
}

}  // namespace brookvoice
