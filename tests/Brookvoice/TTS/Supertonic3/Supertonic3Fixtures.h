#pragma once
// Supertonic-3 models of known behaviour. The duration predictor says
// (characters of the tagged text) × style_dp[0][0][0] seconds; the text
// encoder's embedding is style_ttl[0][0][0] everywhere; the vector
// estimator's every step gives current_step + 1 + 100 × total_step inside
// the latent mask (so n steps end at 101 n) and checks that the padding is
// zero; the vocoder gives each latent frame 3072 samples of the frame's
// mean over the channels.
#include <filesystem>
#include <string>

namespace supertonictest {

inline constexpr int samplesPerFrame = 3072;

struct RepositoryOptions {
    // Written to "tts.json" as given (default: the built-in values).
    std::string ttsJson;
    // The duration predictor names its output "duration" (else "seconds").
    bool durationOutput = true;
    // The vector estimator's output keeps the latent's size (else one value more).
    bool estimatorKeepsSize = true;
};

// Every file of a repository folder ("<root>/supertonic-3"): the
// configuration, a character table of 128 entries (id = code point), the
// three shared models, and the unquantized, "int8"/"int4" any-length and
// int4 per-bucket vector estimators.
void writeRepository(const std::filesystem::path& folder, const RepositoryOptions& options = {});
// A voice style file whose "style_dp" values are all `dp` and whose
// "style_ttl" values are all `ttl`.
std::string voiceStyleJson(float dp, float ttl = 0.5f);
void writeVoiceStyle(const std::filesystem::path& file, float dp, float ttl = 0.5f);

}  // namespace supertonictest
