#pragma once
// Small Unicode helpers of post-processing (ICU underneath).
#include <string>
#include <string_view>

namespace scribwell::unicode_text {

// Full Unicode lower-casing, independent of the user's locale.
std::string lowered(std::string_view utf8);

}  // namespace scribwell::unicode_text
