#include "scribwell/commandline/RunningCopy/RecordCommand.h"

#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

void RecordCommand::run(std::ostream& output, double timeoutSeconds) const {
    const auto answer = RecordRequest::ask(action, timeoutSeconds);
    if (!answer.arrived) throw NotRunning();
    if (action != RecordRequest::Action::stop || !answer.outcome) return;
    output << (*answer.outcome == RecordRequest::Outcome::stopped ? localised("Recording stopped.", "Запись остановлена.")
                                                                   : localised("Nothing was recording.", "Ничего не записывалось."))
           << "\n";
}

}  // namespace scribwell
