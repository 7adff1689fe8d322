#pragma once
// Arabic numerals of Mandarin text as Chinese numerals: dates, clock times,
// amounts in four currencies, percentages, simple fractions, decimals and
// integers, each by its own pattern and in a fixed order. Stateless; callable
// from any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace brookvoice {

struct MandarinNumberNormalizer {
    static std::string normalize(std::string_view text);
    // 15 is 十五 at the head of a number and 一十五 inside one; numbers of
    // 10^16 and more are read digit by digit.
    static std::string cardinal(std::int64_t value);
    // Digits with at most one decimal point; trailing fraction zeros are not
    // read (3.10 is 三点一, 3.0 is 三).
    static std::string decimal(std::string_view text);
    // Character by character: decimal digits of any script, "-" as 负 and
    // "." as 点; anything else is dropped.
    static std::string digitString(std::string_view text);
};

}  // namespace brookvoice
