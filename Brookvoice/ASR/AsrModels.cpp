/*
 * Finds, fetches and loads the model bundle and vocabulary for one of four recogniser versions,
 * and returns them together as an AsrModels. The version picks the repository, file names,
 * vocabulary file and front-end layout, so the small lookup functions feed both the download and
 * the load path. A folder argument counts for its parent directory when files are looked up: the
 * bundle is expected beside it under the version's own cache folder name. Downloading goes first
 * and ends with the vocabulary, which loading then reads from disk as its last step. Nothing
 * mutable is shared between calls apart from the files themselves.
 */
#include "Brookvoice/ASR/AsrModels.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/Hub/ModelNames.h"
#include "Brookvoice/Hub/ModelRegistry.h"
#include "platform/env/Environment.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/Existence.h"

namespace brookvoice {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

namespace {

// A function-local static is built on first use, and the language makes that initialisation
// thread-safe, so logging works even when called during another object's static initialisation.
const AppLogger& logger() {
    static const AppLogger value("AsrModels");
    return value;
}

// Precision matters for v3 alone, which has encoder files per precision. The other versions pass
// no variant to the hub, and a precision given for them has no effect.
std::optional<std::string> variantFor(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    if (version == AsrModelVersion::v3) return std::string(rawValue(precision));
    return std::nullopt;
}

// A decimal id with an optional sign and nothing else, within 64 bits.
std::optional<std::int64_t> parseId(const std::string& key) {
    // An empty key must be refused first, because the sign test below reads `key[0]`.
    if (key.empty()) return std::nullopt;
    std::size_t start = (key[0] == '+' || key[0] == '-') ? 1 : 0;
    // A lone "+" or "-" has a sign but no digits and is refused.
    if (start == key.size()) return std::nullopt;
    // Checking the characters up front also rejects a second sign: for "+-5" the scan starts at
    // index 1 and stops on '-'. The cast to unsigned char is needed because `isdigit` is undefined
    // for negative values, which bytes of UTF-8 text can have as plain char.
    for (std::size_t i = start; i < key.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(key[i]))) return std::nullopt;
    std::int64_t value = 0;
    // `from_chars` accepts a leading minus but not a plus, so a plus is stepped over here while a
    // minus is left in place. "+12" is read from '1' and gives 12; "-12" is read whole and gives
    // -12.
    const char* begin = key.data() + (key[0] == '+' ? 1 : 0);
    const auto [ptr, ec] = std::from_chars(begin, key.data() + key.size(), value);
    // Digits that do not fit in 64 bits set `ec`, so an oversized id is refused instead of
    // wrapping around.
    if (ec != std::errc() || ptr != key.data() + key.size()) return std::nullopt;
    return value;
}

// Pairs a file with its compute units, because the models of one bundle do not all run on the same
// hardware.
struct ModelSpec {
    std::string fileName;
    MLComputeUnits computeUnits;
};

// Asks the hub for a single file so that each model can have its own compute units. Returns null
// when the hub's answer lacks the file or holds an empty entry, which lets the caller choose the
// error message; exceptions from the hub pass straight through.
AsrModels::Model loadOne(AsrModelVersion version, const std::string& fileName, const fs::path& directory,
                         MLComputeUnits units, ParakeetEncoderPrecision precision, const ProgressHandler& progress,
                         std::stop_token stop) {
    auto models = ModelHub::loadModels(repo(version), {fileName}, directory, units, variantFor(version, precision),
                                       progress, stop);
    auto it = models.find(fileName);
    if (it == models.end() || !it->second) return nullptr;
    return InferenceModel::fromModel(it->second);
}

}  // namespace

std::string_view caseName(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v2: return "v2";
        case AsrModelVersion::v3: return "v3";
        case AsrModelVersion::tdtCtc110m: return "tdtCtc110m";
        case AsrModelVersion::tdtJa: return "tdtJa";
    }
    // Reached only by a value outside the four enumerators, such as one made by a cast; `repo` and
    // `blankId` also fall back to v3 in that case, so the three answers agree.
    return "v3";
}

Repo repo(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v2: return Repo::parakeetV2;
        case AsrModelVersion::v3: return Repo::parakeetV3;
        case AsrModelVersion::tdtCtc110m: return Repo::parakeetTdtCtc110m;
        case AsrModelVersion::tdtJa: return Repo::parakeetJa;
    }
    return Repo::parakeetV3;
}

std::int64_t blankId(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v2: return 1024;
        case AsrModelVersion::v3: return 8192;
        case AsrModelVersion::tdtCtc110m: return 1024;
        case AsrModelVersion::tdtJa: return 3072;
    }
    return 8192;
}

