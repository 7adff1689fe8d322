#include "scribwell/core/Dictation/DictationLog.h"

#include <syslog.h>

namespace scribwell {

void dictationLog(const std::string& line) {
    syslog(LOG_NOTICE, "veskapp.scribwell [dictation] %s", line.c_str());
}

}  // namespace scribwell
