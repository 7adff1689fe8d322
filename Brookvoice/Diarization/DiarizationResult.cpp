/*
 * Builds the diarizer's result records, converts them to and from JSON and summarises stage
 * timings. The timing constructor derives both totals from the stages, and `fromJson` then
 * replaces them with the stored ones. Writer and reader are tied together only by their key
 * strings, so a key must be renamed in both. The stage summaries share one table of names, matched
 * to the values by position.
 */
#include "Brookvoice/Diarization/DiarizationResult.h"

#include "Brookvoice/Diarization/JsonFields.h"

namespace brookvoice {

TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                                         float endTimeSeconds, float qualityScore)
    : id(makeRandomSegmentId()),
      speakerId(std::move(speakerId)),
      embedding(std::move(embedding)),
      startTimeSeconds(startTimeSeconds),
      endTimeSeconds(endTimeSeconds),
      qualityScore(qualityScore) {}

using namespace json_fields;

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

// The `json_fields` helpers fetch each value by key, so the order of keys in the input does not
// matter.
ChunkEmbedding ChunkEmbedding::fromJson(const nlohmann::json& json) {
    ChunkEmbedding e;
    e.speakerId = text(json, "speakerId");
    e.chunkIndex = integer(json, "chunkIndex");
    e.speakerIndex = integer(json, "speakerIndex");
    e.startTimeSeconds = number(json, "startTimeSeconds");
    e.endTimeSeconds = number(json, "endTimeSeconds");
    e.embedding256 = numbers<float>(json, "embedding256");
    e.rho128 = numbers<double>(json, "rho128");
    return e;
}

// The totals are computed from the parameters, which hide the fields of the same name here.
// Inference covers segmentation, embedding extraction and clustering only; processing adds
// compilation, loading and post-processing. Stages of 1, 1, 4, 2, 1 and 1 seconds give totals of 7
// and 10. Changing a stage field later does not update either total.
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
// The order must match the `stages` arrays in the two methods below, since an index into one is
// used for the other.
const char* const stageNames[6] = {"Model Compilation",    "Audio Loading",      "Segmentation",
                                   "Embedding Extraction", "Speaker Clustering", "Post Processing"};
}

// Shares are taken of `totalProcessingSeconds` as it stands, so they add up to 100 only while that
// field equals the sum of the stages. With 4 of 10 seconds, segmentation gets 40. The map is
// sorted by stage name, not by pipeline order.
std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> out;
    // Written as a negation so that a NaN total also returns the empty map, as zero and negative
    // totals do.
    if (!(totalProcessingSeconds > 0)) return out;
    const double stages[6] = {modelCompilationSeconds,    audioLoadingSeconds,      segmentationSeconds,
                              embeddingExtractionSeconds, speakerClusteringSeconds, postProcessingSeconds};
    for (int i = 0; i < 6; ++i) out[stageNames[i]] = stages[i] / totalProcessingSeconds * 100;
    return out;
}

// The strict comparison keeps the earliest of equal stages: 1, 3, 3, 0, 0, 0 gives "Audio
// Loading", and timings that are all zero give "Model Compilation".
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
    // These must follow the constructor, which has just filled both totals with its own sums.
    t.totalInferenceSeconds = number(json, "totalInferenceSeconds");
    t.totalProcessingSeconds = number(json, "totalProcessingSeconds");
    return t;
}

}  // namespace brookvoice