std::int64_t decoderLayers(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 1 : 2; }
std::int64_t encoderHiddenSize(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 512 : 1024; }
// Must stay in step with `encoderFile`: `download` and `load` dereference its optional without a
// check whenever this returns false, so a version without an encoder file has to return true here.
bool hasFusedEncoder(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m; }

std::string AsrModels::preprocessorFile(AsrModelVersion) { return std::string(ModelNames::ASR::preprocessorFile); }

std::optional<std::string> AsrModels::encoderFile(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    switch (version) {
        case AsrModelVersion::tdtCtc110m: return std::nullopt;
        case AsrModelVersion::v3: return std::string(brookvoice::encoderFileName(precision));
        default: return std::string(ModelNames::ASR::encoderFile);
    }
}

std::string AsrModels::decoderFile(AsrModelVersion version) {
    return std::string(version == AsrModelVersion::tdtJa ? ModelNames::TDTJa::decoderFile : ModelNames::ASR::decoderFile);
}

// v2 and tdtCtc110m share the default joint and decoder file names. They are told apart by the
// repository and cache folder, not by the file name, so a file name alone does not identify a
// version.
std::string AsrModels::jointFile(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v3: return std::string(ModelNames::ASR::jointV3File);
        case AsrModelVersion::tdtJa: return std::string(ModelNames::TDTJa::jointFile);
        default: return std::string(ModelNames::ASR::jointFile);
    }
}

std::string AsrModels::vocabularyFile(AsrModelVersion version) {
    return std::string(version == AsrModelVersion::tdtJa ? ModelNames::TDTJa::vocabularyFile
                                                         : ModelNames::ASR::vocabularyFile);
}

std::string AsrModels::cacheFolderName(AsrModelVersion version) { return repo(version).folderName(); }

const std::set<std::string>& AsrModels::requiredModelNames() { return ModelNames::ASR::requiredModels(); }

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return MLModelConfigurationUtils::defaultModelsDirectory(cacheFolderName(version));
}

MLModelConfiguration AsrModels::defaultConfiguration() {
    MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    return configuration;
}

MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
    MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    // With CI set in the environment the models are kept on the CPU; otherwise the Neural Engine
    // may be used as well.
    configuration.computeUnits =
        platform::Environment::get("CI") ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = enableFP16;
    return configuration;
}

// Tests for presence only: a truncated or damaged model still counts as existing, and
// `isModelValid` is the check that opens the files. The vocabulary is tested separately at the
// end, so a bundle with its models but no vocabulary is reported as absent and `download` will go
// on to complete it.
bool AsrModels::modelsExist(const fs::path& folder, AsrModelVersion version, ParakeetEncoderPrecision precision) {
    // The last component of `folder` is replaced: "/m/custom" leads to "/m/" plus the version's
    // cache folder name. A path ending in a separator would behave differently, since the parent
    // of "/m/custom/" is "/m/custom".
    const fs::path bundle = folder.parent_path() / cacheFolderName(version);
    std::set<std::string> required;
    switch (version) {
        case AsrModelVersion::v2: required = ModelNames::ASR::requiredModels(); break;
        case AsrModelVersion::v3: required = ModelNames::ASR::requiredModelsV3(precision); break;
        case AsrModelVersion::tdtCtc110m: required = ModelNames::ASR::requiredModelsFused(); break;
        case AsrModelVersion::tdtJa: required = ModelNames::TDTJa::requiredModels(); break;
    }
    for (const auto& name : required)
        if (!platform::pathExists(bundle / name)) return false;
    return platform::pathExists(bundle / vocabularyFile(version));
}

// Infers the version from the path text and assumes int8 precision. Callers that know the version
// or use another precision should take the three-argument overload, since the answer here depends
// on how the directories are named.
bool AsrModels::modelsExist(const fs::path& folder) {
    std::string path = folder.string();
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
    auto stripped = [](Repo r) {
        std::string name = r.name();
        // The 7 erased characters are exactly "-coreml", so a folder name with or without that
        // suffix matches the marker.
        if (auto at = name.find("-coreml"); at != std::string::npos) name.erase(at, 7);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        return name;
    };
    // Markers are tried in this order and the first hit decides. The search covers the whole
    // lower-cased path, so a parent directory can match too: "/Cache/Parakeet-TDT-CTC-110m"
    // becomes "/cache/parakeet-tdt-ctc-110m" and selects tdtCtc110m on the first entry.
    const std::pair<AsrModelVersion, std::string> markers[] = {
        {AsrModelVersion::tdtCtc110m, "parakeet-tdt-ctc-110m"},
        {AsrModelVersion::v2, stripped(Repo::parakeetV2)},
        {AsrModelVersion::v3, stripped(Repo::parakeetV3)},
        {AsrModelVersion::tdtJa, "parakeet-ja"}};
    for (const auto& [version, marker] : markers)
        if (path.find(marker) != std::string::npos)
            return modelsExist(folder, version, ParakeetEncoderPrecision::int8);
    // A path with no known marker is checked as a v3 bundle.
    return modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
}

