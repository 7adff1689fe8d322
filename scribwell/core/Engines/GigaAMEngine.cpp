/*
 * Fetches the GigaAM model, runs it through the native runner library and turns an audio file into
 * timed segments. GigaAMEngine downloads through the model store, reads the file in chunks and
 * passes each to the runtime. GigaAMCPPRuntime keeps the library and one open session under its
 * lock, and does loading and recognition on threads with a large stack. prepare() has to come
 * before transcribe(); release() closes the session, after which prepare() is needed again.
 */
#include "scribwell/core/Engines/GigaAMEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/dispatch/Tasks.h"
#include "platform/loader/LibraryPlace.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Engines/DedicatedThread.h"
#include "scribwell/core/Engines/WhisperEngine.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {
constexpr double kGigaAMRate = 16000;


// The link between a stop request and a running decode: the stop callback sets the flag on the
// requester's thread, and the runner's abort callback reads it.
struct GigaAMRunState {
    std::mutex lock;
    bool cancelled = false;
};

constexpr const char* kDefaultLibrary = "libtranscribe.so";

// Loads the runner library `name`. The default name is looked up where the
// system keeps its libraries; any other is taken only by its full path, from
// a folder and a file nobody but the user or the system can change: a
// relative one would be found from wherever the program was started.
std::shared_ptr<platform::CTranscribeLibrary> loadLibrary(const std::string& name) {
    if (name != kDefaultLibrary)
        if (auto why = platform::LibraryPlace::fileRefusal(name))
            throw std::runtime_error("the speech runner library " + name + " is not loaded: " + *why +
                                     "; name it (SCRIBWELL_GIGAAM_LIBRARY) by its full path, in a folder nobody but "
                                     "you or the system can change");
    return platform::CTranscribeLibrary::load(name);
}

// The runner asks this whether to give up. Without state, as after a run has detached its own, the
// answer is to carry on.
bool gigaAMAbortCallback(void* user) {
    if (!user) return false;
    auto* state = static_cast<GigaAMRunState*>(user);
    std::lock_guard guard(state->lock);
    return state->cancelled;
}
}  // namespace

const VerifiedModelStore::Manifest& GigaAMModelStore::defaultManifest() {
    static const VerifiedModelStore::Manifest manifest{
        "gigaam-v3-e2e-ctc-q8_0",
        "gigaam-v3-e2e-ctc-Q8_0.gguf",
        "075dff81f843cf23d22b4ce943ffdc4dd8650cd7",
        "https://huggingface.co/salute-developers/gigaam-v3-e2e-ctc-gguf/resolve/075dff81f843cf23d22b4ce943ffdc4dd8650cd7/"
        "gigaam-v3-e2e-ctc-Q8_0.gguf?download=true",
        272151136,
        // Set by "gigaam_model.sha256", else learned from the hub; see WhisperModelStore.
        "",
    };
    return manifest;
}

VerifiedModelStore::Manifest GigaAMModelStore::configuredManifest() {
    return withConfiguredDigest(defaultManifest(), "gigaam_model");
}

// Read from the built-in manifest, about 272 MB, so neither a store nor the configuration is
// needed to learn the size.
int64_t GigaAMModelStore::advertisedDownloadBytes() { return defaultManifest().expectedBytes; }

GigaAMModelStore::GigaAMModelStore(std::optional<fs::path> directory, std::optional<VerifiedModelStore::Manifest> manifest,
                                   VerifiedModelStore::Downloader downloader)
    : store(directory ? *directory : engineModelsDirectory("gigaam"), manifest ? *manifest : configuredManifest(),
            std::move(downloader)) {}

// The library's name is settled here, so a later change of the environment affects new objects
// only. Loading waits for the first library() call.
GigaAMCPPRuntime::GigaAMCPPRuntime(std::optional<std::string> library)
    : libraryName_(library ? *library : defaultLibrary()) {}

GigaAMCPPRuntime::~GigaAMCPPRuntime() {
    // The session is freed in the body because library_ must still be there to do it; members go
    // only afterwards.
    std::lock_guard guard(lock_);
    if (session_ && library_) library_->sessionFree(session_);
    session_ = nullptr;
}

