/*
 * Recognises dictated samples with GigaAM, one call at a time. prepare() checks the library,
 * downloads the model and opens it; transcribe() then feeds the runtime chunk by chunk, and
 * release() closes the model so that prepare() is needed again.
 */
#include "scribwell/core/DictationRecognizers/GigaAMDictation.h"

#include <algorithm>

#include "scribwell/core/Dictation/DictationSamples.h"

namespace scribwell {

// The id is read while `store` is still whole: name_ is declared before store_, so it is
// initialised before the move.
GigaAMDictation::GigaAMDictation(GigaAMModelStore store, std::unique_ptr<GigaAMRuntime> runtime)
    : name_(store.store.manifest().id), store_(std::move(store)), runtime_(std::move(runtime)) {}

GigaAMDictation::~GigaAMDictation() { release(); }

void GigaAMDictation::prepare(std::function<void(double)> progress, std::stop_token stop) {
    std::lock_guard lock(calls_);
    if (prepared_) return;
    // Without the runner library the model is of no use: nothing is fetched.
    runtime_->checkAvailable();
    const auto file = store_.store.download(
        [progress](const VerifiedModelStore::Progress& p) {
            // An unknown or zero total gives no progress at all, which also avoids dividing by
            // zero.
            if (progress && p.totalBytes && *p.totalBytes >= 1)
                progress(std::clamp(double(p.receivedBytes) / double(*p.totalBytes), 0.0, 1.0));
        },
        stop);
    runtime_->prepare(file);
    // Set last, so a failed download or open leaves the object unprepared and the next prepare()
    // tries again.
    prepared_ = true;
}

std::string GigaAMDictation::transcribe(const std::vector<float>& samples, std::stop_token stop) {
    std::lock_guard lock(calls_);
    if (!prepared_) throw DictationNotReady();
    std::string text;
    bool first = true;
    for (const auto& chunk : DictationSamples::chunks(samples, 20, 5)) {
        auto piece = runtime_->transcribe(chunk, stop);
        if (!first) text += " ";
        text += piece;
        first = false;
    }
    return text;
}

void GigaAMDictation::release() {
    std::lock_guard lock(calls_);
    if (runtime_) runtime_->release();
    prepared_ = false;
}

}  // namespace scribwell
