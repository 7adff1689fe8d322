#pragma once
// Timers that keep pace with the clock's whole seconds. The window thread
// runs several timers of a second or a few (the one-second refresh, the
// automatic-recording check, the configuration file's watch, a recording's
// watchdog); started at moments of their own, each wakes the thread by
// itself. Started through this, they fire on the whole seconds of the
// monotonic clock, together, in one wake-up.
#include <chrono>

class QTimer;

namespace platform {

// Starts `timer` repeating every `interval`: for a whole number of seconds,
// the first time on the first whole second at least `interval` from now,
// then every `interval` from there; any other interval as it is. Stopping
// and starting it again goes through this again.
void startOnWholeSeconds(QTimer& timer, std::chrono::milliseconds interval);

}  // namespace platform
