#pragma once
// Number texts of the speech package's messages: the shortest decimal that
// reads back as the same value ("1.5", "0.0"), and printf-style formatting.
#include <string>

namespace brookvoice::number_text {

std::string shortest(double value);
std::string shortest(float value);
// printf-style formatting into a string.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

}  // namespace brookvoice::number_text
