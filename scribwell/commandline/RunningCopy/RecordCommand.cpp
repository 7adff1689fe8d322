#include "scribwell/commandline/RunningCopy/RecordCommand.h"

#include <cstdio>
#include <stdexcept>

#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

namespace {
std::string wholeSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}
}  // namespace

Busy::Busy(double seconds)
    : std::runtime_error(localised("Vesk is running but did not answer within " + wholeSeconds(seconds) +
                                       " seconds: it is busy. Try again in a moment.",
                                   "Vesky запущена, но не ответила за " + wholeSeconds(seconds) +
                                       " с: она занята. Попробуйте ещё раз чуть позже.")) {}

void RecordCommand::run(std::ostream& output, double timeoutSeconds) const {
    const auto answer = RecordRequest::ask(action, timeoutSeconds);
    // A copy that runs and does not answer is not "not running": a script
    // must not start another one, nor take the recording for stopped.
    if (!answer.arrived && answer.busy) throw Busy(timeoutSeconds);
    if (!answer.arrived) throw NotRunning();
    // A start that failed, or that the copy took but never said was done,
    // fails the command, saying why: a script must not take it for a recording.
    if (answer.started == false)
        throw std::runtime_error(
            localised("Vesk could not start recording", "Vesky не удалось начать запись") +
            (answer.whyNotStarted.empty() ? std::string(".") : ": " + answer.whyNotStarted));
    if (answer.stillStarting)
        throw std::runtime_error(localised("Vesk took the request but has not said within " +
                                               std::to_string(static_cast<int>(RecordRequest::startSeconds)) +
                                               " seconds whether the recording started.",
                                           "Vesky приняла запрос, но за " +
                                               std::to_string(static_cast<int>(RecordRequest::startSeconds)) +
                                               " секунд не сообщила, началась ли запись."));
    if (action != RecordRequest::Action::stop || !answer.outcome) return;
    switch (*answer.outcome) {
        case RecordRequest::Outcome::stopped: output << localised("Recording stopped.", "Запись остановлена.") << "\n"; break;
        case RecordRequest::Outcome::idle: output << localised("Nothing was recording.", "Ничего не записывалось.") << "\n"; break;
        case RecordRequest::Outcome::saving:
            output << localised("The recording is being saved.", "Запись сохраняется.") << "\n";
            break;
    }
}

}  // namespace scribwell
