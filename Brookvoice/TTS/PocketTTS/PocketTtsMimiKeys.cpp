/*
 * Pairs each streaming-state input of the Mimi decoder with the output whose value it takes on the
 * next call. An input that has an output of the same name is paired with it directly. The others
 * are matched by shape: outputs of one shape wait in a queue, sorted by trailing number, and the
 * inputs draw from it in a fixed order. That order is therefore part of the result, and a wrong
 * one would swap states of equal shape without an error.
 */
#include "Brookvoice/TTS/PocketTTS/PocketTtsMimiKeys.h"

#include <deque>
#include <optional>

#include "Brookvoice/TTS/PocketTTS/PocketTtsLayerKeys.h"

namespace brookvoice {

using Shape = std::vector<std::int64_t>;

// The order decides which input gets which output among those of one shape, so entries must not be
// rearranged. The list is built once, and the reference stays valid.
const std::vector<std::string>& PocketTtsMimiKeys::canonicalStateOrder() {
    static const std::vector<std::string> order{
        "upsample_partial", "attn0_cache",      "attn0_offset",     "attn1_cache",      "attn1_offset",
        "conv0_prev",       "conv0_first",      "convtr0_partial",  "res0_conv0_prev",  "res0_conv0_first",
        "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial",  "res1_conv0_prev",  "res1_conv0_first",
        "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial",  "res2_conv0_prev",  "res2_conv0_first",
        "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev",  "conv_final_first"};
    return order;
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const platform::ml::MLModel& model) {
    const auto& description = model.modelDescription();
    PocketTtsMimiKeys keys;
    std::optional<std::string> audio;
    for (const auto& [name, feature] : description.outputDescriptionsByName)
        if (feature.multiArrayConstraint.shape == Shape{1, 1, 1920}) {
            // The first output of this shape is taken as the audio; a second one would be treated
            // as a state output.
            audio = name;
            break;
        }
    if (!audio)
        throw DiscoveryError(DiscoveryError::Kind::missingAudioOutput,
                             "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
    keys.audioOutput = *audio;
    for (const auto& [name, feature] : description.inputDescriptionsByName)
        if (name != "latent") keys.stateShapes[name] = feature.multiArrayConstraint.shape;

    std::map<std::string, std::string> ownOutput;
    std::map<Shape, std::vector<std::string>> groups;
    for (const auto& [name, feature] : description.outputDescriptionsByName) {
        if (name == keys.audioOutput) continue;
        if (keys.stateShapes.count(name)) ownOutput[name] = name;
        else groups[feature.multiArrayConstraint.shape].push_back(name);
    }
    std::map<Shape, std::deque<std::string>> queues;
    for (auto& [shape, names] : groups) {
        // With outputs "x_10" and "x_9" of one shape, the sort puts "x_9" first, so it goes to the
        // earlier input.
        PocketTtsLayerKeys::sortByKey(names, &PocketTtsLayerKeys::trailingNumber);
        queues[shape] = std::deque<std::string>(names.begin(), names.end());
    }
    for (const std::string& name : canonicalStateOrder()) {
        const auto shape = keys.stateShapes.find(name);
        // A state the model does not have is skipped, so decoders with fewer states are accepted.
        if (shape == keys.stateShapes.end()) continue;
        if (ownOutput.count(name)) {
            keys.stateMapping.push_back({name, name});
            continue;
        }
        auto queue = queues.find(shape->second);
        if (queue == queues.end() || queue->second.empty()) {
            std::string shapeText = "[";
            for (std::size_t i = 0; i < shape->second.size(); ++i)
                shapeText += (i ? ", " : "") + std::to_string(shape->second[i]);
            throw DiscoveryError(DiscoveryError::Kind::unmatchedStateInput,
                                 "PocketTTS Mimi decoder: no output of shape " + shapeText + "] for state input '" +
                                     name + "'");
        }
        keys.stateMapping.push_back({name, queue->second.front()});
        // Removing the output ensures that it feeds one input only. Outputs left over at the end
        // are not an error.
        queue->second.pop_front();
    }
    return keys;
}

}  // namespace brookvoice
