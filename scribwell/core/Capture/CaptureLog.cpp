/*
 * Passes capture messages on, either to standard error with the line ending added or to the
 * program's log.
 */
#include "scribwell/core/Capture/CaptureLog.h"

#include "platform/fs/StandardError.h"
#include "scribwell/core/Config/ProgramLog.h"

namespace scribwell {

void captureLog(const std::string& line) { platform::writeStandardError(line + "\n"); }

void captureNote(const std::string& line) { ProgramLog::note(line); }

}  // namespace scribwell
