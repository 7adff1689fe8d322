// The whisper.cpp implementation of WhisperRuntime.
#include <whisper.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dispatch/Tasks.h"
#include "platform/fs/StandardError.h"
#include "scribwell/core/Engines/DedicatedThread.h"
#include "scribwell/core/Engines/WhisperEngine.h"
#include "scribwell/core/Sessions/SessionLog.h"

namespace scribwell {
namespace {

// whisper.cpp and its tensor library report what they do through one
// callback for the process: dozens of lines each time a model loads, the
// language they detected, their warnings and errors. Left to themselves they
// print all of it on standard error, which is the terminal of a command. A
// line written while the library works for a session goes to that session's
// "transcribe.log" instead; one written for no session (a dictation, a
// check) reaches standard error only when it is a warning or an error.
// Debug lines go nowhere, as the library's own default has it.
void writeLibraryLine(const std::string& line, ggml_log_level level) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    if (SessionLog::appendToCurrent(line))
        return;
    if (level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR)
        platform::writeStandardError(line + "\n");
}

void routeLibraryLog(ggml_log_level level, const char* text, void*) {
    // A line may come in pieces, its later ones marked as continuations.
    thread_local std::string line;
    thread_local ggml_log_level lineLevel = GGML_LOG_LEVEL_INFO;
    if (!text) return;
    if (level != GGML_LOG_LEVEL_CONT) {
        writeLibraryLine(line, lineLevel);  // a piece left without its line feed
        line.clear();
        lineLevel = level == GGML_LOG_LEVEL_DEBUG ? GGML_LOG_LEVEL_NONE : level;
    }
    if (lineLevel == GGML_LOG_LEVEL_NONE) return;
    line += text;
    for (size_t end; (end = line.find('\n')) != std::string::npos;) {
        writeLibraryLine(line.substr(0, end), lineLevel);
        line.erase(0, end + 1);
    }
}

void routeLibraryLogOnce() {
    static std::once_flag installed;
    std::call_once(installed, [] { whisper_log_set(routeLibraryLog, nullptr); });
}

// Shared by the awaiting caller (which sets `cancelled`) and the native
// callbacks on the decoding thread.
struct WhisperRunState {
    std::mutex lock;
    std::function<void(double)> progress;
    bool cancelled = false;

    bool isCancelled() {
        std::lock_guard guard(lock);
        return cancelled;
    }
};

void progressCallback(whisper_context*, whisper_state*, int percent, void* user) {
    if (!user) return;
    auto* state = static_cast<WhisperRunState*>(user);
    if (state->progress) state->progress(std::clamp(percent / 100.0, 0.0, 1.0));
}

bool abortCallback(void* user) {
    if (!user) return false;
    return static_cast<WhisperRunState*>(user)->isCancelled();
}

int decodeThreads() {
    unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp<unsigned>(cores, 1, 8));
}

class WhisperCPPRuntime : public WhisperRuntime {
public:
    WhisperCPPRuntime() { routeLibraryLogOnce(); }
    ~WhisperCPPRuntime() override {
        std::lock_guard guard(contextLock_);
        if (context_) whisper_free(context_);
    }

    void prepare(const std::filesystem::path& model) override {
        std::lock_guard guard(contextLock_);
        if (context_) return;
        whisper_context_params params = whisper_context_default_params();
        params.use_gpu = true;
        context_ = whisper_init_from_file_with_params(model.c_str(), params);
        if (!context_)
            throw WhisperRuntimeError(WhisperRuntimeError::Kind::modelLoadFailed,
                                      "whisper.cpp could not load " + model.filename().string());
    }

    std::vector<WhisperRuntimeSegment> transcribe(const std::vector<float>& samples,
                                                  const std::optional<std::string>& language,
                                                  const std::function<void(double)>& progress,
                                                  std::stop_token stop) override {
        // whisper.cpp takes the sample count as an int.
        if (samples.size() >= (size_t(1) << 31))
            throw WhisperRuntimeError(WhisperRuntimeError::Kind::inferenceFailed,
                                      "whisper.cpp inference failed (too many samples in one chunk)");
        auto state = std::make_shared<WhisperRunState>();
        state->progress = progress;
        std::stop_callback onCancel(stop, [state] {
            std::lock_guard guard(state->lock);
            state->cancelled = true;
        });
        return decodeThread_.run([this, state, &samples, language] { return decode(*state, samples, language); });
    }

    void release() override {
        std::lock_guard guard(contextLock_);
        if (context_) whisper_free(context_);
        context_ = nullptr;
    }

private:
    std::vector<WhisperRuntimeSegment> decode(WhisperRunState& state, const std::vector<float>& samples,
                                              const std::optional<std::string>& language) {
        std::lock_guard guard(contextLock_);
        if (!context_)
            throw WhisperRuntimeError(WhisperRuntimeError::Kind::notPrepared, "whisper.cpp used before prepare()");
        whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        params.n_threads = decodeThreads();
        params.translate = false;
        params.no_context = true;
        params.no_timestamps = false;
        params.single_segment = false;
        params.print_special = false;
        params.print_progress = false;
        params.print_realtime = false;
        params.print_timestamps = false;
        params.token_timestamps = false;
        const std::string code = language.value_or("auto");
        params.language = code.c_str();
        params.progress_callback = progressCallback;
        params.progress_callback_user_data = &state;
        params.abort_callback = abortCallback;
        params.abort_callback_user_data = &state;

        int rc = whisper_full(context_, params, samples.data(), static_cast<int>(samples.size()));
        if (state.isCancelled()) throw platform::CancelledError();
        if (rc != 0)
            throw WhisperRuntimeError(WhisperRuntimeError::Kind::inferenceFailed,
                                      "whisper.cpp inference failed (" + std::to_string(rc) + ")");
        std::vector<WhisperRuntimeSegment> out;
        const int count = whisper_full_n_segments(context_);
        for (int i = 0; i < count; ++i) {
            const char* text = whisper_full_get_segment_text(context_, i);
            if (!text) continue;
            out.push_back({whisper_full_get_segment_t0(context_, i) / 100.0, whisper_full_get_segment_t1(context_, i) / 100.0,
                           text});
        }
        return out;
    }

    std::mutex contextLock_;
    whisper_context* context_ = nullptr;
    // Decodes run on one thread kept for the runtime's life, so whisper.cpp's
    // worker threads are made once, not again for every chunk.
    SerialDedicatedThread decodeThread_{"whisper"};
};

}  // namespace

std::unique_ptr<WhisperRuntime> WhisperRuntime::makeWhisperCPP() { return std::make_unique<WhisperCPPRuntime>(); }

}  // namespace scribwell
