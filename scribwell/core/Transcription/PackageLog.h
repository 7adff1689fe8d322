#pragma once
// The speech package writes its warnings and errors on standard error, which
// is the terminal of a command. A line it writes while it works for a
// session goes to that session's "transcribe.log" instead, as whisper.cpp's
// lines do; a line written for no session stays on standard error, the
// program's own log.
namespace scribwell {

struct PackageLog {
    // Installs the route once for the process; later calls do nothing.
    static void routeToSessions();
};

}  // namespace scribwell
