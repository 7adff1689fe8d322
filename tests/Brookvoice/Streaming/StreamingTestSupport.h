#pragma once
// Helpers of the streaming recogniser's tests: a model folder from a spec,
// probes around real models, and audio of given loudness.
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Brookvoice/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "tests/Brookvoice/support/TinyStreamingModels.h"

namespace streamtest {

using brookvoice::InferenceModel;
using platform::ml::MLFeatureProvider;
using platform::ml::MLPredictionOptions;

// A real model with a look at every call: the inputs it got, the threads it
// ran on, and an optional hook that may throw before the call.
class Probe final : public InferenceModel {
public:
    explicit Probe(std::shared_ptr<InferenceModel> inner) : inner_(std::move(inner)) {}
    std::set<std::string> inputNames() const override { return inner_->inputNames(); }
    std::shared_ptr<platform::ml::MLModel> runtimeModel() const override { return inner_->runtimeModel(); }
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                  const MLPredictionOptions& options) const override {
        int call;
        {
            std::lock_guard lock(mutex_);
            call = calls_++;
            threads_.insert(std::this_thread::get_id());
            if (record) {
                std::map<std::string, std::vector<double>> copy;
                for (const auto& name : input.featureNames()) {
                    const auto array = input.featureValue(name)->multiArrayValue();
                    std::vector<double> values;
                    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array.value(i));
                    copy[name] = std::move(values);
                }
                inputs_.push_back(std::move(copy));
            }
        }
        if (before) before(call);
        return inner_->prediction(input, options);
    }

    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::set<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    std::vector<std::map<std::string, std::vector<double>>> inputs() const {
        std::lock_guard lock(mutex_);
        return inputs_;
    }

    bool record = false;
    std::function<void(int call)> before;

private:
    std::shared_ptr<InferenceModel> inner_;
    mutable std::mutex mutex_;
    mutable int calls_ = 0;
    mutable std::set<std::thread::id> threads_;
    mutable std::vector<std::map<std::string, std::vector<double>>> inputs_;
};

// Puts a probe around one model of a set and returns it.
inline std::shared_ptr<Probe> probe(std::shared_ptr<InferenceModel>& slot) {
    auto p = std::make_shared<Probe>(slot);
    slot = p;
    return p;
}

// Samples in one chunk of a default test model folder (16 mel frames).
inline constexpr std::size_t kChunk = 2560;

// `count` samples of a tone at the given peak.
inline std::vector<float> tone(std::size_t count, float peak = 0.5f, std::size_t offset = 0) {
    std::vector<float> s(count);
    for (std::size_t i = 0; i < count; ++i) s[i] = peak * std::sin(0.07f * static_cast<float>(i + offset));
    return s;
}

// What the recogniser produced: every partial text and the token timings.
struct Transcript {
    std::mutex mutex;
    std::vector<std::string> partials;

    void attach(brookvoice::StreamingNemotronMultilingualAsrManager& manager) {
        manager.setPartialCallback([this](const std::string& text) {
            std::lock_guard lock(mutex);
            partials.push_back(text);
        });
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return partials;
    }
};

}  // namespace streamtest
