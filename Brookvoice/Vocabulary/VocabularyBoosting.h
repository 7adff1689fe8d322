#pragma once
// Boosting of the batch recogniser's output towards a custom vocabulary:
// the CTC keyword spotter runs over the transcribed audio, and the
// rescorer's pass corrects the recognised words where the CTC scores of the
// audio favour a term. Set on a recogniser with `configureVocabularyBoosting`;
// a recogniser without it hands out its results unchanged.
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Brookvoice/ASR/AsrManager.h"
#include "Brookvoice/ASR/ResultRescoring.h"
#include "Brookvoice/Vocabulary/ContextBiasingConstants.h"
#include "Brookvoice/Vocabulary/VocabularyRescorer.h"

namespace brookvoice {

class VocabularyBoosting final : public ResultRescoring {
public:
    // Seconds of margin around every rescored span.
    static constexpr double rescoringMargin = 0.5;

    // Makes the spotter over the CTC models (blank id = the size of their
    // vocabulary), the size profile of the vocabulary and the rescorer, whose
    // tokenizer is read from `tokenizerFolder` (default: the models'
    // variant's cache folder). It logs under `logCategory`, the category
    // of the recogniser it serves. Throws CtcTokenizer::Error.
    static std::shared_ptr<const VocabularyBoosting> make(
        CustomVocabularyContext vocabulary, CtcModels ctcModels,
        std::optional<VocabularyRescorer::Config> config = std::nullopt,
        const std::optional<std::filesystem::path>& tokenizerFolder = std::nullopt,
        const std::string& logCategory = "CustomVocabulary");

    // The result with the rescored text and the terms found and applied, or
    // the result unchanged when nothing was replaced or the spotter failed.
    ASRResult rescore(const ASRResult& result, const AudioSampleSource& audio, std::stop_token stop) const override;
    // The same, rescoring the words of `tokenTimings` (timed from the start
    // of `audio`) in place of the result's own timings, which are kept.
    // `scope` names what was rescored in the log ("transcript").
    ASRResult rescore(const ASRResult& result, const std::vector<TokenTiming>& tokenTimings,
                      const AudioSampleSource& audio, std::stop_token stop, std::string_view scope) const;

    // The rescoring of one text with its token timings; none when nothing
    // was replaced.
    std::optional<RescoreOutput> applyVocabularyRescoring(const std::string& text,
                                                          const std::vector<TokenTiming>& tokenTimings,
                                                          const AudioSampleSource& audio, std::stop_token stop,
                                                          std::string_view scope = "transcript") const;

    const CustomVocabularyContext& vocabulary() const { return rescorer_.vocabulary; }
    const ContextBiasingConstants::VocabSizeConfig& vocabSizeConfig() const { return vocabSizeConfig_; }
    const VocabularyRescorer& rescorer() const { return rescorer_; }

    VocabularyBoosting(VocabularyRescorer rescorer, ContextBiasingConstants::VocabSizeConfig sizeConfig,
                       const std::string& logCategory = "CustomVocabulary");

private:
    const AppLogger logger_;
    VocabularyRescorer rescorer_;
    ContextBiasingConstants::VocabSizeConfig vocabSizeConfig_;
};

// Installs vocabulary boosting on the recogniser (replacing any earlier
// pass). Throws CtcTokenizer::Error, leaving the recogniser as it was.
void configureVocabularyBoosting(AsrManager& manager, CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                 std::optional<VocabularyRescorer::Config> config = std::nullopt,
                                 const std::optional<std::filesystem::path>& tokenizerFolder = std::nullopt);

}  // namespace brookvoice
