#include "scribwell/core/Capture/CaptureLog.h"

#include "platform/fs/StandardError.h"

namespace scribwell {

void captureLog(const std::string& line) { platform::writeStandardError(line + "\n"); }

}  // namespace scribwell
