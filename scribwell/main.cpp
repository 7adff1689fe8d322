#include "scribwell/App/AppParts.h"
#include "scribwell/App/Entry.h"
#include "scribwell/AppSurfaces/RecordingSurfaceAdapters.h"
#include "scribwell/Tray/TrayParts.h"
#include "scribwell/Wiring/ProcessServices.h"

int main(int argc, char** argv) {
    scribwell::installProcessServices();
    scribwell::installRecordingSurfaces(scribwell::AppParts::installed());
    scribwell::installTray(scribwell::AppParts::installed());
    return scribwell::runEntry(argc, argv);
}
