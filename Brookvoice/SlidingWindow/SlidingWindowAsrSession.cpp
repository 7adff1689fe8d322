/*
 * Keeps at most one sliding-window stream and one streaming engine per audio source, the streams
 * sharing one set of loaded models. createStream and createEngine look among the finished objects
 * first, then go through singleFlight, which makes the object without holding mutex_ and stores it
 * afterwards. mutex_ guards the maps and the models, while loadMutex_ serialises the slow load.
 * Where both are needed, loadMutex_ is taken first, and mutex_ is not held across downloading,
 * start-up, cancelling or resetting.
 */
#include "Brookvoice/SlidingWindow/SlidingWindowAsrSession.h"

#include <exception>

#include "platform/dispatch/ErrorText.h"

namespace brookvoice {

namespace {

// Makes the object for `source` at most once at a time: the first caller
// makes it (outside the lock) and stores it; callers arriving meanwhile wait
// for that outcome. `existing` is the stored object or none.
template <class Object, class Make>
std::shared_ptr<Object> singleFlight(std::unique_lock<std::mutex>& lock,
                                     std::map<AudioSource, std::shared_future<std::shared_ptr<Object>>>& pending,
                                     std::map<AudioSource, std::shared_ptr<Object>>& stored, AudioSource source,
                                     Make&& make) {
    // The caller passes `lock` held, having just found no stored object under it, so that lookup,
    // this one and the registration below form one atomic step.
    if (auto it = pending.find(source); it != pending.end()) {
        // Copied because the maker erases the map entry when it is done. get() hands each waiter
        // the object or rethrows the maker's exception.
        auto outcome = it->second;
        lock.unlock();
        return outcome.get();
    }
    std::promise<std::shared_ptr<Object>> promise;
    pending[source] = promise.get_future().share();
    lock.unlock();
    try {
        auto made = make();
        lock.lock();
        // Storing and erasing under one lock leaves no moment at which another caller finds
        // neither entry and starts a second creation.
        stored[source] = made;
        pending.erase(source);
        lock.unlock();
        promise.set_value(made);
        return made;
    } catch (...) {
        // make() throws with the lock released, but storing its result can throw with the lock
        // held, hence the test.
        if (!lock.owns_lock()) lock.lock();
        // With the entry gone the next request tries afresh, while those already waiting receive
        // this exception.
        pending.erase(source);
        lock.unlock();
        promise.set_exception(std::current_exception());
        throw;
    }
}

}  // namespace

SlidingWindowAsrSession::SlidingWindowAsrSession() { logger_.info("Created new SlidingWindowAsrSession"); }

std::optional<AsrModels> SlidingWindowAsrSession::models() const {
    std::lock_guard lock(mutex_);
    return loadedModels_;
}

void SlidingWindowAsrSession::loadModels() {
    std::lock_guard loading(loadMutex_);
    // Checked after taking loadMutex_, so a caller that waited for another's load finds the models
    // and returns.
    if (models()) {
        logger_.info("Models already loaded, skipping initialization");
        return;
    }
    logger_.info("Loading ASR models for session...");
    const auto folder =
        AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    auto loaded = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    {
        // mutex_ is taken just for the assignment, so streams can be looked up during a long
        // download. An exception above leaves loadedModels_ as it was.
        std::lock_guard lock(mutex_);
        loadedModels_ = std::move(loaded);
    }
    logger_.info("ASR models loaded successfully");
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::createStream(AudioSource source,
                                                                               const SlidingWindowAsrConfig& config) {
    const auto name = audioSourceName(source);
    std::unique_lock lock(mutex_);
    if (auto it = streams_.find(source); it != streams_.end()) {
        logger_.warning("Stream already exists for source: " + name + ". Returning existing stream.");
        return it->second;
    }
    // A creation under way is logged like an existing stream; singleFlight then waits for it.
    if (pendingStreams_.count(source))
        logger_.warning("Stream already exists for source: " + name + ". Returning existing stream.");
    return singleFlight(lock, pendingStreams_, streams_, source, [&] {
        // This runs with mutex_ released, as it must: models() and loadModels() lock that
        // non-recursive mutex themselves.
        if (!models()) loadModels();
        const auto shared = models();
        // A cleanup() on another thread can drop the models between the load and the read above.
        if (!shared) throw SlidingWindowAsrError::modelsNotLoaded();
        logger_.info("Creating new stream for source: " + name);
        auto stream = SlidingWindowAsrManager::create(config);
        // The models go in before the stream starts, and a throw from either call keeps the stream
        // out of streams_.
        stream->loadModels(*shared);
        stream->startStreaming(source);
        return stream;
    });
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto it = streams_.find(source);
    // Null also while the stream is still being made, since streams_ receives it after start-up.
    return it == streams_.end() ? nullptr : it->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (streams_.erase(source)) logger_.info("Removed stream for source: " + audioSourceName(source));
}

std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::activeStreams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

// Follows the same path as createStream, but the engine loads for itself and loadedModels_ is not
// involved. `variant` has an effect just when this call makes the engine.
std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::createEngine(StreamingModelVariant variant,
                                                                           AudioSource source) {
    const auto name = audioSourceName(source);
    std::unique_lock lock(mutex_);
    if (auto it = engines_.find(source); it != engines_.end()) {
        logger_.warning("Engine already exists for source: " + name + ". Returning existing engine.");
        return it->second;
    }
    if (pendingEngines_.count(source))
        logger_.warning("Engine already exists for source: " + name + ". Returning existing engine.");
    return singleFlight(lock, pendingEngines_, engines_, source, [&] {
        logger_.info("Creating " + variant.displayName() + " engine for source: " + name);
        std::shared_ptr<StreamingAsrManager> engine = variant.createManager();
        engine->loadModels();
        return engine;
    });
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto it = engines_.find(source);
    return it == engines_.end() ? nullptr : it->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (engines_.erase(source)) logger_.info("Removed engine for source: " + audioSourceName(source));
}

void SlidingWindowAsrSession::cleanup() {
    logger_.info("Cleaning up SlidingWindowAsrSession...");
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines;
    {
        // Working on copies lets cancel() and reset() run without mutex_, so a slow one does not
        // block other callers, and keeps the objects alive until the copies are cleared.
        std::lock_guard lock(mutex_);
        streams = streams_;
        engines = engines_;
    }
    for (const auto& [source, stream] : streams) {
        stream->cancel();
        logger_.info("Cancelled stream for source: " + audioSourceName(source));
    }
    for (const auto& [source, engine] : engines) {
        try {
            engine->reset();
        } catch (...) {
            // A failed reset does not stop the clean-up.
        }
        logger_.info("Reset engine for source: " + audioSourceName(source));
    }
    {
        std::lock_guard lock(mutex_);
        streams_.clear();
        engines_.clear();
        loadedModels_.reset();
    }
    // The last references (when nobody else holds them) go here, outside the lock.
    streams.clear();
    engines.clear();
    logger_.info("SlidingWindowAsrSession cleanup complete");
}

}  // namespace brookvoice
