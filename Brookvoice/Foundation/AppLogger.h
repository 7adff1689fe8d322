#pragma once
// The speech package's one logging facade.
//
// Every type that logs keeps an `AppLogger` made with its own category. A
// message goes to the system log (syslog) under the logger's subsystem and
// category; warnings and worse are also written at once, one line each, to
// standard error so that a command-line run shows them without a log viewer:
//
//     [14:03:07.412] [WARN] [Brookvoice.AudioConverter] message text
//
// Logging never fails for the caller. The value holds only immutable text and
// may be used from any thread at once.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brookvoice {

class AppLogger {
public:
    enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

    // The level for a raw value 0...5, or nothing for any other value.
    static std::optional<Level> levelFromRaw(int rawValue);
    // "DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FAULT".
    static std::string_view levelText(Level level);

    // The system log's message types the levels map to (syslog priorities).
    enum class SystemLogType { debug, info, defaultType, error, fault };
    static SystemLogType systemLogType(Level level);

    // The package's log subsystem, read when a logger is made with a category
    // alone. The speech-synthesis loggers use `speechSynthesisSubsystem`.
    static std::string defaultSubsystem;
    static constexpr std::string_view speechSynthesisSubsystem = "org.brookvoice.speech-synthesis";

    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    void debug(std::string_view message) const { log(Level::debug, message); }
    void info(std::string_view message) const { log(Level::info, message); }
    void notice(std::string_view message) const { log(Level::notice, message); }
    void warning(std::string_view message) const { log(Level::warning, message); }
    void error(std::string_view message) const { log(Level::error, message); }
    void fault(std::string_view message) const { log(Level::fault, message); }

    void log(Level level, std::string_view message) const;

    // Writes "[time] [LEVEL] [Brookvoice.<category>] message\n" to standard
    // error in one write; on failure prints one line to standard output.
    static void logToConsoleSynchronously(Level level, std::string_view category, std::string_view message);

    // Formats the console line for a given local time text (no I/O).
    static std::string consoleLine(std::string_view time, Level level, std::string_view category,
                                   std::string_view message);

    // Observes entries as they are handed to the system log (for tests and
    // diagnostics tools). Pass an empty function to remove the observer.
    using SystemLogObserver = std::function<void(SystemLogType type, std::string_view subsystem,
                                                 std::string_view category, std::string_view message)>;
    static void setSystemLogObserver(SystemLogObserver observer);

private:
    std::string subsystem_;
    std::string category_;
};

}  // namespace brookvoice
