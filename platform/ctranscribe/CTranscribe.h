#pragma once
// The plain C interface of the GGUF speech runner, loaded at run time from a
// shared library: open a session from a model file, set an abort callback,
// initialise run parameters, run on samples, read the text and status texts,
// free the session.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
typedef struct transcribe_session transcribe_session;
typedef bool (*transcribe_abort_callback)(void* user_data);

// The run-parameter block. The library fills in its defaults; the caller
// clears `fields[4]` (an 8-byte value) before a run.
typedef struct transcribe_run_params {
    uint64_t fields[16];
} transcribe_run_params;
}

namespace platform {

// Status codes the program relies on.
inline constexpr int kTranscribeOk = 0;
inline constexpr int kTranscribeAborted = 13;

class CTranscribeLibrary {
public:
    using OpenFn = int (*)(const char* modelPath, const void* reserved1, const void* reserved2, transcribe_session** out);
    using StatusStringFn = const char* (*)(int status);
    using SetAbortFn = void (*)(transcribe_session*, transcribe_abort_callback, void* userData);
    using ParamsInitFn = void (*)(transcribe_run_params*);
    using RunFn = int (*)(transcribe_session*, const float* samples, int32_t count, const transcribe_run_params*);
    using FullTextFn = const char* (*)(transcribe_session*);
    using SessionFreeFn = void (*)(transcribe_session*);

    // Opens the library (a path, or a name the dynamic loader searches for)
    // and resolves all seven entry points. Throws std::runtime_error naming
    // what is missing.
    static std::shared_ptr<CTranscribeLibrary> load(const std::string& library);
    ~CTranscribeLibrary();

    OpenFn open = nullptr;
    StatusStringFn statusString = nullptr;
    SetAbortFn setAbortCallback = nullptr;
    ParamsInitFn runParamsInit = nullptr;
    RunFn run = nullptr;
    FullTextFn fullText = nullptr;
    SessionFreeFn sessionFree = nullptr;

    // The library's text for a status, never null; a negative status or a
    // missing text gets a text of ours.
    std::string describe(int status) const;

private:
    void* handle_ = nullptr;
};

}  // namespace platform
