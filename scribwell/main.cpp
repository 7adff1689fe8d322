#include "scribwell/App/Entry.h"

int main(int argc, char** argv) { return scribwell::runEntry(argc, argv); }
