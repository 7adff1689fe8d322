#include "scribwell/App/AppParts.h"
#include "scribwell/App/Entry.h"
#include "scribwell/AppSurfaces/LibrarySurfaceAdapters.h"
#include "scribwell/AppSurfaces/RecordingSurfaceAdapters.h"
#include "scribwell/Wiring/LiveTranscriptionAdapter.h"
#include "scribwell/Wiring/ProcessServices.h"

int main(int argc, char** argv) {
    scribwell::installProcessServices();
    auto& parts = scribwell::AppParts::installed();
    scribwell::installRecordingSurfaces(parts);
    scribwell::installLibrarySurfaces(parts);
    scribwell::installLiveTranscription(parts);
    return scribwell::runEntry(argc, argv);
}
