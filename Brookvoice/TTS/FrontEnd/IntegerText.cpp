/*
 * Strips at most one sign, requires the rest to be digits only, reads them as an unsigned
 * magnitude and then tests that against the limit for the sign.
 */
#include "Brookvoice/TTS/FrontEnd/IntegerText.h"

#include <charconv>

namespace brookvoice {

std::optional<std::int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // Read the magnitude as unsigned so the most negative value fits.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) {
        // The negative limit is 2^63, one above INT64_MAX. The unsigned subtraction wraps: 5
        // becomes 2^64 - 5, which converts to -5.
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

}  // namespace brookvoice