std::string GigaAMCPPRuntime::defaultLibrary() {
    // A variable set to nothing counts as not set.
    if (auto configured = Home::current().environmentValue("SCRIBWELL_GIGAAM_LIBRARY"); configured && !configured->empty())
        return *configured;
    return kDefaultLibrary;
}

// The caller must hold lock_, since this takes no lock itself. A failed load isn't remembered, so
// the next call tries again.
std::shared_ptr<platform::CTranscribeLibrary> GigaAMCPPRuntime::library() {
    if (!library_) {
        try {
            library_ = loadLibrary(libraryName_);
        } catch (const std::exception& e) {
            throw GigaAMRuntimeError(GigaAMRuntimeError::Kind::libraryUnavailable, e.what());
        }
    }
    return library_;
}

void GigaAMCPPRuntime::checkAvailable() {
    std::lock_guard guard(lock_);
    library();
}

// `why` is written only on failure. The kept library counts only for the name it was loaded under;
// if loading another name throws, the earlier pair stays as it was.
bool GigaAMCPPRuntime::libraryLoads(std::string* why) {
    // A library that loaded is kept loaded, so asking again costs nothing;
    // one that did not is looked for again, so one installed meanwhile counts.
    static std::mutex lock;
    static std::string loadedName;
    static std::shared_ptr<platform::CTranscribeLibrary> loaded;
    const std::string name = defaultLibrary();
    std::lock_guard guard(lock);
    if (loaded && loadedName == name) return true;
    try {
        loaded = loadLibrary(name);
        loadedName = name;
        return true;
    } catch (const std::exception& e) {
        if (why) *why = e.what();
    }
    return false;
}

// The lock is taken inside the thread's body, while the caller merely waits. With a session
// already open the call does nothing, even for a different model path; release() must come first
// to change models.
void GigaAMCPPRuntime::prepare(const fs::path& model) {
    DedicatedThread::run("gigaam load", [&] {
        std::lock_guard guard(lock_);
        if (session_) return;
        auto lib = library();
        transcribe_session* handle = nullptr;
        int status = lib->open(model.c_str(), nullptr, nullptr, &handle);
        if (status != platform::kTranscribeOk || !handle) {
            // A handle can come with a failed status; it is freed here because session_ never gets
            // it.
            if (handle) lib->sessionFree(handle);
            throw GigaAMRuntimeError(GigaAMRuntimeError::Kind::openFailed,
                                     "transcribe.cpp could not load GigaAM: " + lib->describe(status));
        }
        session_ = handle;
    });
}

// Runs one chunk on the open session and returns its text. The size limit is 2^31 samples, at 16
// kHz about 37 hours, so the cast to int32_t below can't overflow.
std::string GigaAMCPPRuntime::transcribe(const std::vector<float>& samples, std::stop_token stop) {
    // The runner counts samples in 32 bits.
    if (samples.size() >= (size_t(1) << 31))
        throw GigaAMRuntimeError(GigaAMRuntimeError::Kind::runFailed, "GigaAM transcription failed: too many samples in one run");
    auto state = std::make_shared<GigaAMRunState>();
    // If the stop was requested before this line, the callback runs at once and the flag is
    // already set when the runner first asks.
    std::stop_callback onCancel(stop, [state] {
        std::lock_guard guard(state->lock);
        state->cancelled = true;
    });
    return DedicatedThread::run("gigaam", [this, state, &samples]() -> std::string {
        std::lock_guard guard(lock_);
        if (!session_) throw GigaAMRuntimeError(GigaAMRuntimeError::Kind::notPrepared, "GigaAM used before prepare()");
        auto lib = library_;
        lib->setAbortCallback(session_, gigaAMAbortCallback, state.get());
        // The session outlives this run but the state may not, so the pointer is taken back on
        // every way out, exceptions included. Being declared after the guard, this runs while the
        // lock is still held.
        struct Detach {
            platform::CTranscribeLibrary& lib;
            transcribe_session* session;
            ~Detach() { lib.setAbortCallback(session, nullptr, nullptr); }
        } detach{*lib, session_};
        transcribe_run_params params;
        std::memset(&params, 0, sizeof params);
        lib->runParamsInit(&params);
        // Set after runParamsInit(), which could otherwise overwrite it.
        params.fields[4] = 0;
        int status = lib->run(session_, samples.data(), static_cast<int32_t>(samples.size()), &params);
        if (status == platform::kTranscribeOk) {
            const char* text = lib->fullText(session_);
            // Copied while the lock is held, before another run or a release can touch the
            // session's text; a null pointer gives an empty text.
            return text ? std::string(text) : std::string();
        }
        if (status == platform::kTranscribeAborted) throw platform::CancelledError();
        throw GigaAMRuntimeError(GigaAMRuntimeError::Kind::runFailed, "GigaAM transcription failed: " + lib->describe(status));
    });
}

