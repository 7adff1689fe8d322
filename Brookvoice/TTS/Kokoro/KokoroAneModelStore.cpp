/*
 * Loads the engine's models, vocabulary and voice packs from a local folder and keeps them in
 * memory behind one mutex. loadIfNeeded() has to run first: it sets repoDirectory_, and without
 * that voice packs and the Mandarin pipeline cannot be fetched and throw modelNotLoaded. Voice
 * packs and the pipeline are then built on first request and cached. Results leave as shared
 * pointers or copies, so a caller can go on using them after cleanup() has emptied the store. The
 * pinyin tables are required, while the segmentation tables and the polyphone model may be absent,
 * which is only logged.
 */
#include "Brookvoice/TTS/Kokoro/KokoroAneModelStore.h"

#include <chrono>
#include <cstdio>

#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinBertTokenizer.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinG2P.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinG2pwModel.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinJiebaHmm.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinJiebaHmmTables.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinPinyinDict.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinPolyphoneCatalog.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneResourceDownloader.h"
#include "Brookvoice/TTS/KokoroAneError.h"
#include "Brookvoice/TTS/TtsFiles.h"
#include "platform/fs/Existence.h"
#include "platform/ml/MLModel.h"

namespace fs = std::filesystem;

namespace brookvoice {

namespace {

std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

KokoroAneModelStore::KokoroAneModelStore(std::optional<fs::path> directory, KokoroAneComputeUnits computeUnits,
                                         KokoroAneVariant variant)
    : directory_(std::move(directory)), computeUnits_(computeUnits), variant_(variant) {}

KokoroAneModelStore::~KokoroAneModelStore() = default;

// The lock is held through download and loading, so a second caller waits and then returns at the
// first check instead of loading again.
void KokoroAneModelStore::loadIfNeeded() {
    std::lock_guard lock(mutex_);
    if (!models_.empty()) return;
    const fs::path repo = KokoroAneResourceDownloader::ensureModels(variant_, directory_);
    logger_.info("Loading 7 KokoroAne CoreML models from " + repo.string() + "...");
    const auto start = std::chrono::steady_clock::now();
    // Stages gather in a local map and reach models_ only after the vocabulary has loaded too. A
    // throw on the way leaves the members as they were, so models_ is either empty or complete,
    // which the early return above relies on, and the next call starts over.
    std::map<KokoroAneStage, std::shared_ptr<platform::ml::MLModel>> loaded;
    for (KokoroAneStage stage : KokoroAneStages::allCases()) {
        const std::string bundle(KokoroAneStages::bundleName(stage));
        const fs::path folder = repo / bundle;
        // ensureModels() does not look again after a download, so a bundle that is still absent is
        // caught here and named in the error.
        if (!platform::entryExists(folder)) throw KokoroAneError::modelNotLoaded(bundle);
        platform::ml::MLModelConfiguration configuration;
        configuration.computeUnits = computeUnits_.forStage(stage);
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        const auto stageStart = std::chrono::steady_clock::now();
        loaded[stage] = platform::ml::MLModel::load(folder, configuration);
        logger_.info("  loaded " + bundle + " in " + formatted("%.0f", millisecondsSince(stageStart)) + " ms");
    }
    logger_.info("All 7 KokoroAne models loaded in " + formatted("%.2f", millisecondsSince(start) / 1000.0) + "s");
    KokoroAneVocab vocab = KokoroAneVocab::load(repo / "vocab.json");
    logger_.info("Loaded vocab (" + std::to_string(vocab.map.size()) + " entries)");
    models_ = std::move(loaded);
    vocab_ = std::move(vocab);
    repoDirectory_ = repo;
    // Needs repoDirectory_, so it comes after the assignments. If the voice cannot be fetched the
    // exception reaches the caller, but the models stay loaded and a later voicePack() call tries
    // the voice again.
    voicePackLocked(KokoroAneVariants::defaultVoice(variant_));
}

bool KokoroAneModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    return models_.size() == KokoroAneStages::allCases().size() && vocab_.has_value();
}

std::shared_ptr<platform::ml::MLModel> KokoroAneModelStore::model(KokoroAneStage stage) const {
    std::lock_guard lock(mutex_);
    auto it = models_.find(stage);
    if (it == models_.end()) throw KokoroAneError::modelNotLoaded(std::string(KokoroAneStages::bundleName(stage)));
    return it->second;
}

KokoroAneVocab KokoroAneModelStore::vocabulary() const {
    std::lock_guard lock(mutex_);
    if (!vocab_) throw KokoroAneError::modelNotLoaded("vocab.json");
    return *vocab_;
}

std::shared_ptr<const KokoroAneVoicePack> KokoroAneModelStore::voicePack(const std::string& voice) {
    std::lock_guard lock(mutex_);
    return voicePackLocked(voice);
}

std::shared_ptr<const KokoroAneVoicePack> KokoroAneModelStore::voicePackLocked(const std::string& voice) {
    // The key is the name as given, while the downloader filters the file name. So "af_heart" and
    // "af_heart!" read the same file but hold two cache entries.
    if (auto it = voicePacks_.find(voice); it != voicePacks_.end()) return it->second;
    if (!repoDirectory_) throw KokoroAneError::modelNotLoaded("voice pack (repo not initialized)");
    const fs::path file = KokoroAneResourceDownloader::ensureVoicePack(voice, *repoDirectory_, variant_);
    auto pack = std::make_shared<const KokoroAneVoicePack>(KokoroAneVoicePack::load(file));
    // Stored only after a successful load, so a failed voice leaves no entry and the next request
    // tries again.
    voicePacks_[voice] = pack;
    logger_.info("Loaded voice pack '" + voice + "'");
    return pack;
}

// Keeps the directory, the compute units and the Mandarin lexicon, so a later loadIfNeeded() works
// from the same settings and the next pipeline gets the user's lexicon again.
void KokoroAneModelStore::cleanup() {
    std::lock_guard lock(mutex_);
    models_.clear();
    voicePacks_.clear();
    vocab_.reset();
    repoDirectory_.reset();
    mandarinG2P_.reset();
}

std::shared_ptr<const MandarinG2P> KokoroAneModelStore::mandarinG2PPipeline() {
    std::lock_guard lock(mutex_);
    if (mandarinG2P_) return mandarinG2P_;
    if (variant_ != KokoroAneVariant::mandarin)
        throw KokoroAneError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
    if (!repoDirectory_) throw KokoroAneError::modelNotLoaded("Mandarin G2P (repo not initialized)");
    const fs::path repo = *repoDirectory_;
    const fs::path assets = KokoroAneResourceDownloader::ensureMandarinG2P(repo);
    MandarinPinyinDict dict = MandarinPinyinDict::load(assets / KokoroAneConstants::g2pPinyinSingleFile,
                                                       assets / KokoroAneConstants::g2pPinyinPhrasesFile);
    std::optional<MandarinJiebaHmm> jieba;
    if (const auto folder = KokoroAneResourceDownloader::ensureMandarinJiebaHmm(repo)) {
        // jieba is filled only once all three tables have been read and parsed, so an error leaves
        // it empty and the pipeline is built without it.
        try {
            const std::string start = tts_files::readWholeFile(*folder / KokoroAneConstants::jiebaHmmStartFile);
            const std::string trans = tts_files::readWholeFile(*folder / KokoroAneConstants::jiebaHmmTransFile);
            const std::string emit = tts_files::readWholeFile(*folder / KokoroAneConstants::jiebaHmmEmitFile);
            MandarinJiebaHmmTables tables(start, trans, emit);
            const std::size_t emitCount = tables.emit().size();
            jieba.emplace(std::move(tables));
            logger_.info("Loaded jieba HMM tables (emit chars=" + std::to_string(emitCount) + ")");
        } catch (const std::exception& error) {
            logger_.warning(std::string("Jieba HMM tables failed to parse (") + error.what() +
                            "); HMM segmentation disabled.");
        }
    }
    std::shared_ptr<MandarinG2pwModel> g2pw = loadG2pwIfAvailable(repo);
    const std::size_t phrases = dict.phrases().size();
    const std::size_t singles = dict.singles().size();
    const bool hasJieba = jieba.has_value();
    const bool hasG2pw = g2pw != nullptr;
    auto pipeline = std::make_shared<MandarinG2P>(std::move(dict), std::move(jieba), std::move(g2pw));
    // Set while the pipeline is still private to this call; once stored it is handed out as const
    // and may be in use elsewhere.
    pipeline->setCustomLexicon(mandarinCustomLexicon_);
    mandarinG2P_ = pipeline;
    logger_.info("Loaded Mandarin G2P (phrases=" + std::to_string(phrases) + ", singles=" + std::to_string(singles) +
                 ", jieba=" + (hasJieba ? "true" : "false") + ", g2pw=" + (hasG2pw ? "on" : "off") + ")");
    return mandarinG2P_;
}

// Turns an absent folder and any std::exception from loading into null, so the pipeline is still
// built, without this model.
std::shared_ptr<MandarinG2pwModel> KokoroAneModelStore::loadG2pwIfAvailable(const fs::path& repoDirectory) {
    const auto folder = KokoroAneResourceDownloader::ensureMandarinG2pw(repoDirectory);
    if (!folder) return nullptr;
    try {
        MandarinBertTokenizer tokenizer = MandarinBertTokenizer::load(*folder / KokoroAneConstants::g2pwVocabFile);
        MandarinPolyphoneCatalog catalog(
            tts_files::readWholeFile(*folder / KokoroAneConstants::g2pwPolyphonicCharsFile));
        platform::ml::MLModelConfiguration configuration;
        // Fixed for this model; computeUnits_ is consulted only for the seven stages.
        configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
        auto model = platform::ml::MLModel::load(*folder / KokoroAneConstants::g2pwModelBundle, configuration);
        return std::make_shared<MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog), 512);
    } catch (const std::exception& error) {
        logger_.info(std::string("g2pW load failed (") + error.what() + ") \u2014 Mandarin G2P will run dict-only");
        return nullptr;
    }
}

void KokoroAneModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    std::lock_guard lock(mutex_);
    // Kept even when no pipeline exists yet, because mandarinG2PPipeline() applies it when it
    // builds one.
    mandarinCustomLexicon_ = std::move(lexicon);
    if (mandarinG2P_) {
        // A pipeline handed out earlier may be in use: replace it by a copy.
        auto updated = std::make_shared<MandarinG2P>(*mandarinG2P_);
        // The copy gets the lexicon before it replaces the stored pointer. Callers holding the old
        // pipeline keep the old lexicon until they ask for the pipeline again.
        updated->setCustomLexicon(mandarinCustomLexicon_);
        mandarinG2P_ = std::move(updated);
    }
}

}  // namespace brookvoice
