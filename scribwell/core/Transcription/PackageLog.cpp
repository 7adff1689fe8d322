/*
 * Sends the speech package's log lines to the current session's log, through a route that
 * call_once installs a single time even when several threads ask at once.
 */
#include "scribwell/core/Transcription/PackageLog.h"

#include <mutex>
#include <string>

#include "Brookvoice/Foundation/LoggerConsoleRoute.h"
#include "scribwell/core/Sessions/SessionLog.h"

namespace scribwell {

void PackageLog::routeToSessions() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        using brookvoice::AppLogger;
        // The result of appendToCurrent goes back to the package as the route's answer.
        brookvoice::setLoggerConsoleRoute([](AppLogger::Level level, std::string_view category, std::string_view message) {
            return SessionLog::appendToCurrent("speech package " + std::string(AppLogger::levelText(level)) + " [" +
                                               std::string(category) + "] " + std::string(message));
        });
    });
}

}  // namespace scribwell