// Opens each model of the default cache folder in turn and drops it again, stopping at the first
// failure. Load errors are logged and become false instead of reaching the caller. The vocabulary
// is checked for existence but not parsed.
bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    const fs::path folder = defaultCacheDirectory(version);
    if (!modelsExist(folder, version, precision)) {
        logger().info("Model validation failed: model files not found");
        return false;
    }
    const fs::path bundle = folder.parent_path() / cacheFolderName(version);
    MLModelConfiguration configuration;
    // CPU-only loading keeps the check independent of whether a GPU or the Neural Engine is
    // available.
    configuration.computeUnits = MLComputeUnits::cpuOnly;
    std::vector<std::pair<std::string, std::string>> entries = {{"Preprocessor", preprocessorFile(version)}};
    // The fused version has no encoder file, so it is checked with three entries instead of four.
    if (auto encoder = encoderFile(version, precision)) entries.push_back({"Encoder", *encoder});
    entries.push_back({"Decoder", decoderFile(version)});
    entries.push_back({"Joint", jointFile(version)});
    for (const auto& [label, file] : entries) {
        try {
            auto model = platform::ml::MLModel::load(bundle / file, configuration);
        } catch (const std::exception& error) {
            logger().error("Model validation failed: " + label + " - " + error.what());
            return false;
        }
    }
    return true;
}

namespace {

// Fills the gap when the model download did not bring the vocabulary along. Does nothing if the
// file is already there, so it can be called after each download.
void ensureVocabularyDownloaded(AsrModelVersion version, const fs::path& targetDir, std::stop_token stop) {
    const std::string name = AsrModels::vocabularyFile(version);
    const fs::path file = targetDir.parent_path() / AsrModels::cacheFolderName(version) / name;
    if (platform::pathExists(file)) return;
    logger().info("Vocabulary " + name + " missing after model download; fetching directly");
    const std::string url = ModelRegistry::resolveModel(repo(version).remotePath(), name);
    const std::string data = ModelHub::fetchFile(url, name, 4, 1.0, stop);
    // Comes after the fetch, so a fetch that throws leaves no new directory behind.
    fs::create_directories(file.parent_path());
    // Existence is the only test made at the top of this function and in `modelsExist`, so a
    // half-written file would pass for a complete one on the next run. The atomic write prevents
    // that.
    platform::writeFileAtomically(file, data);
    logger().info("Downloaded vocabulary " + name + " (" + std::to_string(data.size() / 1024) + " KB)");
}

}  // namespace

fs::path AsrModels::download(const std::optional<fs::path>& to, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision precision, ProgressHandler progressHandler, std::stop_token stop) {
    const fs::path target = to.value_or(defaultCacheDirectory(version));
    logger().info("Downloading ASR models to: " + target.string());
    if (force) {
        std::error_code ec;
        // `symlink_status` does not follow links, so a dangling link at the target is also found
        // and removed. Its error goes into `ec`, which makes a missing target a plain "no" instead
        // of an exception.
        if (fs::exists(fs::symlink_status(target, ec))) fs::remove_all(target);  // throws the file system's error
    } else if (modelsExist(target, version, precision)) {
        logger().info("ASR models already present at: " + target.string());
        return target;
    }

    std::vector<ModelSpec> specs;
    if (hasFusedEncoder(version)) {
        specs = {{preprocessorFile(version), MLComputeUnits::cpuAndNeuralEngine},
                 {decoderFile(version), MLComputeUnits::cpuAndNeuralEngine},
                 {jointFile(version), MLComputeUnits::cpuAndNeuralEngine}};
    } else {
        // In the split layout the preprocessor is pinned to the CPU, and `load` makes the same
        // choice.
        specs = {{preprocessorFile(version), MLComputeUnits::cpuOnly},
                 {*encoderFile(version, precision), MLComputeUnits::cpuAndNeuralEngine},
                 {decoderFile(version), MLComputeUnits::cpuAndNeuralEngine},
                 {jointFile(version), MLComputeUnits::cpuAndNeuralEngine}};
    }
    // The returned models are discarded, and `load` asks the hub for them again. The hub gets the
    // parent directory because the bundle has its own folder beneath it. An exception here ends
    // the download before the vocabulary step, leaving files already fetched in place.
    for (const auto& spec : specs)
        ModelHub::loadModels(repo(version), {spec.fileName}, target.parent_path(), spec.computeUnits,
                             variantFor(version, precision), progressHandler, stop);
    ensureVocabularyDownloaded(version, target, stop);
    logger().info("Successfully downloaded ASR models");
    return target;
}

