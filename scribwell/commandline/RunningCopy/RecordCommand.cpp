#include "scribwell/commandline/RunningCopy/RecordCommand.h"

#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

void RecordCommand::run(std::ostream& output, double timeoutSeconds) const {
    const auto answer = RecordRequest::ask(action, timeoutSeconds);
    if (!answer.arrived) throw NotRunning();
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
