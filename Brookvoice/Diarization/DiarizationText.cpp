/*
 * Turns numbers and printf-style patterns into strings for messages.
 */
#include "Brookvoice/Diarization/DiarizationText.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace brookvoice::diarization_text {

namespace {
template <class T>
std::string shortestText(T value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}
}  // namespace

std::string shortest(double value) { return shortestText(value); }
std::string shortest(float value) { return shortestText(value); }

std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    // Measuring uses up an argument list, so it runs on a copy and the original serves the real
    // write.
    va_list copy;
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) std::vsnprintf(text.data(), text.size() + 1, pattern, args);
    va_end(args);
    return text;
}

}  // namespace brookvoice::diarization_text
