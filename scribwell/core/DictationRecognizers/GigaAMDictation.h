#pragma once
// Dictation through the GigaAM model run by the GGUF runner library: the
// verified model store fetches the file, the runtime opens it, and the
// samples are recognised in pieces of at most 20 seconds cut at quiet moments.
#include <memory>
#include <mutex>

#include "scribwell/core/Dictation/DictationRecognizer.h"
#include "scribwell/core/Engines/GigaAMEngine.h"

namespace scribwell {

class GigaAMDictation : public DictationRecognizer {
public:
    explicit GigaAMDictation(GigaAMModelStore store = GigaAMModelStore(),
                             std::unique_ptr<GigaAMRuntime> runtime = std::make_unique<GigaAMCPPRuntime>());
    ~GigaAMDictation() override;
    std::string name() const override { return name_; }
    void prepare(std::function<void(double)> progress, std::stop_token stop) override;
    std::string transcribe(const std::vector<float>& samples, std::stop_token stop) override;
    void release() override;

private:
    std::string name_;
    GigaAMModelStore store_;
    std::unique_ptr<GigaAMRuntime> runtime_;
    std::mutex calls_;
    bool prepared_ = false;
};

}  // namespace scribwell
