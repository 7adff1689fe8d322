#include "Brookvoice/Diarization/DiarizationResult.h"

namespace brookvoice {

TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                                         float endTimeSeconds, float qualityScore)
    : id(makeRandomSegmentId()),
      speakerId(std::move(speakerId)),
      embedding(std::move(embedding)),
      startTimeSeconds(startTimeSeconds),
      endTimeSeconds(endTimeSeconds),
      qualityScore(qualityScore) {}

namespace {

using Json = nlohmann::json;

[[noreturn]] void wrongType(const std::string& key) {
    throw Json::type_error::create(302, "value of key '" + key + "' has the wrong type", nullptr);
}

const Json& member(const Json& json, const std::string& key) {
    if (!json.is_object()) throw Json::type_error::create(302, "expected an object", nullptr);
    return json.at(key);  // out_of_range for a missing key
}

double number(const Json& json, const std::string& key) {
    const Json& value = member(json, key);
    if (!value.is_number()) wrongType(key);
    return value.get<double>();
}

std::int64_t integer(const Json& json, const std::string& key) {
    const Json& value = member(json, key);
    if (!value.is_number_integer()) wrongType(key);
    return value.get<std::int64_t>();
}

template <class T>
std::vector<T> numbers(const Json& json, const std::string& key) {
    const Json& value = member(json, key);
    if (!value.is_array()) wrongType(key);
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_number()) wrongType(key);
        out.push_back(element.get<T>());
    }
    return out;
}

}  // namespace

nlohmann::ordered_json ChunkEmbedding::toJson() const {
    nlohmann::ordered_json json;
    json["speakerId"] = speakerId;
    json["chunkIndex"] = chunkIndex;
    json["speakerIndex"] = speakerIndex;
    json["startTimeSeconds"] = startTimeSeconds;
    json["endTimeSeconds"] = endTimeSeconds;
    json["embedding256"] = embedding256;
    json["rho128"] = rho128;
    return json;
}

ChunkEmbedding ChunkEmbedding::fromJson(const nlohmann::json& json) {
    ChunkEmbedding e;
    const Json& id = member(json, "speakerId");
    if (!id.is_string()) wrongType("speakerId");
    e.speakerId = id.get<std::string>();
    e.chunkIndex = integer(json, "chunkIndex");
    e.speakerIndex = integer(json, "speakerIndex");
    e.startTimeSeconds = number(json, "startTimeSeconds");
    e.endTimeSeconds = number(json, "endTimeSeconds");
    e.embedding256 = numbers<float>(json, "embedding256");
    e.rho128 = numbers<double>(json, "rho128");
    return e;
}

PipelineTimings::PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                                 double embeddingExtractionSeconds, double speakerClusteringSeconds,
                                 double postProcessingSeconds)
    : modelCompilationSeconds(modelCompilationSeconds),
      audioLoadingSeconds(audioLoadingSeconds),
      segmentationSeconds(segmentationSeconds),
      embeddingExtractionSeconds(embeddingExtractionSeconds),
      speakerClusteringSeconds(speakerClusteringSeconds),
      postProcessingSeconds(postProcessingSeconds),
      totalInferenceSeconds(segmentationSeconds + embeddingExtractionSeconds + speakerClusteringSeconds),
      totalProcessingSeconds(modelCompilationSeconds + audioLoadingSeconds + segmentationSeconds +
                             embeddingExtractionSeconds + speakerClusteringSeconds + postProcessingSeconds) {}

namespace {
const char* const stageNames[6] = {"Model Compilation",    "Audio Loading",      "Segmentation",
                                   "Embedding Extraction", "Speaker Clustering", "Post Processing"};
}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> out;
    if (!(totalProcessingSeconds > 0)) return out;
    const double stages[6] = {modelCompilationSeconds,    audioLoadingSeconds,      segmentationSeconds,
                              embeddingExtractionSeconds, speakerClusteringSeconds, postProcessingSeconds};
    for (int i = 0; i < 6; ++i) out[stageNames[i]] = stages[i] / totalProcessingSeconds * 100;
    return out;
}

std::string PipelineTimings::bottleneckStage() const {
    const double stages[6] = {modelCompilationSeconds,    audioLoadingSeconds,      segmentationSeconds,
                              embeddingExtractionSeconds, speakerClusteringSeconds, postProcessingSeconds};
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (stages[best] < stages[i]) best = i;
    return stageNames[best];
}

nlohmann::ordered_json PipelineTimings::toJson() const {
    nlohmann::ordered_json json;
    json["modelCompilationSeconds"] = modelCompilationSeconds;
    json["audioLoadingSeconds"] = audioLoadingSeconds;
    json["segmentationSeconds"] = segmentationSeconds;
    json["embeddingExtractionSeconds"] = embeddingExtractionSeconds;
    json["speakerClusteringSeconds"] = speakerClusteringSeconds;
    json["postProcessingSeconds"] = postProcessingSeconds;
    json["totalInferenceSeconds"] = totalInferenceSeconds;
    json["totalProcessingSeconds"] = totalProcessingSeconds;
    return json;
}

PipelineTimings PipelineTimings::fromJson(const nlohmann::json& json) {
    PipelineTimings t(number(json, "modelCompilationSeconds"), number(json, "audioLoadingSeconds"),
                      number(json, "segmentationSeconds"), number(json, "embeddingExtractionSeconds"),
                      number(json, "speakerClusteringSeconds"), number(json, "postProcessingSeconds"));
    t.totalInferenceSeconds = number(json, "totalInferenceSeconds");
    t.totalProcessingSeconds = number(json, "totalProcessingSeconds");
    return t;
}

}  // namespace brookvoice
