/*
 * Passes each line unchanged to the system log under dictation's fixed tag.
 */
#include "scribwell/core/Dictation/DictationLog.h"

#include "platform/env/SystemLog.h"

namespace scribwell {

void dictationLog(const std::string& line) {
    platform::noteInSystemLog("veskapp.scribwell [dictation]", line);
}

}  // namespace scribwell
