/*
 * Runs speech synthesis from text or ready-made phonemes to samples or WAV bytes. Text goes
 * through phonemes, which depends on the variant, is cut into chunks if long, and each chunk
 * passes through runChain, which collects vocabulary, voice and ids for the synthesizer. Entry
 * points taking phonemes go straight to runChain. The store supplies models and voices and is
 * loaded on demand, so calling initialize first is optional. The mutex covers the default voice,
 * the English custom lexicon and the stored English phonemizer.
 */
#include "Brookvoice/TTS/Kokoro/KokoroAneManager.h"

#include "Brookvoice/Foundation/AudioWAV.h"
#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/FrontEnd/EnglishTextNormalizer.h"
#include "Brookvoice/TTS/FrontEnd/G2PModel.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinG2P.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneModelStore.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneResourceDownloader.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneSynthesizer.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneVocab.h"
#include "Brookvoice/TTS/KokoroAneError.h"
#include "Brookvoice/TTS/PhonemeChunker.h"

#include <unordered_set>

namespace brookvoice {

// A store passed in is used as it is, and then directory and computeUnits have no effect. The
// variant is still kept here, so it should agree with the one the store was made for.
KokoroAneManager::KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> defaultVoice,
                                   std::optional<std::filesystem::path> directory,
                                   KokoroAneComputeUnits computeUnits, std::shared_ptr<KokoroAneModelStore> modelStore)
    : store_(modelStore ? std::move(modelStore)
                        : std::make_shared<KokoroAneModelStore>(std::move(directory), computeUnits, variant)),
      variant_(variant),
      defaultVoice_(defaultVoice.value_or(KokoroAneVariants::defaultVoice(variant))) {}

KokoroAneManager::~KokoroAneManager() = default;

// Does the slow loading ahead of the first synthesis. Only English needs the G2P assets, model and
// lexicon, and the assets are ensured before the model that is loaded after them. An error in any
// step passes to the caller.
void KokoroAneManager::initialize(const std::optional<std::vector<std::string>>& preloadVoices) {
    store_->loadIfNeeded();
    if (variant_ == KokoroAneVariant::english) {
        KokoroAneResourceDownloader::ensureG2PAssets();
        G2PModel::shared().loadIfNeeded();
        KokoroAneResourceDownloader::ensureEnglishLexicon();
    }
    // The returned packs are ignored; the calls are made for their loading, and a null list skips
    // this step.
    if (preloadVoices)
        for (const std::string& voice : *preloadVoices) store_->voicePack(voice);
}

bool KokoroAneManager::isAvailable() const { return store_->isLoaded(); }

void KokoroAneManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

std::string KokoroAneManager::defaultVoice() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so a later setDefaultVoice cannot change the string a
    // caller holds.
    return defaultVoice_;
}

void KokoroAneManager::setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon) {
    std::lock_guard lock(mutex_);
    englishCustomLexicon_ = std::move(lexicon);
    // The stored phonemizer was built with the previous lexicon, so it is dropped and the next
    // English request builds another.
    englishPhonemizer_.reset();
}

void KokoroAneManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    store_->setMandarinCustomLexicon(std::move(lexicon));
}

// The store is cleaned before the lock is taken, so mutex_ is not held during that work. The
// custom lexicon and default voice are kept for later use.
void KokoroAneManager::cleanup() {
    store_->cleanup();
    std::lock_guard lock(mutex_);
    englishPhonemizer_.reset();
}

bool KokoroAneManager::hasStoredEnglishPhonemizer() const {
    std::lock_guard lock(mutex_);
    return englishPhonemizer_ != nullptr;
}

