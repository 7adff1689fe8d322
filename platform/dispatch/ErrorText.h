#pragma once
// The text of an error carried in an exception_ptr, for logs and messages.
#include <exception>
#include <string>

namespace platform {

// The exception's what(), or "unknown error" when there is none (or no error).
std::string errorText(const std::exception_ptr& error);

}  // namespace platform
