/*
 * Resets the setup state, then asks a running application to take over, and starts one only if
 * that request returns false.
 */
#include "scribwell/commandline/RunningCopy/RecordCommand.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Setup/DoctorReport.h"
#include "scribwell/core/Setup/SetupState.h"

namespace scribwell {

void SetupCommand::run(std::ostream& output, const std::function<void()>& startApplication,
                       double timeoutSeconds) const {
    const auto root = Config::recordingsDir().value_or(Config::defaultRoot());
    auto live = DoctorReport::checkLiveRecording(root);
    // Only a warning is printed, and it doesn't stop the setup.
    if (live.status.kind == CheckStatus::Kind::warn) DoctorReport::print({live}, output);
    // The reset precedes the request, so an application that answers it finds the state already
    // reset.
    SetupState::reset(SetupState::path());
    if (SetupRequest::askRunningApp(timeoutSeconds)) return;
    if (startApplication) startApplication();
}

}  // namespace scribwell