// Returns the stored phonemizer or builds one from the vocabulary and lexicons. If the lexicons
// cannot be had, the result has empty tables and is not stored, so the next call tries again.
// Shared ownership keeps a phonemizer alive for a caller even if cleanup drops the stored one
// meanwhile.
std::shared_ptr<const KokoroAneEnglishPhonemizer> KokoroAneManager::ensureEnglishPhonemizer() {
    std::unordered_map<std::string, std::string> custom;
    {
        std::lock_guard lock(mutex_);
        if (englishPhonemizer_) return englishPhonemizer_;
        // Copied so that the slow loading below can run without the lock; setters and readers are
        // not held up by it.
        custom = englishCustomLexicon_;
    }
    // Declared outside the try block so that the phonemizer built after a failure still has the
    // marks collected up to then.
    std::set<std::string> punctuation;
    try {
        store_->loadIfNeeded();
        const KokoroAneVocab vocab = store_->vocabulary();
        std::unordered_set<std::string> allowedTokens;
        for (const auto& [character, id] : vocab.map) {
            allowedTokens.insert(character);
            const char32_t first = text::firstCodePoint(character);
            // Vocabulary entries that start with neither a letter nor a number and are not
            // whitespace become the punctuation that phonemize lets through.
            if (!text::isLetterOrNumber(first) && !text::isWhitespaceCharacter(character)) punctuation.insert(character);
        }
        const auto folder = KokoroAneResourceDownloader::ensureEnglishLexicon();
        if (!folder) return std::make_shared<const KokoroAneEnglishPhonemizer>(
            KokoroAneEnglishPhonemizer::Table{}, KokoroAneEnglishPhonemizer::Table{}, custom, punctuation);
        // The vocabulary's entries are passed along with the folder, tying the lexicons to symbols
        // the models have ids for.
        englishLexiconCache_.ensureLoaded(*folder, allowedTokens);
        LexiconAssetCache::Lexicons lexicons = englishLexiconCache_.lexicons();
        auto phonemizer = std::make_shared<const KokoroAneEnglishPhonemizer>(
            std::move(lexicons.word), std::move(lexicons.caseSensitive), custom, punctuation);
        std::lock_guard lock(mutex_);
        // Two callers may both have built one by now; the later store replaces the earlier, and
        // each caller still gets a working object.
        englishPhonemizer_ = phonemizer;
        return phonemizer;
    } catch (const std::exception& error) {
        logger_.warning(std::string("English lexicon unavailable (") + error.what() + "); using BART G2P only");
        return std::make_shared<const KokoroAneEnglishPhonemizer>(KokoroAneEnglishPhonemizer::Table{},
                                                                  KokoroAneEnglishPhonemizer::Table{}, custom,
                                                                  punctuation);
    }
}

// Converts text by variant. English is normalized first, Mandarin goes through the store's
// pipeline, and Japanese always throws, so its callers must supply phonemes themselves.
std::string KokoroAneManager::phonemes(std::string_view input) {
    switch (variant_) {
        case KokoroAneVariant::english: {
            const std::string normalized = EnglishTextNormalizer::normalize(input);
            const auto phonemizer = ensureEnglishPhonemizer();
            // Called only for words that the custom lexicon, letter spelling and lexicons left
            // unresolved.
            return phonemizer->phonemize(normalized, [](const std::string& word) {
                return G2PModel::shared().phonemize(word);
            });
        }
        case KokoroAneVariant::mandarin: {
            store_->loadIfNeeded();
            // Input that does not look like Hanzi is returned unchanged and then serves as the
            // phoneme string itself.
            if (!MandarinG2P::looksLikeHanzi(input)) return std::string(input);
            return store_->mandarinG2PPipeline()->phonemize(input);
        }
        case KokoroAneVariant::japanese:
            throw KokoroAneError::inputProcessingFailed(
                "Japanese variant has no text G2P frontend; call synthesizeFromPhonemes(_:voice:speed:) with "
                "pre-computed IPA (see #698).");
    }
    return std::string(input);
}

