#pragma once
// Tiny model bundles that honour the recogniser's feature contract and
// replay scripted tokens, for tests and nothing else.
//
// Audio carries its own clock: `clockAudio` fills sample i with
// (i / 1280) * 1e-4, the preprocessor averages each 1280-sample frame and the
// encoder writes the recovered global frame number into element 0 of every
// output frame. The joint network then answers from a script:
// - frame table: the token at a global frame (blank elsewhere), so windows
//   decoded separately agree on the overlap;
// - replay: the c-th emission happens at its frame, c being the number of
//   tokens fed to the prediction network so far (its "decoder" output carries
//   the count in element 0).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Brookvoice/ASR/AsrModels.h"
#include "platform/ml/MLMultiArray.h"

namespace asrtest {

// U+2581, the word mark of vocabulary pieces.
inline const std::string M = "\xE2\x96\x81";

struct ScriptedToken {
    std::int64_t frame;
    std::int64_t token;
    std::int64_t durationIndex = 1;
    float probability = 0.9f;
};

enum class JointMode { frameTable, replay };

struct BundleSpec {
    brookvoice::AsrModelVersion version = brookvoice::AsrModelVersion::v2;
    JointMode mode = JointMode::frameTable;
    std::vector<ScriptedToken> script;
    brookvoice::Vocabulary vocabulary;
    // Makes the encoder fail on purpose (an assertion in its program).
    bool failingEncoder = false;
};

// Writes the bundle's model folders and vocabulary into
// <root>/<cache folder of the version> and returns that folder.
std::filesystem::path writeBundle(const std::filesystem::path& root, const BundleSpec& spec);
// Writes and loads the bundle (models through the runtime, no hub).
brookvoice::AsrModels makeBundle(const std::filesystem::path& root, const BundleSpec& spec);

// Prediction network and joint network alone, for decoder tests.
struct DecoderPair {
    std::shared_ptr<brookvoice::InferenceModel> decoder;
    std::shared_ptr<brookvoice::InferenceModel> joint;
};
DecoderPair makeDecoderPair(const std::filesystem::path& root, std::int64_t blank, JointMode mode,
                            const std::vector<ScriptedToken>& script, std::int64_t hidden = 1024);

// An encoder output whose frame t holds t in its first value.
platform::ml::MLMultiArray frameClockEncoderOutput(std::int64_t frames, std::int64_t hidden = 1024,
                                                   bool timeMajor = false);

// Samples whose frames carry their global frame numbers.
std::vector<float> clockAudio(std::int64_t samples);

}  // namespace asrtest