// Loads the front end, decoder and joint, then the optional CTC head, then the vocabulary. A
// missing required part throws, so a returned bundle has its preprocessor, decoder, joint and, for
// split versions, encoder set. Of the given configuration only the compute units reach the loading
// calls; the whole of it is stored in the result.
AsrModels AsrModels::load(const fs::path& from, const std::optional<MLModelConfiguration>& givenConfiguration,
                          AsrModelVersion version, ParakeetEncoderPrecision precision,
                          std::optional<MLComputeUnits> encoderComputeUnits, ProgressHandler progressHandler,
                          std::stop_token stop) {
    logger().info("Loading ASR models from: " + from.string());
    const MLModelConfiguration configuration = givenConfiguration.value_or(defaultConfiguration());
    const fs::path directory = from.parent_path();

    std::vector<ModelSpec> frontEnd;
    if (hasFusedEncoder(version)) {
        // The fused preprocessor does the encoder's work as well, so it runs on the configured
        // units instead of being pinned to the CPU, and `encoderComputeUnits` is not used.
        frontEnd = {{preprocessorFile(version), configuration.computeUnits}};
    } else {
        frontEnd = {{preprocessorFile(version), MLComputeUnits::cpuOnly},
                    {*encoderFile(version, precision), encoderComputeUnits.value_or(configuration.computeUnits)}};
    }
    AsrModels models;
    models.version = version;
    models.configuration = configuration;
    for (const auto& spec : frontEnd) {
        auto model = loadOne(version, spec.fileName, directory, spec.computeUnits, precision, progressHandler, stop);
        // A missing model is skipped here and reported after the loop, where each one has its own
        // message.
        if (!model) continue;
        logger().info("Loaded " + spec.fileName + " with compute units: " + platform::ml::computeUnitsName(spec.computeUnits));
        if (spec.fileName == preprocessorFile(version))
            models.preprocessor = model;
        else
            models.encoder = model;
    }
    if (!models.preprocessor) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    // A null encoder is normal for the fused version, so code that uses the bundle must consult
    // `hasFusedEncoder` before relying on it.
    if (!hasFusedEncoder(version) && !models.encoder)
        throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");

    models.decoder = loadOne(version, decoderFile(version), directory, configuration.computeUnits, precision,
                             progressHandler, stop);
    if (!models.decoder) throw AsrModelsError::loadingFailed("Failed to load decoder model");
    const std::string joint = jointFile(version);
    models.joint = loadOne(version, joint, directory, configuration.computeUnits, precision, progressHandler, stop);
    if (!models.joint)
        throw AsrModelsError::loadingFailed(
            "Failed to load joint model " + joint +
            (version == AsrModelVersion::v3
                 ? " (required for v3; delete the models directory to force a fresh download)"
                 : ""));
    logger().info("Loaded " + joint);

    // The CTC head is optional: failures on either route are logged and `ctcHead` stays null, so
    // users of the bundle must test it. A local copy is tried first, and one that exists but fails
    // to load still falls through to the hub.
    if (version == AsrModelVersion::tdtCtc110m) {
        const fs::path local = directory / "parakeet-tdt-ctc-110m" / std::string(ModelNames::ASR::ctcHeadFile);
        if (platform::pathExists(local)) {
            try {
                MLModelConfiguration headConfiguration;
                headConfiguration.computeUnits = configuration.computeUnits;
                models.ctcHead = InferenceModel::load(local, headConfiguration);
                logger().info("[Beta] Loaded CTC head model from local directory");
            } catch (const std::exception&) {
                logger().warning("CTC head model found but failed to load: " + local.string());
            }
        }
        if (!models.ctcHead) {
            try {
                auto found = ModelHub::loadModels(Repo::parakeetCtc110m, {std::string(ModelNames::ASR::ctcHeadFile)},
                                                  directory, configuration.computeUnits, std::nullopt, progressHandler,
                                                  stop);
                if (auto it = found.find(std::string(ModelNames::ASR::ctcHeadFile)); it != found.end() && it->second) {
                    models.ctcHead = InferenceModel::fromModel(it->second);
                    logger().info("[Beta] Loaded CTC head model from HF repo");
                }
            } catch (const std::exception& error) {
                logger().warning(std::string("CTC head model not available: ") + error.what());
            }
        }
    }

    // Reads from disk only. Unlike `download`, this path does not fetch a missing vocabulary, so
    // `loadVocabulary` throws and the models loaded above are released.
    models.vocabulary = loadVocabulary(from, version);
    logger().info("Successfully loaded all ASR models with optimized compute units");
    return models;
}

