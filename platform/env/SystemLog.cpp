/*
 * Passes the text to syslog as arguments of a fixed format, so percent signs in it stay literal.
 */
#include "platform/env/SystemLog.h"

#include <syslog.h>

namespace platform {

void noteInSystemLog(const std::string& tag, const std::string& line) {
    syslog(LOG_NOTICE, "%s %s", tag.c_str(), line.c_str());
}

}  // namespace platform
