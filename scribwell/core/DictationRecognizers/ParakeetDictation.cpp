/*
 * Recognises dictated samples with the speech package's Parakeet model. prepare() downloads and
 * loads the models into a manager, transcribe() runs on it and release() drops it. A manager being
 * present is what marks the object as prepared, and one mutex covers all three calls, so release()
 * waits for a running transcription.
 */
#include "scribwell/core/DictationRecognizers/ParakeetDictation.h"


#include "Brookvoice/ASR/AsrManager.h"
#include "Brookvoice/ASR/AsrModels.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/StandardError.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/Dictation/DictationSamples.h"

namespace scribwell {

ParakeetDictation::ParakeetDictation(std::string name, std::optional<std::filesystem::path> modelsFolder)
    : name_(std::move(name)), folder_(std::move(modelsFolder)) {}

ParakeetDictation::~ParakeetDictation() { release(); }

void ParakeetDictation::prepare(std::function<void(double)> progress, std::stop_token stop) {
    std::lock_guard lock(calls_);
    if (manager_) return;
    // Download and load both report through this, each with its own fraction; nothing here joins
    // the two into one scale.
    auto forward = [progress](const brookvoice::DownloadProgress& p) {
        if (progress) progress(p.fractionCompleted);
    };
    using brookvoice::AsrModelVersion;
    using brookvoice::ParakeetEncoderPrecision;
    // Built in a local and moved to manager_ only after loadModels succeeds, so a failure halfway
    // never leaves a manager that looks ready.
    std::shared_ptr<brookvoice::AsrManager> manager;
    try {
        auto folder = brookvoice::AsrModels::download(folder_, false, AsrModelVersion::v3,
                                                      ParakeetEncoderPrecision::int8, forward, stop);
        auto models = brookvoice::AsrModels::load(folder, std::nullopt, AsrModelVersion::v3,
                                                  ParakeetEncoderPrecision::int8, std::nullopt, forward, stop);
        manager = brookvoice::AsrManager::create(brookvoice::ASRConfig::defaultConfig());
        manager->loadModels(models);
    } catch (const platform::CancelledError&) {
        // Handled ahead of the general case, so that a cancelled download isn't reported as a
        // missing model.
        throw;
    } catch (const std::exception& e) {
        // A stop can also surface as some other error from the package; once a stop was requested,
        // any failure counts as the cancellation.
        if (stop.stop_requested()) throw platform::CancelledError();
        // The hub's own words (addresses, host names) stay on standard error.
        platform::writeStandardError(std::string("dictation: parakeet models unavailable: ") + e.what() + "\n");
        // Load failures end here as well as download failures: the caller sees the same
        // missing-model error for both.
        throw UnpublishedModel::Missing(UnpublishedModel::Which::parakeetV3);
    }
    manager_ = std::move(manager);
}

std::string ParakeetDictation::transcribe(const std::vector<float>& samples, std::stop_token stop) {
    std::lock_guard lock(calls_);
    if (!manager_) throw DictationNotReady();
    // Made anew for each call, so no decoder state carries over from one dictation to the next.
    brookvoice::TdtDecoderState state(2);
    return manager_->transcribe(DictationSamples::padded(samples, 1.2), state, std::nullopt, stop).text;
}

void ParakeetDictation::release() {
    std::lock_guard lock(calls_);
    if (manager_) manager_->cleanup();
    manager_.reset();
}

}  // namespace scribwell