AsrModels AsrModels::loadFromCache(const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                   std::optional<MLComputeUnits> encoderComputeUnits, ProgressHandler progressHandler,
                                   std::stop_token stop) {
    // Precision is fixed at int8; a bundle of another precision has to be loaded through `load`
    // directly.
    return load(defaultCacheDirectory(version), configuration, version, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, std::move(progressHandler), stop);
}

AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& from,
                                          const std::optional<MLModelConfiguration>& configuration,
                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                          ProgressHandler progressHandler, std::stop_token stop) {
    // Both the fallback folder and the version passed below are v3, so a given `from` must sit
    // beside a v3 bundle.
    const fs::path folder =
        from.value_or(MLModelConfigurationUtils::defaultModelsDirectory(Repo(Repo::parakeetV3).folderName()));
    return load(folder, configuration, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, encoderComputeUnits,
                std::move(progressHandler), stop);
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& to,
                                     const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                     ParakeetEncoderPrecision precision,
                                     std::optional<MLComputeUnits> encoderComputeUnits,
                                     ProgressHandler progressHandler, std::stop_token stop) {
    // Both calls must get the same version and precision, or `load` would look for files that
    // `download` did not ensure. The progress handler is copied for this call because the next one
    // still needs it.
    const fs::path folder = download(to, false, version, precision, progressHandler, stop);
    return load(folder, configuration, version, precision, encoderComputeUnits, std::move(progressHandler), stop);
}

// Has three outcomes: a vocabulary, nothing when the JSON is an array or object holding a
// non-string value, and an exception for text that is not JSON or has another top-level type.
// `loadVocabulary` gives the last two different error messages.
std::optional<Vocabulary> parseVocabularyDocument(const std::string& text) {
    const auto document = nlohmann::json::parse(text);
    Vocabulary vocabulary;
    if (document.is_array()) {
        for (std::size_t i = 0; i < document.size(); ++i) {
            if (!document[i].is_string()) return std::nullopt;
            // The position is the id: ["a","b"] gives 0 for "a" and 1 for "b". An empty array
            // gives an empty vocabulary, not a refusal.
            vocabulary.emplace(static_cast<std::int64_t>(i), document[i].get<std::string>());
        }
        return vocabulary;
    }
    if (document.is_object()) {
        // Values are checked under all keys before ids are read, so {"0":"a","x":1} is refused as
        // a whole, while {"0":"a","x":"b"} yields one entry because "x" is not an id and is
        // skipped.
        for (const auto& [key, value] : document.items())
            if (!value.is_string()) return std::nullopt;
        for (const auto& [key, value] : document.items())
            if (auto id = parseId(key)) vocabulary.emplace(*id, value.get<std::string>());
        return vocabulary;
    }
    // A bare number, string, Boolean or null is not a vocabulary document at
    // all: it is refused like text that does not parse.
    throw std::runtime_error("The vocabulary is not a JSON array or object.");
}

Vocabulary AsrModels::loadVocabulary(const fs::path& from, AsrModelVersion version) {
    const std::string name = vocabularyFile(version);
    const fs::path file = from.parent_path() / cacheFolderName(version) / name;
    if (!platform::pathExists(file)) {
        logger().warning("Vocabulary file not found at " + file.string() +
                         ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(name, file);
    }
    std::optional<Vocabulary> vocabulary;
    try {
        // Binary mode keeps the bytes as they are, without newline translation on platforms that
        // do it.
        std::ifstream stream(file, std::ios::binary);
        if (!stream) throw std::runtime_error("The file could not be opened.");
        std::stringstream buffer;
        buffer << stream.rdbuf();
        // An empty file gives an empty string, which the JSON parser rejects with an exception, so
        // it ends as "Vocabulary parsing failed".
        vocabulary = parseVocabularyDocument(buffer.str());
    } catch (const std::exception& error) {
        logger().error("Failed to load or parse vocabulary file at " + file.string() + ": " + error.what());
        throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
    }
    // Kept outside the try block so that this error is not caught there and replaced by the
    // parsing message.
    if (!vocabulary) throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
    logger().info("Loaded vocabulary with " + std::to_string(vocabulary->size()) + " tokens from " + file.string());
    return *vocabulary;
}

}  // namespace brookvoice
