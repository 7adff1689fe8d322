// The application library's entry: every command the executable does not
// run itself, with the engines, the recording layer and the windows wired
// in. The executable loads this library only for those commands.
#include "platform/audio/PulseConnection.h"
#include "platform/dispatch/DetachedWork.h"
#include "scribwell/app/App/AppParts.h"
#include "scribwell/app/App/Entry.h"
#include "scribwell/app/AppSurfaces/DictationParts.h"
#include "scribwell/app/AppSurfaces/LibrarySurfaceAdapters.h"
#include "scribwell/app/AppSurfaces/RecordingSurfaceAdapters.h"
#include "scribwell/app/AppSurfaces/TrayParts.h"
#include "scribwell/app/Wiring/LiveTranscriptionAdapter.h"
#include "scribwell/app/Wiring/ProcessServices.h"
#include "scribwell/core/DictationRecognizers/DictationRecognizers.h"

extern "C" __attribute__((visibility("default"))) int scribwell_application_main_v1(int argc, char** argv) {
    scribwell::installProcessServices();
    auto& parts = scribwell::AppParts::installed();
    scribwell::installRecordingSurfaces(parts);
    scribwell::installLibrarySurfaces(parts);
    scribwell::installLiveTranscription(parts);
    scribwell::installTray(parts);
    scribwell::installDictation(parts, scribwell::makeDictationRecognizer);
    // Work still running on a detached thread must not meet the process's
    // own teardown of what it uses: it is stopped and waited for.
    const int status = platform::finishProcess(scribwell::runEntry(argc, argv));
    // The recorders' streams closed with the controller and nothing asks
    // the sound server any more: its connection and event thread end now,
    // while everything they may still reach is whole.
    platform::PulseConnection::endShared();
    return status;
}