// Waits for a running transcription, which holds the same lock. The library stays loaded, so a
// later prepare() only opens a new session.
void GigaAMCPPRuntime::release() {
    std::lock_guard guard(lock_);
    if (library_) library_->sessionFree(session_);
    session_ = nullptr;
}



// The chunk length is turned into samples: 20 s gives 320000. The clamp keeps the product within
// 64 bits, and an infinite or NaN duration becomes 0. Nothing is refused here; transcribe() throws
// for a length below one sample.
GigaAMEngine::GigaAMEngine(GigaAMModelStore modelStore, std::unique_ptr<GigaAMRuntime> runtime, double chunkDuration,
                           std::function<void(const Progress&)> progress)
    : model_(modelStore.store.manifest().id),
      modelStore_(std::move(modelStore)),
      runtime_(std::move(runtime)),
      maximumSamples_(std::isfinite(chunkDuration) ? std::llround(std::clamp(chunkDuration, -1e9, 1e9) * kGigaAMRate) : 0),
      progress_(std::move(progress)) {}

void GigaAMEngine::prepare(std::stop_token stop) {
    std::lock_guard guard(calls_);
    // Without the runner library the model is of no use: nothing is fetched.
    runtime_->checkAvailable();
    fs::path file =
        modelStore_.store.download([this](const VerifiedModelStore::Progress& p) { report(Downloading{p}); }, stop);
    runtime_->prepare(file);
}

// Segment times come from counting samples: with 320000 samples in the first chunk and 80000 in
// the second, the segments run from 0 to 20 s and from 20 to 25 s.
std::vector<TranscriptSegment> GigaAMEngine::transcribe(const fs::path& audio, std::stop_token stop) {
    std::lock_guard guard(calls_);
    if (maximumSamples_ < 1) throw GigaAMEngineError::invalidChunkDuration();
    std::unique_ptr<WhisperPCMReader> reader;
    auto next = [&]() -> std::optional<std::vector<float>> {
        try {
            // The reader is opened on the first call, inside the try, so a file that can't be
            // opened and one that fails midway give the same kind of error.
            if (!reader) reader = std::make_unique<WhisperPCMReader>(audio, maximumSamples_);
            return reader->nextChunk();
        } catch (const platform::CancelledError&) {
            throw;
        } catch (const WhisperEngineError& e) {
            // The shared reader's own verdict on the file: say it once, as ours.
            throw GigaAMEngineError::unreadableAudio(audio);
        } catch (...) {
            // Other failures keep their cause attached, since their own words may be all that
            // explains them.
            throw GigaAMEngineError::unreadableAudio(audio, std::current_exception());
        }
    };
    std::vector<TranscriptSegment> segments;
    int64_t offset = 0;
    for (auto chunk = next(); chunk; chunk = next()) {
        // Checked before each chunk, so a stop between two runs doesn't start another.
        platform::throwIfCancelled(stop);
        std::string text = trimmedText(runtime_->transcribe(*chunk, stop));
        const int64_t end = offset + static_cast<int64_t>(chunk->size());
        // A chunk without words gives no segment, but offset still moves on below, so later times
        // stay right.
        if (!text.empty())
            segments.push_back(TranscriptSegment{offset / kGigaAMRate, end / kGigaAMRate, std::move(text), std::nullopt});
        // The total is an estimate and may be too low: 320000 of 400000 gives 0.8, while an end of
        // 480000 replaces the estimate and gives 1.0.
        report(Transcribing{std::min(static_cast<double>(end) / static_cast<double>(std::max(reader->estimatedSampleCount(), end)), 1.0)});
        offset = end;
    }
    // Reported even when the file held no chunk, so progress always finishes at 1 on success.
    report(Transcribing{1.0});
    return segments;
}

void GigaAMEngine::release() {
    std::lock_guard guard(calls_);
    runtime_->release();
}

}  // namespace scribwell
