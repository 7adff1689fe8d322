/*
 * Cuts the name to 15 bytes, as Linux refuses longer ones.
 */
#include "platform/dispatch/ThreadName.h"

#include <pthread.h>

namespace platform {

void nameThisThread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

}  // namespace platform
