/*
 * Sends an entry to syslog when the process mask admits its priority, and entries from warning
 * upwards to the console as well. The two decisions are separate, so an entry masked from syslog
 * can still reach the console. A process-wide observer hears what goes to syslog, and a
 * process-wide route may take a console line before it is written to stderr. One mutex guards both
 * hooks; log copies the pointer under it and calls the hook after letting go.
 */
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/LoggerConsoleRoute.h"
#include "platform/text/PrintableText.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace brookvoice {

// Read when a logger is constructed with a category alone; a later change leaves existing loggers
// as they are.
std::string AppLogger::defaultSubsystem = "org.brookvoice.speech";

namespace {

std::mutex observerMutex;
// Shared ownership keeps a function alive for a call in progress while another thread installs a
// new one.
std::shared_ptr<const AppLogger::SystemLogObserver> observer;
std::shared_ptr<const LoggerConsoleRoute> consoleRoute;

int syslogPriority(AppLogger::SystemLogType type) {
    switch (type) {
    case AppLogger::SystemLogType::debug: return LOG_DEBUG;
    case AppLogger::SystemLogType::info: return LOG_INFO;
    case AppLogger::SystemLogType::defaultType: return LOG_NOTICE;
    case AppLogger::SystemLogType::error: return LOG_ERR;
    case AppLogger::SystemLogType::fault: return LOG_CRIT;
    }
    return LOG_NOTICE;
}

// The current local time as HH:mm:ss.SSS.
std::string currentTimeText() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Taken from the same instant as the seconds, so both parts agree; the remainder of 1234567 ms
    // is 567.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    // The _r form fills the caller's struct, so threads that log at once do not share a result
    // buffer.
    localtime_r(&seconds, &local);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return buffer;
}

}  // namespace

std::optional<AppLogger::Level> AppLogger::levelFromRaw(int rawValue) {
    // The cast below checks nothing, so this test is what keeps other numbers out of Level.
    if (rawValue < 0 || rawValue > 5) return std::nullopt;
    return static_cast<Level>(rawValue);
}

std::string_view AppLogger::levelText(Level level) {
    switch (level) {
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::notice: return "NOTICE";
    case Level::warning: return "WARN";
    case Level::error: return "ERROR";
    case Level::fault: return "FAULT";
    }
    return "INFO";
}

AppLogger::SystemLogType AppLogger::systemLogType(Level level) {
    switch (level) {
    case Level::debug: return SystemLogType::debug;
    case Level::info: return SystemLogType::info;
    case Level::notice: return SystemLogType::defaultType;
    // Warnings share the error type and so reach syslog as LOG_ERR, while the console text still
    // says WARN.
    case Level::warning:
    case Level::error: return SystemLogType::error;
    case Level::fault: return SystemLogType::fault;
    }
    return SystemLogType::defaultType;
}

AppLogger::AppLogger(std::string category) : subsystem_(defaultSubsystem), category_(std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void AppLogger::setSystemLogObserver(SystemLogObserver newObserver) {
    std::lock_guard lock(observerMutex);
    // An empty function becomes a null pointer, which lets log test the pointer alone.
    observer = newObserver ? std::make_shared<const SystemLogObserver>(std::move(newObserver)) : nullptr;
}

// A log call that copied the previous route before the change may still call it afterwards.
void setLoggerConsoleRoute(LoggerConsoleRoute route) {
    std::lock_guard lock(observerMutex);
    consoleRoute = route ? std::make_shared<const LoggerConsoleRoute>(std::move(route)) : nullptr;
}

void AppLogger::log(Level level, std::string_view message) const {
    const SystemLogType type = systemLogType(level);
    const int priority = syslogPriority(type);
    // setlogmask(0) reads the mask without changing it: the system log's own
    // test whether this type is wanted at all.
    if (setlogmask(0) & LOG_MASK(priority)) {
        // syslog has no structured subsystem/category, so they lead the entry
        // as its tag; the message itself is passed through unchanged.
        const std::string text(message);
        // The message is an argument, so a percent sign in it is not read as a format. The string
        // copy supplies the terminating zero that a string_view may lack.
        syslog(LOG_USER | priority, "%s/%s: %s", subsystem_.c_str(), category_.c_str(), text.c_str());
        std::shared_ptr<const SystemLogObserver> current;
        {
            std::lock_guard lock(observerMutex);
            current = observer;
        }
        // Called without the lock, because an observer that replaces itself would otherwise wait
        // for a mutex its own thread holds.
        if (current) (*current)(type, subsystem_, category_, message);
    }
    // Compares the enumerators, so their order decides what the console gets.
    if (level < Level::warning) return;
    std::shared_ptr<const LoggerConsoleRoute> route;
    {
        std::lock_guard lock(observerMutex);
        route = consoleRoute;
    }
    // A route that returns true has taken the line; with false, or without a route, it is written
    // directly.
    if (route && (*route)(level, category_, message)) return;
    logToConsoleSynchronously(level, category_, message);
}

std::string AppLogger::consoleLine(std::string_view time, Level level, std::string_view category,
                                   std::string_view message) {
    std::string line;
    // Brackets, prefix, newline and the longest level text, NOTICE, come to 27 characters, so 32
    // spares a second allocation.
    line.reserve(time.size() + category.size() + message.size() + 32);
    line += '[';
    line += time;
    line += "] [";
    line += levelText(level);
    line += "] [Brookvoice.";
    line += category;
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

void AppLogger::logToConsoleSynchronously(Level level, std::string_view category, std::string_view message) {
    // A message may quote a name from outside (a file of a model's
    // repository): no control character of it reaches the terminal.
    const std::string line = platform::PrintableText::of(consoleLine(currentTimeText(), level, category, message));
    // One write call so lines of different threads do not interleave.
    ssize_t written;
    // A signal may interrupt the write before any byte is out; it is then tried again.
    do {
        written = ::write(STDERR_FILENO, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        // Saved at once, because later library calls may change errno.
        const int code = errno;
        std::printf("Failed to write to stderr: %s\n", std::strerror(code));
        std::fflush(stdout);
    }
}

}  // namespace brookvoice
