/*
 * Turns floating-point values into short text and expands printf patterns into strings. Both
 * number overloads share one template, which keeps the argument's own type: 0.1f gives "0.1", not
 * the longer digits of its double value.
 */
#include "Brookvoice/Foundation/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace brookvoice::number_text {

namespace {
template <class T>
std::string shortestText(T value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Plain decimals between 1e-4 and 2^53, exponent form outside, as the
    // logs of the package have always shown them.
    char buffer[512];
    const T magnitude = std::fabs(value);
    const bool plain = magnitude == 0 || (magnitude >= T(1e-4) && magnitude < T(9007199254740992.0));
    auto result = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                        : std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // A whole number comes out without a point, so 2 becomes "2.0", while "1e+20" has its exponent
    // and stays as it is.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}
}  // namespace

std::string shortest(double value) { return shortestText(value); }
std::string shortest(float value) { return shortestText(value); }

std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    // Measuring consumes an argument list, so the first pass works on a copy and leaves args for
    // the second.
    va_list copy;
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    // A negative size reports a formatting error and yields an empty text.
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) std::vsnprintf(text.data(), text.size() + 1, pattern, args);
    va_end(args);
    return text;
}

}  // namespace brookvoice::number_text
