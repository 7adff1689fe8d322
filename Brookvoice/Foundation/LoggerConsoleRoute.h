#pragma once
// Where the package logger's console lines go. `AppLogger` writes warnings
// and worse on standard error so that a command-line run shows them; a
// program that hosts the package may take those lines itself instead (for
// example into the log of the work they belong to).
#include <functional>
#include <string_view>

#include "Brookvoice/Foundation/AppLogger.h"

namespace brookvoice {

// Answering true, the route has taken the line and nothing is written on
// standard error; false leaves the line to standard error. One route for the
// process; an empty function removes it. It is called from any thread.
using LoggerConsoleRoute =
    std::function<bool(AppLogger::Level level, std::string_view category, std::string_view message)>;
void setLoggerConsoleRoute(LoggerConsoleRoute route);

}  // namespace brookvoice
