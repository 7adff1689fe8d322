#include "Brookvoice/Foundation/StoredDefaults.h"

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/MLModelUtils.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/JsonText.h"

namespace brookvoice {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("StoredDefaults");
    return instance;
}

// Reads json[group][key] into `target` when present and of the right kind.
template <class T>
void take(const nlohmann::json& json, const char* group, const char* key, T& target) {
    if (!json.is_object() || !json.contains(group)) return;
    const auto& object = json[group];
    if (!object.is_object() || !object.contains(key)) return;
    const auto& value = object[key];
    bool ok;
    if constexpr (std::is_same_v<T, bool>)
        ok = value.is_boolean();
    else if constexpr (std::is_integral_v<T>)
        ok = value.is_number_integer();
    else
        ok = value.is_number();
    if (!ok) {
        logger().warning(std::string("Ignoring the stored default ") + group + "." + key + ": wrong type");
        return;
    }
    target = value.get<T>();
}

}  // namespace

std::filesystem::path StoredDefaults::defaultPath() {
    return MLModelConfigurationUtils::userDataDirectory() / "Brookvoice" / "defaults.json";
}

nlohmann::json StoredDefaults::toJson() const {
    return {
        {"mel",
         {{"sampleRate", mel.sampleRate},
          {"nMels", mel.nMels},
          {"nFFT", mel.nFFT},
          {"hopLength", mel.hopLength},
          {"winLength", mel.winLength},
          {"windowPeriodic", mel.windowPeriodic},
          {"preemph", mel.preemph},
          {"padTo", mel.padTo},
          {"logFloor", mel.logFloor},
          {"logFloorMode", mel.logFloorMode == AudioMelSpectrogram::LogFloorMode::additive ? "additive" : "clamped"}}},
        {"audioTarget",
         {{"sampleRate", audioTarget.sampleRate},
          {"channels", audioTarget.channels},
          {"interleaved", audioTarget.interleaved},
          {"debug", audioTarget.debug}}},
        {"diarizer",
         {{"minEmbeddingUpdateDuration", diarizer.minEmbeddingUpdateDuration},
          {"minSilenceGap", diarizer.minSilenceGap},
          {"numClusters", diarizer.numClusters},
          {"chunkDuration", diarizer.chunkDuration}}},
        {"ctcKeywordSpotter", {{"chunkOverlapSamples", ctcKeywordSpotterChunkOverlapSamples}}},
    };
}

StoredDefaults StoredDefaults::fromJson(const nlohmann::json& json) {
    StoredDefaults d;
    take(json, "mel", "sampleRate", d.mel.sampleRate);
    take(json, "mel", "nMels", d.mel.nMels);
    take(json, "mel", "nFFT", d.mel.nFFT);
    take(json, "mel", "hopLength", d.mel.hopLength);
    take(json, "mel", "winLength", d.mel.winLength);
    take(json, "mel", "windowPeriodic", d.mel.windowPeriodic);
    take(json, "mel", "preemph", d.mel.preemph);
    take(json, "mel", "padTo", d.mel.padTo);
    take(json, "mel", "logFloor", d.mel.logFloor);
    if (json.is_object() && json.contains("mel") && json["mel"].is_object() && json["mel"].contains("logFloorMode")) {
        const auto& mode = json["mel"]["logFloorMode"];
        if (mode == "additive")
            d.mel.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
        else if (mode == "clamped")
            d.mel.logFloorMode = AudioMelSpectrogram::LogFloorMode::clamped;
        else
            logger().warning("Ignoring the stored default mel.logFloorMode: unknown mode");
    }
    take(json, "audioTarget", "sampleRate", d.audioTarget.sampleRate);
    take(json, "audioTarget", "channels", d.audioTarget.channels);
    take(json, "audioTarget", "interleaved", d.audioTarget.interleaved);
    take(json, "audioTarget", "debug", d.audioTarget.debug);
    take(json, "diarizer", "minEmbeddingUpdateDuration", d.diarizer.minEmbeddingUpdateDuration);
    take(json, "diarizer", "minSilenceGap", d.diarizer.minSilenceGap);
    take(json, "diarizer", "numClusters", d.diarizer.numClusters);
    take(json, "diarizer", "chunkDuration", d.diarizer.chunkDuration);
    take(json, "ctcKeywordSpotter", "chunkOverlapSamples", d.ctcKeywordSpotterChunkOverlapSamples);
    return d;
}

StoredDefaults StoredDefaults::load(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return StoredDefaults{};
    auto json = platform::readJsonFile(path);
    if (!json || !json->is_object()) {
        logger().warning("Ignoring unreadable stored defaults at " + path.string());
        return StoredDefaults{};
    }
    return fromJson(*json);
}

void StoredDefaults::save(const std::filesystem::path& path) const {
    platform::writeFileAtomically(path, platform::jsonText(toJson()));
}

std::unique_ptr<AudioMelSpectrogram> StoredDefaults::makeMelSpectrogram() const {
    return std::make_unique<AudioMelSpectrogram>(mel.sampleRate, mel.nMels, mel.nFFT, mel.hopLength, mel.winLength,
                                                 mel.preemph, mel.padTo, mel.logFloor, mel.logFloorMode,
                                                 mel.windowPeriodic);
}

}  // namespace brookvoice
