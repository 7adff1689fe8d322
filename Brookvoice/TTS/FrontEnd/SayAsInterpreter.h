#pragma once
// English readings of short written content by kind: spelled characters,
// cardinal and ordinal numbers, digit strings, dates, clock times and
// durations, telephone numbers and fractions. Whatever cannot be read comes
// back unchanged, so callers can always splice the result into their text.
// Stateless; callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brookvoice {

struct SayAsInterpreter {
    // `interpretAs` is lower-cased and trimmed of blanks; the content is
    // trimmed of blanks. Kinds: "characters", "spell-out", "cardinal",
    // "number", "ordinal", "digits", "date" (with `format`: "mdy" by default,
    // "dmy", "ymd", "md", "dm", "y", "m", "d"), "time", "telephone",
    // "fraction". Any other kind returns the content exactly as passed in.
    static std::string interpret(std::string_view content, std::string_view interpretAs,
                                 const std::optional<std::string>& format = std::nullopt);

    // The English words of a whole number from the rule-based spell-out
    // ("twenty-one", "minus seven"); numbers of 10^18 or more come back as
    // grouped digits, as the spell-out rules give them.
    static std::string cardinalWords(std::int64_t value);
};

}  // namespace brookvoice
