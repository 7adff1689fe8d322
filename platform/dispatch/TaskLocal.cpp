/*
 * Gives each thread its own table of bindings, empty at first.
 */
#include "platform/dispatch/TaskLocal.h"

namespace platform::detail {
TaskSlots& taskSlots() {
    thread_local TaskSlots slots;
    return slots;
}
}  // namespace platform::detail
