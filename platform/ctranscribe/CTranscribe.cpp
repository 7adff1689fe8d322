/*
 * Loads the speech runner library, resolves its entry points into function pointers and turns its
 * status codes into text. The object owns the library handle, so the pointers are valid only while
 * it lives, and whoever holds a session must keep it until the session is freed.
 */
#include "platform/ctranscribe/CTranscribe.h"

#include <dlfcn.h>

namespace platform {

std::shared_ptr<CTranscribeLibrary> CTranscribeLibrary::load(const std::string& library) {
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        throw std::runtime_error("couldn't load the speech runner library " + library + (why ? std::string(": ") + why : ""));
    }
    std::shared_ptr<CTranscribeLibrary> lib(new CTranscribeLibrary());
    // Stored before the lookups: when one throws, the destructor of lib closes the library again.
    lib->handle_ = handle;
    auto resolve = [&](const char* name) {
        void* symbol = ::dlsym(handle, name);
        if (!symbol) throw std::runtime_error("the speech runner library " + library + " has no " + name);
        return symbol;
    };
    lib->open = reinterpret_cast<OpenFn>(resolve("transcribe_open"));
    lib->statusString = reinterpret_cast<StatusStringFn>(resolve("transcribe_status_string"));
    lib->setAbortCallback = reinterpret_cast<SetAbortFn>(resolve("transcribe_set_abort_callback"));
    lib->runParamsInit = reinterpret_cast<ParamsInitFn>(resolve("transcribe_run_params_init"));
    lib->run = reinterpret_cast<RunFn>(resolve("transcribe_run"));
    lib->fullText = reinterpret_cast<FullTextFn>(resolve("transcribe_full_text"));
    lib->sessionFree = reinterpret_cast<SessionFreeFn>(resolve("transcribe_session_free"));
    return lib;
}

CTranscribeLibrary::~CTranscribeLibrary() {
    if (handle_) ::dlclose(handle_);
}

std::string CTranscribeLibrary::describe(int status) const {
    // A negative status never reaches the library; -1 gives "status -1".
    const char* text = status >= 0 ? statusString(status) : nullptr;
    if (text) return text;
    return "status " + std::to_string(status);
}

}  // namespace platform
