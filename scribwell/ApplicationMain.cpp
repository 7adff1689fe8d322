// The application library's entry: every command the executable does not
// run itself, with the engines, the recording layer and the windows wired
// in. The executable loads this library only for those commands.
#include "scribwell/App/AppParts.h"
#include "scribwell/App/Entry.h"
#include "scribwell/AppSurfaces/RecordingSurfaceAdapters.h"
#include "scribwell/Wiring/ProcessServices.h"

extern "C" __attribute__((visibility("default"))) int scribwell_application_main_v1(int argc, char** argv) {
    scribwell::installProcessServices();
    scribwell::installRecordingSurfaces(scribwell::AppParts::installed());
    return scribwell::runEntry(argc, argv);
}
