#pragma once
// Several live audio sources at once (at most one stream per source) from
// one loaded set of batch-recogniser models: a sliding-window recogniser per
// source that asks for a stream, and, beside them, a streaming engine of the
// catalogue per source that asks for one.
//
// Every operation may be called from any thread. Model loading, recogniser
// start-up and engine loading run without the session's lock; a second
// request for a source whose stream or engine is still being made waits for
// that one and gets it, so a source never ends up with two.
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Brookvoice/ASR/AsrModels.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/SlidingWindow/SlidingWindowAsrManager.h"
#include "Brookvoice/StreamingASR/StreamingModelVariant.h"

namespace brookvoice {

class SlidingWindowAsrSession {
public:
    SlidingWindowAsrSession();
    SlidingWindowAsrSession(const SlidingWindowAsrSession&) = delete;
    SlidingWindowAsrSession& operator=(const SlidingWindowAsrSession&) = delete;

    // Downloads (default cache) and loads the v3 int8 bundle once; errors
    // pass through and leave the session without models.
    void loadModels();

    // The source's recogniser: the existing one (its configuration is kept),
    // else a new one on the shared models, loading them first when needed,
    // started for the source. Throws the model, configuration and start-up
    // errors; nothing is kept then.
    std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source, const SlidingWindowAsrConfig& config);
    std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
    // Forgets the source's recogniser without stopping it.
    void removeStream(AudioSource source);
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams() const;

    // The source's streaming engine: the existing one (whatever its variant),
    // else a new one of the variant, loaded. Throws the engine's load error;
    // nothing is kept then.
    std::shared_ptr<StreamingAsrManager> createEngine(StreamingModelVariant variant, AudioSource source);
    std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
    // Forgets the source's engine without resetting it.
    void removeEngine(AudioSource source);

    // Cancels every stream, resets every engine (ignoring their errors) and
    // forgets them all and the models. The session can be used again.
    void cleanup();

private:
    std::optional<AsrModels> models() const;

    const AppLogger logger_{"SlidingWindowSession"};
    // Held while loading models, so that one load runs at a time.
    std::mutex loadMutex_;
    mutable std::mutex mutex_;
    std::optional<AsrModels> loadedModels_;
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams_;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines_;
    // Creations under way, by source.
    std::map<AudioSource, std::shared_future<std::shared_ptr<SlidingWindowAsrManager>>> pendingStreams_;
    std::map<AudioSource, std::shared_future<std::shared_ptr<StreamingAsrManager>>> pendingEngines_;
};

}  // namespace brookvoice
