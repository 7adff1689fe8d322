#include "platform/echo/EchoLibrary.h"

#include <dlfcn.h>

#include "platform/loader/LibraryPlace.h"

namespace platform {

std::unique_ptr<EchoLibrary> EchoLibrary::open(const std::filesystem::path& path) {
    // Only code nobody but the user or the system can change is run: by an
    // absolute path, never one found from the folder the program started in.
    if (auto why = LibraryPlace::fileRefusal(path))
        throw LoadError(LoadError::Kind::loader, "not loaded: " + *why + "; a library is loaded only from a folder and a " +
                                                     "file nobody but you or the system can change");
    dlerror();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = dlerror();
        throw LoadError(LoadError::Kind::loader, text ? text : "unknown loader error");
    }
    std::unique_ptr<EchoLibrary> library(new EchoLibrary(handle));
    void* symbols[7];
    for (int i = 0; i < 7; ++i) {
        symbols[i] = ::dlsym(handle, kSymbolNames[i]);
        if (!symbols[i]) throw LoadError(LoadError::Kind::missingSymbol, kSymbolNames[i]);  // closes the handle
    }
    library->create = reinterpret_cast<NewFn>(symbols[0]);
    library->free = reinterpret_cast<FreeFn>(symbols[1]);
    library->processFrame = reinterpret_cast<ProcessFrameFn>(symbols[2]);
    library->lastError = reinterpret_cast<LastErrorFn>(symbols[3]);
    library->sampleRate = reinterpret_cast<SampleRateFn>(symbols[4]);
    library->hopLength = reinterpret_cast<HopLengthFn>(symbols[5]);
    library->setNoiseGate = reinterpret_cast<SetNoiseGateFn>(symbols[6]);
    return library;
}

EchoLibrary::~EchoLibrary() {
    if (handle_) ::dlclose(handle_);
}

}  // namespace platform
