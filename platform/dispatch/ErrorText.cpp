/*
 * Rethrows the carried exception to reach its text, since an exception_ptr gives no direct access
 * to what it holds.
 */
#include "platform/dispatch/ErrorText.h"

namespace platform {

std::string errorText(const std::exception_ptr& error) {
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace platform
