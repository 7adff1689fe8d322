#pragma once
// Texts joined into one with a separator between each two.
#include <string>
#include <string_view>
#include <vector>

namespace scribwell {

// "a, b, c" for {"a", "b", "c"} and ", "; empty parts keep their place.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace scribwell
