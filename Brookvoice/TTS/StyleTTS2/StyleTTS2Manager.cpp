/*
 * Runs the engine from text, IPA or token ids to audio samples, in the voice of a reference
 * recording. initialize() loads the models and lexicons and publishes the finished parts under
 * mutex_; until then the synthesis calls throw notInitialized. Each call copies the shared
 * pointers it needs under the lock and works on them after releasing it, so slow inference does
 * not block other callers. Text becomes phonemes, then chunks, then token ids, and is synthesized
 * against a mel computed from the reference audio. cleanup() drops the parts, after which
 * initialize() can build them again.
 */
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Manager.h"

#include <unordered_set>

#include "Brookvoice/Audio/AudioConverter.h"
#include "Brookvoice/TTS/FrontEnd/G2PModel.h"
#include "Brookvoice/TTS/FrontEnd/LexiconAssetCache.h"
#include "Brookvoice/TTS/PhonemeChunker.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2MelExtractor.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2ModelStore.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Phonemizer.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2ResourceDownloader.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Synthesizer.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2TextCleaner.h"

namespace fs = std::filesystem;

namespace brookvoice {


// A snapshot of the published parts. Its shared pointers keep the objects alive through a call
// even if cleanup() resets the members meanwhile; a null pointer means that part is not ready.
struct StyleTTS2Manager::Parts {
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    std::shared_ptr<const StyleTTS2MelExtractor> melExtractor;
    std::shared_ptr<const StyleTTS2Synthesizer> synthesizer;
};

StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, platform::ml::MLComputeUnits computeUnits)
    : directory_(std::move(directory)), computeUnits_(computeUnits) {}

StyleTTS2Manager::~StyleTTS2Manager() = default;

std::unique_ptr<StyleTTS2Manager> StyleTTS2Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                      platform::ml::MLComputeUnits computeUnits) {
    // If initialize() throws, the unique_ptr destroys the half-built manager and the caller gets
    // the exception.
    auto manager = std::make_unique<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits);
    manager->initialize();
    return manager;
}

bool StyleTTS2Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    // The synthesizer is published last, together with the other two parts, so its presence stands
    // for a completed initialize().
    return synthesizer_ != nullptr;
}

std::shared_ptr<StyleTTS2ModelStore> StyleTTS2Manager::store() const {
    std::lock_guard lock(mutex_);
    return store_;
}

StyleTTS2Manager::Parts StyleTTS2Manager::parts() const {
    std::lock_guard lock(mutex_);
    // One lock covers all three copies, so they come from the same moment.
    return {phonemizer_, melExtractor_, synthesizer_};
}

// The slow loading runs without the lock, which is taken just to publish results. If a step throws
// after the store is published, synthesizer_ is still null, so a later call does the work again
// from the start.
void StyleTTS2Manager::initialize() {
    if (isAvailable()) return;
    logger_.info(
        "StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. Pass IPA "
        "directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
    auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_);
    // Loading comes before publishing, so store() does not hand out a store whose load threw.
    store->loadIfNeeded();
    {
        std::lock_guard lock(mutex_);
        store_ = store;
    }
    // The shared grapheme-to-phoneme model reads its files from the default
    // cache root whatever folder this manager keeps its stage models in, so
    // its assets are made sure of there.
    StyleTTS2ResourceDownloader::ensureG2PAssets(std::nullopt);
    const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache();
    G2PModel::shared().loadIfNeeded();

    std::unordered_set<std::string> allowed;
    // Only the symbols matter here, not their ids: the lexicon load is given the set the text
    // cleaner can encode.
    for (const auto& [symbol, id] : StyleTTS2TextCleaner::dictionary()) allowed.insert(symbol);
    LexiconAssetCache cache;
    LexiconAssetCache::Lexicons lexicons;
    try {
        cache.ensureLoaded(lexiconFolder, allowed);
        lexicons = cache.lexicons();
        logger_.info("Loaded Misaki lexicon cache: " + std::to_string(lexicons.word.size()) + " lower entries, " +
                     std::to_string(lexicons.caseSensitive.size()) + " case-sensitive entries");
    } catch (const std::exception& error) {
        // Lexicons are optional. A failed load is logged and leaves both maps empty, so the
        // phonemizer is still built and initialization goes on.
        logger_.warning(std::string("Lexicon cache load failed (") + error.what() + "); falling back to G2P-only path");
        lexicons = {};
    }
    auto phonemizer = std::make_shared<const StyleTTS2Phonemizer>(std::move(lexicons.word),
                                                                  std::move(lexicons.caseSensitive));
    auto extractor = std::make_shared<const StyleTTS2MelExtractor>(StyleTTS2MelExtractor::standard());
    auto synthesizer = std::make_shared<const StyleTTS2Synthesizer>(store);
    {
        // All three are assigned under one lock, so a reader sees either none of the new parts or
        // all of them.
        std::lock_guard lock(mutex_);
        phonemizer_ = std::move(phonemizer);
        melExtractor_ = std::move(extractor);
        synthesizer_ = std::move(synthesizer);
    }
    logger_.info("StyleTTS2 ready (compute units: " + platform::ml::computeUnitsName(computeUnits_) + ")");
}

