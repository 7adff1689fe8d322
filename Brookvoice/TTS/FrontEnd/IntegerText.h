#pragma once
// Reading whole numbers the way the front end's texts write them.
#include <cstdint>
#include <optional>
#include <string_view>

namespace brookvoice {

// An optional "+" or "-" and one or more ASCII digits, nothing else; nothing
// when the text is not such a number or it does not fit 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text);

}  // namespace brookvoice
