#include "scribwell/App/Entry.h"
#include "scribwell/Wiring/ProcessServices.h"

int main(int argc, char** argv) {
    scribwell::installProcessServices();
    return scribwell::runEntry(argc, argv);
}
