/*
 * Compares the build stored by the previous launch with the running one and yields the version
 * only when the number has grown, so a downgrade or a plain restart announces nothing.
 */
#include "scribwell/core/Updates/UpdatedNote.h"

#include <charconv>

namespace scribwell {
namespace {
// A decimal integer with an optional sign.
std::optional<long long> integer(const std::string& text) {
    std::string_view digits(text);
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    long long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Trailing characters or overflow reject the whole text: "12a" gives none, not 12.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}
}  // namespace

std::optional<std::string> UpdatedNote::versionJustInstalled(const std::string& version, const std::string& build,
                                                             const Defaults& defaults) {
    // Read before the write below, which replaces the previous launch's build.
    const auto stored = defaults.text ? defaults.text(lastRunBuildKey) : std::nullopt;
    if (defaults.setText) defaults.setText(lastRunBuildKey, build);
    if (!stored) {
        // With no build stored, the updater's flag is the only sign of an earlier launch.
        if (defaults.flag && defaults.flag(updaterLaunchedKey)) return version;
        return std::nullopt;
    }
    const auto before = integer(*stored);
    const auto now = integer(build);
    if (!before || !now) return std::nullopt;
    if (*before < *now) return version;
    return std::nullopt;
}

}  // namespace scribwell