// One pass through the models for one phoneme string. Loading comes first because the vocabulary
// and voice pack are then read from the store.
KokoroAneSynthesisResult KokoroAneManager::runChain(std::string_view phonemes, const std::optional<std::string>& voice,
                                                    float speed, const std::stop_token& stop) {
    store_->loadIfNeeded();
    const KokoroAneVocab vocab = store_->vocabulary();
    // A null voice means the current default, read through the locking accessor; an empty string
    // is not null and is used as a name.
    const std::string voiceName = voice ? *voice : defaultVoice();
    const auto pack = store_->voicePack(voiceName);
    const std::vector<std::int32_t> ids = vocab.encode(phonemes);
    // The style is picked by the number of characters in the phoneme string, not by the number of
    // ids, so a short chunk and a long one can get different slices of the same voice.
    const auto [styleS, styleTimbre] = pack->slice(int(text::characterCount(phonemes)));
    return KokoroAneSynthesizer::synthesize(ids, styleS, styleTimbre, speed, *store_, stop);
}

// Synthesizes text of any length by running the chunks one after another and adding up the
// results. Passes of 24000 and 12000 samples give 36000 samples, or 1.5 seconds at 24000 per
// second. If a pass throws, the audio gathered so far is discarded.
KokoroAneSynthesisResult KokoroAneManager::synthesizeDetailed(std::string_view input,
                                                              const std::optional<std::string>& voice, float speed,
                                                              std::stop_token stop) {
    const std::string phonemeString = phonemes(input);
    const std::vector<std::string> chunks = PhonemeChunker::chunk(phonemeString, KokoroAneConstants::maxPhonemeLength);
    // With one chunk or none, the uncut phoneme string is used and the result needs no merging.
    if (chunks.size() < 2) return runChain(phonemeString, voice, speed, stop);
    KokoroAneSynthesisResult total;
    for (const std::string& chunk : chunks) {
        KokoroAneSynthesisResult pass = runChain(chunk, voice, speed, stop);
        // Chunks are joined end to end, with no pause or blending added here.
        total.samples.insert(total.samples.end(), pass.samples.begin(), pass.samples.end());
        total.encoderTokens += pass.encoderTokens;
        total.acousticFrames += pass.acousticFrames;
        // The pass variable is not const because the timings' operator[] has no const form.
        for (KokoroAneStage stage : KokoroAneStages::allCases()) total.timings[stage] += pass.timings[stage];
        // The rate is taken over, not converted, so the joined audio is right only if all passes
        // share one rate.
        total.sampleRate = pass.sampleRate;
    }
    return total;
}

std::vector<std::uint8_t> KokoroAneManager::wav(const KokoroAneSynthesisResult& result) const {
    try {
        return AudioWAV::data(result.samples, double(result.sampleRate), variant_ != KokoroAneVariant::japanese);
    } catch (const std::exception& error) {
        // Conversion failures are rethrown as KokoroAneError with the original message, so callers
        // can tell them from synthesis errors, which arise before this call.
        throw KokoroAneError::audioConversionFailed(error.what());
    }
}

std::vector<std::uint8_t> KokoroAneManager::synthesize(std::string_view input, const std::optional<std::string>& voice,
                                                       float speed, std::stop_token stop) {
    return wav(synthesizeDetailed(input, voice, speed, stop));
}

// Skips both text conversion and chunking: the whole string goes through in one pass, so its
// length is the caller's concern. This route works for every variant, including Japanese.
KokoroAneSynthesisResult KokoroAneManager::synthesizeFromPhonemesDetailed(std::string_view phonemeString,
                                                                          const std::optional<std::string>& voice,
                                                                          float speed, std::stop_token stop) {
    return runChain(phonemeString, voice, speed, stop);
}

std::vector<std::uint8_t> KokoroAneManager::synthesizeFromPhonemes(std::string_view phonemeString,
                                                                   const std::optional<std::string>& voice, float speed,
                                                                   std::stop_token stop) {
    return wav(runChain(phonemeString, voice, speed, stop));
}

}  // namespace brookvoice