void StyleTTS2Manager::cleanup() {
    std::shared_ptr<StyleTTS2ModelStore> store;
    {
        std::lock_guard lock(mutex_);
        // Moving the pointer out lets unload() run after the lock is released, and makes a second
        // cleanup() find null and do nothing.
        store = std::move(store_);
        phonemizer_.reset();
        melExtractor_.reset();
        synthesizer_.reset();
    }
    if (store) store->unload();
}

std::vector<float> StyleTTS2Manager::loadReferenceAudio(const fs::path& url) const {
    try {
        // Resamples to 24000, the engine's sample rate. Any standard exception from reading or
        // converting becomes one error kind that carries the original text.
        return AudioConverter(double(StyleTTS2Constants::sampleRate), false).resampleAudioFile(url);
    } catch (const std::exception& error) {
        throw StyleTTS2Error::unsupportedReferenceAudio(error.what());
    }
}

// The second value of the pair is the frame count. Zero frames is treated as unusable audio here,
// so synthesis does not start with an empty mel.
std::pair<std::vector<float>, std::int64_t> StyleTTS2Manager::requiredMel(const StyleTTS2MelExtractor& extractor,
                                                                          const fs::path& url) const {
    auto mel = extractor.compute(loadReferenceAudio(url));
    if (mel.second == 0)
        throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + url.filename().string() +
                                                        " yielded 0 mel frames");
    return mel;
}

// Short text takes one pass over the whole phoneme string; longer text is cut into chunks of up to
// 255 characters, and their audio is joined in order.
std::vector<float> StyleTTS2Manager::synthesize(std::string_view text, const fs::path& referenceAudio, float alpha,
                                                float beta, std::uint64_t noiseSeed) {
    const Parts p = parts();
    if (!p.phonemizer) throw StyleTTS2Error::notInitialized();
    const std::string ipa = p.phonemizer->phonemize(text);
    const auto chunks = PhonemeChunker::chunk(ipa, int(StyleTTS2Constants::maxPhonemeChunkChars()));
    if (chunks.size() < 2) {
        // Encodes ipa itself rather than chunks[0], so an empty chunk list is handled here too.
        const auto ids = StyleTTS2TextCleaner::encode(ipa, true);
        if (!p.melExtractor || !p.synthesizer) throw StyleTTS2Error::notInitialized();
        const auto [mel, frames] = requiredMel(*p.melExtractor, referenceAudio);
        return p.synthesizer->synthesize(ids, mel, frames, alpha, beta, noiseSeed);
    }
    if (!p.melExtractor) throw StyleTTS2Error::notInitialized();
    // Computed once and reused, so the chunks share the same reference and the file is read a
    // single time.
    const auto [mel, frames] = requiredMel(*p.melExtractor, referenceAudio);
    std::vector<float> samples;
    for (const std::string& chunk : chunks) {
        const auto ids = StyleTTS2TextCleaner::encode(chunk, true);
        // Fetched again for each chunk, so a cleanup() during a long text stops it at the next
        // chunk with notInitialized, and the samples gathered so far are discarded.
        const auto synthesizer = parts().synthesizer;
        if (!synthesizer) throw StyleTTS2Error::notInitialized();
        const auto pass = synthesizer->synthesize(ids, mel, frames, alpha, beta, noiseSeed);
        // Chunks are joined end to end, with no pause or fade added here. Each pass also gets the
        // same noiseSeed.
        samples.insert(samples.end(), pass.begin(), pass.end());
    }
    return samples;
}

std::vector<float> StyleTTS2Manager::synthesizeIPA(std::string_view ipa, const fs::path& referenceAudio, float alpha,
                                                   float beta, std::uint64_t noiseSeed) {
    // Skips the phonemizer and the chunker, so the whole string goes through as one pass and the
    // caller must keep it short enough for the model.
    return synthesize(StyleTTS2TextCleaner::encode(ipa, true), referenceAudio, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                const fs::path& referenceAudio, float alpha, float beta,
                                                std::uint64_t noiseSeed) {
    const Parts p = parts();
    // The phonemizer is not needed for ready-made ids, so it is not checked.
    if (!p.melExtractor || !p.synthesizer) throw StyleTTS2Error::notInitialized();
    const auto [mel, frames] = requiredMel(*p.melExtractor, referenceAudio);
    return p.synthesizer->synthesize(tokenIds, mel, frames, alpha, beta, noiseSeed);
}

// Takes a mel computed earlier, for example by referenceMel(), which saves reading the audio again
// for each call. The frame count is passed on unchecked.
std::vector<float> StyleTTS2Manager::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                const std::vector<float>& referenceMel, std::int64_t referenceMelFrames,
                                                float alpha, float beta, std::uint64_t noiseSeed) {
    const auto synthesizer = parts().synthesizer;
    if (!synthesizer) throw StyleTTS2Error::notInitialized();
    return synthesizer->synthesize(tokenIds, referenceMel, referenceMelFrames, alpha, beta, noiseSeed);
}

std::pair<std::vector<float>, std::int64_t> StyleTTS2Manager::referenceMel(const fs::path& referenceAudio) {
    const auto extractor = parts().melExtractor;
    if (!extractor) throw StyleTTS2Error::notInitialized();
    // Unlike requiredMel, this returns a result with zero frames instead of throwing, so callers
    // should test the count before passing it on.
    return extractor->compute(loadReferenceAudio(referenceAudio));
}

}  // namespace brookvoice
