/*
 * Corrects finished speech recognition results towards a custom vocabulary. The factory builds a
 * rescorer from the CTC models and terms, and the result can be attached to an AsrManager. For
 * each result, keyword spotting turns the audio into log probabilities, token timings are merged
 * into word timings, and one of two rescoring passes proposes replacements. If nothing changes, or
 * spotting fails, the caller gets the original result back; cancellation is passed on as an
 * exception.
 */
#include "Brookvoice/Vocabulary/VocabularyBoosting.h"

#include <algorithm>

#include "platform/dispatch/Tasks.h"

namespace brookvoice {

VocabularyBoosting::VocabularyBoosting(VocabularyRescorer rescorer, ContextBiasingConstants::VocabSizeConfig sizeConfig,
                                       const std::string& logCategory)
    : logger_(logCategory), rescorer_(std::move(rescorer)), vocabSizeConfig_(sizeConfig) {}

std::shared_ptr<const VocabularyBoosting> VocabularyBoosting::make(
    CustomVocabularyContext vocabulary, CtcModels ctcModels, std::optional<VocabularyRescorer::Config> config,
    const std::optional<std::filesystem::path>& tokenizerFolder, const std::string& logCategory) {
    // The blank id is the index just past the last token: a vocabulary of 1000 entries gives 1000.
    // It, the term count and the folder are all worked out first because the models and the
    // vocabulary are moved away below.
    const auto blankId = static_cast<std::int64_t>(ctcModels.vocabulary.size());
    const auto termCount = static_cast<std::int64_t>(vocabulary.terms.size());
    const std::filesystem::path folder = tokenizerFolder ? *tokenizerFolder : CtcModels::defaultCacheDirectory(ctcModels.variant);
    CtcKeywordSpotter spotter(std::move(ctcModels), blankId);
    auto rescorer = VocabularyRescorer::create(std::move(spotter), std::move(vocabulary),
                                               config ? *config : VocabularyRescorer::Config::defaultConfig(), folder);
    // The size settings, which supply the similarity minimum and bias weight used later, are fixed
    // here from the number of terms.
    auto boosting = std::make_shared<const VocabularyBoosting>(std::move(rescorer),
                                                               ContextBiasingConstants::rescorerConfig(termCount), logCategory);
    boosting->logger_.info("Vocabulary boosting configured with " + std::to_string(termCount) +
                           " terms (isLargeVocab: " +
                           (termCount > ContextBiasingConstants::largeVocabThreshold ? "true" : "false") + ")");
    return boosting;
}

// An empty return means "keep the original text". That covers missing token timings, failed
// spotting, no log probabilities, and a pass that changed nothing.
std::optional<RescoreOutput> VocabularyBoosting::applyVocabularyRescoring(const std::string& text,
                                                                          const std::vector<TokenTiming>& tokenTimings,
                                                                          const AudioSampleSource& audio,
                                                                          std::stop_token stop,
                                                                          std::string_view scope) const {
    if (tokenTimings.empty()) return std::nullopt;
    CtcKeywordSpotter::SpotKeywordsResult spotted;
    try {
        spotted = rescorer_.spotter.spotKeywordsWithLogProbs(audio, rescorer_.vocabulary, std::nullopt, stop);
    } catch (const platform::CancelledError&) {
        // Caught ahead of the general handler so that a cancelled job ends as cancelled and is not
        // logged as a failure.
        throw;
    } catch (const std::exception& error) {
        // A spotting error costs only the correction, not the transcript. The rescoring below lies
        // outside this try block, so its exceptions reach the caller.
        logger_.warning(std::string("Vocabulary rescoring failed: ") + error.what());
        return std::nullopt;
    }
    if (spotted.logProbs.empty()) {
        logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }
    // The stricter of the two minimums wins: 0.5 and 0.65 give 0.65. In the word-centric pass a
    // term's own minimum can still override it.
    const float minSimilarity = std::max(vocabSizeConfig_.minSimilarity, rescorer_.vocabulary.minSimilarity);
    const float cbw = vocabSizeConfig_.cbw;
    const auto words = VocabularyRescorer::buildWordTimings(tokenTimings);
    // The tree setting selects the whole strategy, not just the lookup: word-centric starts from
    // transcript words, the other pass is used when the tree is off.
    const RescoreOutput output =
        rescorer_.useBKTree
            ? rescorer_.rescoreWithConstrainedCTCWordCentric(text, words, spotted.logProbs, spotted.frameDuration, cbw,
                                                             rescoringMargin, minSimilarity)
            : rescorer_.rescoreWithConstrainedCTCTermCentric(text, words, spotted.logProbs, spotted.frameDuration, cbw,
                                                             rescoringMargin, minSimilarity);
    // Proposals are dropped as well when the text is unchanged, so rescore reports no detected
    // terms in that case.
    if (!output.wasModified) return std::nullopt;
    logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) +
                 " replacement(s) in " + std::string(scope));
    for (const auto& replacement : output.replacements)
        if (replacement.shouldReplace)
            logger_.debug("  '" + replacement.originalWord + "' \u2192 '" + replacement.replacementWord.value_or("") +
                          "'");
    return output;
}

ASRResult VocabularyBoosting::rescore(const ASRResult& result, const AudioSampleSource& audio,
                                      std::stop_token stop) const {
    // Without token timings, words cannot be placed in the audio, so the result is returned as it
    // is.
    if (!result.tokenTimings) return result;
    return rescore(result, *result.tokenTimings, audio, stop, "transcript");
}

// Takes the timings separately from the result, so a caller can supply a different set from the
// one stored there. The scope text is used only for logging.
ASRResult VocabularyBoosting::rescore(const ASRResult& result, const std::vector<TokenTiming>& tokenTimings,
                                      const AudioSampleSource& audio, std::stop_token stop,
                                      std::string_view scope) const {
    const auto output = applyVocabularyRescoring(result.text, tokenTimings, audio, stop, scope);
    if (!output) return result;
    std::vector<std::string> detected, applied;
    for (const auto& replacement : output->replacements) {
        // Detected holds every proposed word and applied only those adopted. Two proposals with
        // one adopted give lists of two and one; a word proposed twice is listed twice.
        if (!replacement.replacementWord) continue;
        detected.push_back(*replacement.replacementWord);
        if (replacement.shouldReplace) applied.push_back(*replacement.replacementWord);
    }
    // Turns an empty list into no value, so readers of the result need to test only for absence.
    auto asOptional = [](std::vector<std::string> terms) {
        return terms.empty() ? std::nullopt : std::optional<std::vector<std::string>>(std::move(terms));
    };
    return result.withRescoring(output->text, asOptional(std::move(detected)), asOptional(std::move(applied)));
}

void configureVocabularyBoosting(AsrManager& manager, CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                 std::optional<VocabularyRescorer::Config> config,
                                 const std::optional<std::filesystem::path>& tokenizerFolder) {
    // The manager receives a shared pointer to a const object, so it uses the booster without
    // being able to reconfigure it. New terms require another call, which builds a new one.
    manager.setResultRescoring(VocabularyBoosting::make(std::move(vocabulary), std::move(ctcModels), config,
                                                        tokenizerFolder));
}

}  // namespace brookvoice
