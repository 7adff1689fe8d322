/*
 * Loads the four models and the PLDA psi vector that offline diarization needs, and returns them
 * as one filled OfflineDiarizerModels. There are two routes: one goes through the model hub, the
 * other opens what is already in the repository folder without calling the hub. Both take the
 * models root rather than the repository folder, keep the filterbank model on the CPU, read psi
 * last and record the elapsed time. A missing model or psi file ends either route with an
 * exception, so a caller never receives a partly filled set.
 */
#include "Brookvoice/Diarization/OfflineDiarizerModels.h"

#include <chrono>
#include <cstring>

#include <nlohmann/json.hpp>

#include "Brookvoice/Diarization/DiarizationText.h"
#include "Brookvoice/Diarization/OfflineDiarizationError.h"
#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Foundation/SystemInfo.h"
#include "Brookvoice/Hub/ModelCache.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/Hub/ModelNames.h"
#include "Brookvoice/Hub/Repo.h"
#include "platform/fs/AtomicFile.h"

namespace brookvoice {

using platform::ml::MLComputeUnits;

// A function-local static is built on first use and its initialization is thread-safe, so the
// static methods here can share one logger.
const AppLogger& OfflineDiarizerModels::logger() {
    static const AppLogger instance("OfflineDiarizerModels");
    return instance;
}

std::filesystem::path OfflineDiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

// Only computeUnits is taken from the configuration; its other settings have no effect here. The
// progress handler and the stop token go to both hub calls, so the handler must cope with serving
// two loads in a row.
OfflineDiarizerModels OfflineDiarizerModels::load(const std::optional<std::filesystem::path>& from,
                                                  const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                                  ProgressHandler progressHandler, std::stop_token stop) {
    const std::filesystem::path directory = from ? *from : defaultModelsDirectory();
    logger().info("Loading offline diarization models from " + directory.string());
    const auto started = std::chrono::steady_clock::now();
    const MLComputeUnits units = configuration ? configuration->computeUnits : MLComputeUnits::all;
    const Repo repo(Repo::diarizer);
    namespace names = ModelNames::OfflineDiarizer;

    // The hub makes sure the whole "offline" variant is on disk, loads the
    // named models, and on a first failure (not a cancellation, not offline)
    // purges the repository folder and tries once more.
    auto main = ModelHub::loadModels(
        repo, {std::string(names::segmentationFile), std::string(names::embeddingFile), std::string(names::pldaRhoFile)},
        directory, units, std::string("offline"), progressHandler, stop);
    OfflineDiarizerModels models;
    // A key that is present but holds a null model counts as missing, so the fields filled through
    // this helper are never null.
    auto take = [](std::map<std::string, Model>& loaded, std::string_view file, const char* name) {
        auto it = loaded.find(std::string(file));
        if (it == loaded.end() || !it->second) throw OfflineDiarizationError::modelNotLoaded(name);
        return it->second;
    };
    models.segmentationModel = take(main, names::segmentationFile, "Segmentation");
    models.embeddingModel = take(main, names::embeddingFile, "Embedding");
    models.pldaRhoModel = take(main, names::pldaRhoFile, "PldaRho");

    // Compute units apply to a whole hub call, so the filterbank model needs a second call to stay
    // on the CPU whatever the caller configured.
    auto fbank = ModelHub::loadModels(repo, {std::string(names::fbankFile)}, directory, MLComputeUnits::cpuOnly,
                                      std::string("offline"), progressHandler, stop);
    models.fbankModel = take(fbank, names::fbankFile, "FBank");
    // Must follow the hub calls, which put the files on disk; on a fresh install there would be
    // nothing to read earlier.
    models.pldaPsi = loadPLDAPsi(directory);
    // The span starts before the first hub call, so it includes any download and the psi read as
    // well as compilation.
    models.compilationDuration =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    logger().info("Offline diarization models ready (compile: " +
                  diarization_text::format("%.3f", models.compilationDuration) +
                  "s, computeUnits: segmentation/embedding/plda=." + platform::ml::computeUnitsName(units) +
                  ", fbank=.cpuOnly)");
    return models;
}

// Expects the models root, because the repository folder name is appended here. The result is true
// only when no required name of the offline variant is reported missing.
bool OfflineDiarizerModels::onDisk(const std::filesystem::path& directory) {
    const Repo repo(Repo::diarizer);
    return ModelCache::missingModels(directory / repo.folderName(),
                                     ModelNames::getRequiredModelNames(repo, std::string("offline")))
        .empty();
}

// Unlike load, this never purges or retries: the first failure reaches the caller. Of the
// configuration, again only computeUnits is used.
OfflineDiarizerModels OfflineDiarizerModels::loadFromDisk(
    const std::filesystem::path& directory, const std::optional<platform::ml::MLModelConfiguration>& configuration) {
    const auto started = std::chrono::steady_clock::now();
    const std::filesystem::path folder = directory / Repo(Repo::diarizer).folderName();
    namespace names = ModelNames::OfflineDiarizer;
    auto load = [&](std::string_view file, const char* name, MLComputeUnits units) {
        const std::string fileName(file);
        ModelCache::validateCompiledModelLayout(folder / fileName, fileName);
        platform::ml::MLModelConfiguration settings;
        settings.computeUnits = units;
        settings.allowLowPrecisionAccumulationOnGPU = true;
        auto model = platform::ml::MLModel::load(folder / fileName, settings);
        if (!model) throw OfflineDiarizationError::modelNotLoaded(name);
        return model;
    };
    const MLComputeUnits units = configuration ? configuration->computeUnits : MLComputeUnits::all;
    OfflineDiarizerModels models;
    models.segmentationModel = load(names::segmentationFile, "Segmentation", units);
    models.embeddingModel = load(names::embeddingFile, "Embedding", units);
    models.pldaRhoModel = load(names::pldaRhoFile, "PldaRho", units);
    models.fbankModel = load(names::fbankFile, "FBank", MLComputeUnits::cpuOnly);
    models.pldaPsi = loadPLDAPsi(directory);
    models.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    logger().info("Offline diarization models loaded from " + folder.string());
    return models;
}

namespace {
// RFC 4648 Base64, skipping every character outside the alphabet (line
// breaks, blanks, padding). Nothing when the bits left over cannot be whole.
std::optional<std::vector<std::uint8_t>> decodeBase64(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Bits gather in an accumulator and leave as soon as eight are present. For "TWFu" the values
    // are 19, 22, 5 and 46: after two symbols bits is 1238 with count 12, so 1238 >> 4 gives 77
    // and 6 remains; the next symbols give 97 and 110, which spells "Man".
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int count = 0, symbols = 0;
    for (char c : text) {
        const int v = value(c);
        if (v < 0) continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        ++symbols;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
            // Clears the bits already written, so at most six carry over and the accumulator never
            // holds more than twelve.
            bits &= (1u << count) - 1;
        }
    }
    // One symbol beyond a group of four carries six bits, too few for a byte. Text without any
    // symbols passes and yields an empty vector, which the caller has to handle.
    if (symbols % 4 == 1) return std::nullopt;
    return out;
}
}  // namespace

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const std::filesystem::path& directory) {
    // The order sets priority: a file directly in the root wins over one in a subfolder.
    const std::filesystem::path candidates[] = {
        directory / "plda-parameters.json", directory / "speaker-diarization" / "plda-parameters.json",
        directory / "speaker-diarization-coreml" / "plda-parameters.json",
        directory / "speaker-diarization-offline" / "plda-parameters.json"};
    const std::filesystem::path* found = nullptr;
    // Iterates by reference because found keeps the element's address; a copy would leave it
    // dangling. With the error_code overload, a path that cannot be examined counts as absent and
    // the search goes on.
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::exists(candidate, error)) {
            found = &candidate;
            break;
        }
    }
    if (!found) throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + directory.string());
    auto text = platform::readFile(*found);
    if (!text) throw OfflineDiarizationError::processingFailed("Cannot read " + found->string());
    // Malformed JSON leaves as nlohmann's own exception, not as an OfflineDiarizationError.
    const nlohmann::json json = nlohmann::json::parse(*text);
    const char* decodeFailure = "Failed to decode PLDA psi parameters";
    // Each key is checked before it is indexed, since operator[] on a const json object requires
    // the key to exist.
    if (!json.is_object() || !json.contains("tensors") || !json["tensors"].is_object())
        throw OfflineDiarizationError::processingFailed(decodeFailure);
    const auto& tensors = json["tensors"];
    if (!tensors.contains("psi") || !tensors["psi"].is_object()) throw OfflineDiarizationError::processingFailed(decodeFailure);
    const auto& psi = tensors["psi"];
    if (!psi.contains("data_base64") || !psi["data_base64"].is_string())
        throw OfflineDiarizationError::processingFailed(decodeFailure);
    auto bytes = decodeBase64(psi["data_base64"].get<std::string>());
    if (!bytes) throw OfflineDiarizationError::processingFailed(decodeFailure);
    if (bytes->size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");
    std::vector<double> values(bytes->size() / 4);
    // Each value is a little-endian 32-bit float, assembled by shifts so that host byte order does
    // not matter, then widened to double. Bytes 00 00 80 3F become 0x3F800000, which is 1.0. The
    // memcpy reinterprets the bits without breaking aliasing rules.
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint8_t* p = bytes->data() + 4 * i;
        const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        values[i] = f;
    }
    return values;
}

}  // namespace brookvoice
