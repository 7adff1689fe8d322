#include "scribwell/App/AppParts.h"
#include "scribwell/App/Entry.h"
#include "scribwell/AppSurfaces/RecordingSurfaceAdapters.h"
#include "scribwell/DictationRecognizers/DictationRecognizers.h"
#include "scribwell/DictationViews/DesktopDictation.h"
#include "scribwell/Wiring/ProcessServices.h"

int main(int argc, char** argv) {
    scribwell::installProcessServices();
    scribwell::installRecordingSurfaces(scribwell::AppParts::installed());
    scribwell::installDictation(scribwell::AppParts::installed(), scribwell::makeDictationRecognizer);
    return scribwell::runEntry(argc, argv);
}
