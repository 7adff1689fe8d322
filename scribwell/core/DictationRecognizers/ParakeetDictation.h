#pragma once
// Dictation through the speech package's transducer recogniser (the v3
// multilingual model, int8 encoder). Calls run one at a time.
#include <filesystem>
#include <memory>
#include <optional>
#include <mutex>

#include "scribwell/core/Dictation/DictationRecognizer.h"

namespace brookvoice {
class AsrManager;
}

namespace scribwell {

class ParakeetDictation : public DictationRecognizer {
public:
    // `modelsFolder`: where the models live; nothing for the package's default folder.
    explicit ParakeetDictation(std::string name = "parakeet-tdt-0.6b-v3-coreml",
                               std::optional<std::filesystem::path> modelsFolder = std::nullopt);
    ~ParakeetDictation() override;
    std::string name() const override { return name_; }
    void prepare(std::function<void(double)> progress, std::stop_token stop) override;
    // Pads to at least 1.2 s and runs with a fresh two-layer decoder state.
    std::string transcribe(const std::vector<float>& samples, std::stop_token stop) override;
    void release() override;

private:
    std::string name_;
    std::optional<std::filesystem::path> folder_;
    std::mutex calls_;
    std::shared_ptr<brookvoice::AsrManager> manager_;
};

}  // namespace scribwell
