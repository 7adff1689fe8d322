// The key-value cache and its conditioning, the flow-LM step, flow decoding
// and the Mimi decoder.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsModelStore.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "Brookvoice/TTS/TtsFiles.h"

namespace fs = std::filesystem;

namespace brookvoice {

using Array = platform::ml::MLMultiArray;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArrayDataType;
using KVCacheState = PocketTtsSynthesizer::KVCacheState;

namespace {

constexpr std::int64_t rowFloats = 1024;           // 16 heads × 64 values
constexpr std::int64_t cacheRows = 512;            // kvCacheMaxLen
// 524288 floats: the index at which the values half begins in a joined cache of shape {2, 1, 512,
// 16, 64}.
constexpr std::int64_t halfCache = rowFloats * cacheRows;

// One pointer per thread, so a Binding made on one thread is not seen by work that runs on
// another.
thread_local PocketTtsModelStore* boundStore = nullptr;

PocketTTSError failed(std::string text) { return PocketTTSError::processingFailed(std::move(text)); }

Array scalarArray(float value) {
    Array array({1}, MLMultiArrayDataType::float32);
    static_cast<float*>(array.dataPointer())[0] = value;
    return array;
}

// Gives nullopt both when the feature is missing and when it is not an array, so callers need a
// single check.
std::optional<Array> multiArray(const MLFeatureProvider& output, const std::string& name) {
    auto value = output.featureValue(name);
    if (!value || !value->multiArrayValue()) return std::nullopt;
    return value->multiArrayValue();
}

// The first `count` values of an array as floats (half values widened),
// never reading past the array.
std::vector<float> readFloats(const Array& array, std::int64_t count) {
    // Zero-filled first, so an array shorter than count yields trailing zeros: count 32 from 20
    // elements ends in 12 zeros.
    std::vector<float> out(std::size_t(std::max<std::int64_t>(count, 0)), 0.0f);
    const std::int64_t n = std::min(count, array.count());
    // A raw copy is right only for float32 elements without gaps. Other types or strided arrays go
    // through value(i), which is slower but converts each element.
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::memcpy(out.data(), array.dataPointer(), std::size_t(n) * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < n; ++i) out[std::size_t(i)] = float(array.value(i));
    }
    return out;
}

std::shared_ptr<MLFeatureProvider> predict(const MLModel& model, const std::map<std::string, Array>& inputs) {
    return model.prediction(MLDictionaryFeatureProvider(inputs));
}

// Looks at the first layer only and gives 0 when there are no layers. It serves the log line after
// prefill.
std::int64_t positionOf(const KVCacheState& state) {
    return state.positions.empty() ? 0 : std::int64_t(state.positions.front().value(0));
}

}  // namespace

const AppLogger& PocketTtsSynthesizer::logger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

PocketTtsModelStore* PocketTtsSynthesizer::Context::modelStore() { return boundStore; }

// Remembers the pointer it replaces and puts it back on destruction, so bindings can nest. They
// must end in reverse order, on the thread that made them, and the store has to outlive them
// because only a raw pointer is kept.
PocketTtsSynthesizer::Binding::Binding(PocketTtsModelStore* store) : previous_(boundStore) { boundStore = store; }
PocketTtsSynthesizer::Binding::~Binding() { boundStore = previous_; }

// Throws when the calling thread has no Binding in force, so code that uses the result need not
// test for null.
PocketTtsModelStore& PocketTtsSynthesizer::requireStore() {
    if (!boundStore) throw failed("PocketTtsSynthesizer requires a model store context.");
    return *boundStore;
}

// Builds one cache and one position of 0 per layer. The split layout keeps keys and values in
// separate arrays; the joined one puts them in a single array whose first axis picks keys (0) or
// values (1). Whether vCaches is set is what later tells addCacheInputs which input names to use,
// so the choice here must match the model.
KVCacheState PocketTtsSynthesizer::emptyKVCacheState(std::int64_t layers, bool splitKV) {
    const Array::Shape shape = splitKV ? Array::Shape{1, 512, 16, 64} : Array::Shape{2, 1, 512, 16, 64};
    KVCacheState state;
    if (splitKV) state.vCaches.emplace();
    for (std::int64_t i = 0; i < layers; ++i) {
        state.caches.emplace_back(shape, MLMultiArrayDataType::float32);
        if (splitKV) state.vCaches->emplace_back(shape, MLMultiArrayDataType::float32);
        state.positions.push_back(scalarArray(0));
    }
    return state;
}

// Turns a stored voice into a cache the model can continue from, with no model run. The snapshot
// is packed to its own length s, while the model's cache has room for 512 rows, so keys and values
// are copied as separate blocks to the start of their own areas.
KVCacheState PocketTtsSynthesizer::kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot,
                                                            std::int64_t layers, bool splitKV) {
    const std::int64_t s = snapshot.cacheSeqLen;
    if (std::int64_t(snapshot.layers.size()) != layers)
        throw failed("voice snapshot layer count " + std::to_string(snapshot.layers.size()) +
                     " != model layer count " + std::to_string(layers));
    // Both bounds on s must hold before any copying: the block sizes below derive from it, and
    // more than 512 rows would run past the destination.
    if (s > cacheRows) throw failed("voice snapshot seqLen " + std::to_string(s) + " exceeds model capacity 512");
    if (s < 0) throw failed("voice snapshot seqLen " + std::to_string(s) + " is negative");
    KVCacheState state;
    if (splitKV) state.vCaches.emplace();
    for (std::int64_t i = 0; i < layers; ++i) {
        const auto& layer = snapshot.layers[std::size_t(i)];
        // Each cached row takes 1024 floats for keys and 1024 for values, hence 2048. A snapshot
        // with s = 125 must have 256000 floats per layer, or the second copy would read outside
        // the vector.
        if (std::int64_t(layer.cache.size()) != s * 2048)
            throw failed("voice snapshot layer " + std::to_string(i) + " has " + std::to_string(layer.cache.size()) +
                         " floats, expected " + std::to_string(s * 2048));
        // Size in bytes of one half: for s = 125 that is 125 * 1024 * 4 = 512000.
        const std::size_t block = std::size_t(s * rowFloats) * sizeof(float);
        if (splitKV) {
            Array keys({1, 512, 16, 64}, MLMultiArrayDataType::float32), values({1, 512, 16, 64}, MLMultiArrayDataType::float32);
            std::memcpy(keys.dataPointer(), layer.cache.data(), block);
            std::memcpy(values.dataPointer(), layer.cache.data() + s * rowFloats, block);
            state.caches.push_back(keys);
            state.vCaches->push_back(values);
        } else {
            Array cache({2, 1, 512, 16, 64}, MLMultiArrayDataType::float32);
            auto* data = static_cast<float*>(cache.dataPointer());
            std::memcpy(data, layer.cache.data(), block);
            // Source and destination offsets differ on purpose. With s = 125 the values are read
            // from float 128000 but written at float 524288, since the keys area spans all 512
            // rows however few are filled.
            std::memcpy(data + halfCache, layer.cache.data() + s * rowFloats, block);
            state.caches.push_back(cache);
        }
        // The position comes from the layer's own offset, not from s, and is stored as a float
        // because the model's position inputs are float arrays.
        state.positions.push_back(scalarArray(float(layer.offset)));
    }
    return state;
}

// Copies the elements into newly made arrays instead of copying the Array objects, so the clone
// has storage of its own and one prefilled state can start several runs.
KVCacheState PocketTtsSynthesizer::cloneKVCacheState(const KVCacheState& state) {
    const auto copy = [](const Array& source) {
        Array target(source.shape(), source.dataType());
        // The byte copy relies on the elements lying without gaps. Otherwise they are moved one at
        // a time by index, which leaves the target densely packed.
        if (source.isContiguous()) {
            std::memcpy(target.dataPointer(), source.dataPointer(),
                        std::size_t(source.count()) * platform::ml::elementSize(source.dataType()));
        } else {
            for (std::int64_t i = 0; i < source.count(); ++i) target.setValue(i, source.value(i));
        }
        return target;
    };
    KVCacheState clone;
    for (const auto& array : state.caches) clone.caches.push_back(copy(array));
    if (state.vCaches) {
        // Set even before any array is added, so the clone keeps the split layout of its source.
        clone.vCaches.emplace();
        for (const auto& array : *state.vCaches) clone.vCaches->push_back(copy(array));
    }
    for (const auto& array : state.positions) clone.positions.push_back(copy(array));
    return clone;
}

// Adds the state to a model's inputs under numbered names: layer 2 becomes k_cache2, v_cache2 and
// position2 when split, or cache2 and position2 when joined. extractCacheOutputs is the other half
// and stores the results after the prediction.
void PocketTtsSynthesizer::addCacheInputs(std::map<std::string, Array>& inputs, const KVCacheState& state,
                                          std::int64_t layers) {
    const auto n = std::size_t(std::max<std::int64_t>(layers, 0));
    // Tested before the loop so that no index runs past a vector. A state with more layers than
    // asked for passes, and the extra ones are left out.
    if (n > state.caches.size() || n > state.positions.size() || (state.vCaches && n > state.vCaches->size()))
        throw failed("KV cache state holds fewer layers than the model");
    for (std::size_t i = 0; i < n; ++i) {
        const std::string index = std::to_string(i);
        if (state.vCaches) {
            inputs["k_cache" + index] = state.caches[i];
            inputs["v_cache" + index] = (*state.vCaches)[i];
        } else {
            inputs["cache" + index] = state.caches[i];
        }
        inputs["position" + index] = state.positions[i];
    }
}

// Replaces each layer's cache and position with the model's outputs, which is how one step hands
// its context to the next. Entry i of every key list must describe layer i. Layers are stored as
// they are read, so a throw part way leaves the earlier ones already advanced; drop the state
// after a failure.
void PocketTtsSynthesizer::extractCacheOutputs(const MLFeatureProvider& output, KVCacheState& state,
                                               const PocketTtsLayerKeys& keys, const std::string& label) {
    for (std::size_t i = 0; i < keys.cacheKeys.size(); ++i) {
        auto cache = multiArray(output, keys.cacheKeys[i]);
        if (!cache) throw failed("Missing " + label + " cache output: " + keys.cacheKeys[i]);
        // at() throws if there are fewer position names than cache names, so the plain index in
        // the message below is known to be in range.
        auto position = multiArray(output, keys.positionKeys.at(i));
        if (!position) throw failed("Missing " + label + " position output: " + keys.positionKeys[i]);
        if (i >= state.caches.size() || i >= state.positions.size())
            throw failed("KV cache state holds fewer layers than the model");
        state.caches[i] = *cache;
        state.positions[i] = *position;
        if (keys.vCacheKeys) {
            auto values = multiArray(output, keys.vCacheKeys->at(i));
            if (!values) throw failed("Missing " + label + " v-cache output: " + (*keys.vCacheKeys)[i]);
            if (state.vCaches && i < state.vCaches->size()) (*state.vCaches)[i] = *values;
        }
    }
}

// Cuts one row of dim floats out of a longer list. The offset counts floats, not rows: row 3 of a
// voice prompt starts at 3072.
Array PocketTtsSynthesizer::createConditioningToken(const std::vector<float>& values, std::size_t offset,
                                                    std::int64_t dim) {
    // Compares the end of the row with the list, as the memcpy below checks nothing itself.
    if (offset + std::size_t(dim) > values.size()) throw failed("conditioning row lies outside its list");
    Array token({1, 1, dim}, MLMultiArrayDataType::float32);
    std::memcpy(token.dataPointer(), values.data() + offset, std::size_t(dim) * sizeof(float));
    return token;
}

// Drops the array's original shape and yields exactly dim values, cut off or padded with zeros by
// readFloats.
Array PocketTtsSynthesizer::reshapeToFlat(const Array& array, std::int64_t dim) {
    const std::vector<float> values = readFloats(array, dim);
    Array flat({1, dim}, MLMultiArrayDataType::float32);
    std::memcpy(flat.dataPointer(), values.data(), values.size() * sizeof(float));
    return flat;
}

// Feeds many rows through the model in windows, so a long prompt needs far fewer predictions than
// one per row. If the window were 128, 300 tokens would go in as 128, 128 and 44. A tokenCount of
// 0 leaves the state untouched.
void PocketTtsSynthesizer::runCondPrefill(const std::vector<float>& flat, std::int64_t tokenCount, KVCacheState& state,
                                          const MLModel& model, const PocketTtsLayerKeys& keys) {
    const std::int64_t window = PocketTtsConstants::condPrefillMaxTokens;
    for (std::int64_t offset = 0; offset < tokenCount;) {
        const std::int64_t n = std::min(tokenCount - offset, window);
        // The input has the full window size even for a short last window. valid_len carries the
        // number of rows that count.
        Array conditioning({1, window, rowFloats}, MLMultiArrayDataType::float32);
        // Limits the copy to what flat still holds, so a tokenCount larger than the data cannot
        // cause a read past its end. The result can then be zero or negative, which the next test
        // skips.
        const std::int64_t copy = std::min(std::int64_t(flat.size()) - offset * rowFloats, n * rowFloats);
        if (copy > 0)
            std::memcpy(conditioning.dataPointer(), flat.data() + offset * rowFloats, std::size_t(copy) * sizeof(float));
        std::map<std::string, Array> inputs{{"conditioning", conditioning}, {"valid_len", scalarArray(float(n))}};
        // Must happen inside the loop: each window has to see the caches and positions written by
        // the window before it.
        addCacheInputs(inputs, state, std::int64_t(keys.cacheKeys.size()));
        const auto output = predict(model, inputs);
        extractCacheOutputs(*output, state, keys, "cond_prefill");
        offset += n;
    }
}

// Conditions on a single row and advances the state by one prediction. Rows must be given in
// order, because each call builds on the cache left by the last.
void PocketTtsSynthesizer::runCondStep(const std::vector<float>& row, std::size_t offset, KVCacheState& state,
                                       const MLModel& model, const PocketTtsLayerKeys& keys) {
    std::map<std::string, Array> inputs{{"conditioning", createConditioningToken(row, offset, rowFloats)}};
    addCacheInputs(inputs, state, std::int64_t(keys.cacheKeys.size()));
    const auto output = predict(model, inputs);
    extractCacheOutputs(*output, state, keys, "cond_step");
}

// Adds the text after whatever the state already holds, either as one flat block through the
// prefill model or row by row through the step model. Each path uses the key names of its own
// model. With no rows, neither model runs.
void PocketTtsSynthesizer::conditionText(const std::vector<std::vector<float>>& textEmbeddings, KVCacheState& state,
                                         const MLModel& model, const PocketTtsLayerKeys& keys,
                                         const MLModel& prefillModel,
                                         const std::optional<PocketTtsLayerKeys>& prefillKeys, bool windowed) {
    if (windowed && prefillKeys && !textEmbeddings.empty()) {
        std::vector<float> flat;
        flat.reserve(textEmbeddings.size() * std::size_t(rowFloats));
        // Every row must have exactly 1024 floats, because runCondPrefill finds row i at i * 1024
        // and a row of another length would shift all that follow.
        for (const auto& row : textEmbeddings) flat.insert(flat.end(), row.begin(), row.end());
        runCondPrefill(flat, std::int64_t(textEmbeddings.size()), state, prefillModel, *prefillKeys);
    } else {
        for (const auto& row : textEmbeddings) runCondStep(row, 0, state, model, keys);
    }
}

// Adds a cloned voice to the state: first the bos_before_voice row, then the prompt rows. When
// windowed is true, prefillKeys must be set, as it is dereferenced without a test; prefillKVCache
// sees to that.
void PocketTtsSynthesizer::conditionVoice(const PocketTtsVoiceData& voice,
                                          const std::optional<std::vector<float>>& bosBeforeVoice, KVCacheState& state,
                                          const MLModel& model, const PocketTtsLayerKeys& keys,
                                          const MLModel& prefillModel,
                                          const std::optional<PocketTtsLayerKeys>& prefillKeys, bool windowed) {
    // A snapshot already holds the voice's cache, so conditioning again would add it twice. An
    // empty prompt adds nothing, not even the leading row.
    if (voice.cacheSnapshot || voice.promptLength < 1) return;
    if (!bosBeforeVoice)
        throw failed(
            "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to "
            "get constants_bin/bos_before_voice.bin (added in the Brookvoice #592 fix).");
    // These size checks come before the first prediction, so a voice that fails them leaves the
    // state as it was.
    if (bosBeforeVoice->size() != std::size_t(rowFloats))
        throw failed("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) + " floats, expected 1024");
    if (std::int64_t(voice.audioPrompt.size()) < voice.promptLength * rowFloats)
        throw failed("voice prompt holds fewer than " + std::to_string(voice.promptLength) + " rows");
    if (windowed) {
        std::vector<float> flat;
        flat.reserve(std::size_t((voice.promptLength + 1) * rowFloats));
        flat.insert(flat.end(), bosBeforeVoice->begin(), bosBeforeVoice->end());
        flat.insert(flat.end(), voice.audioPrompt.begin(), voice.audioPrompt.begin() + voice.promptLength * rowFloats);
        // The extra row is the leading one: a prompt of 125 rows is sent as 126, or 129024 floats.
        runCondPrefill(flat, voice.promptLength + 1, state, prefillModel, *prefillKeys);
    } else {
        runCondStep(*bosBeforeVoice, 0, state, model, keys);
        for (std::int64_t i = 0; i < voice.promptLength; ++i)
            runCondStep(voice.audioPrompt, std::size_t(i * rowFloats), state, model, keys);
    }
}

// Produces the state from which runFlowLMStep generates. Voice comes before text since both append
// to the same cache, and swapping them would change the positions and context the model sees. The
// cache layout follows keys, so the step and prefill models have to agree on it.
KVCacheState PocketTtsSynthesizer::prefillKVCache(const PocketTtsVoiceData& voice,
                                                  const std::vector<std::vector<float>>& textEmbeddings,
                                                  const std::optional<std::vector<float>>& bosBeforeVoice,
                                                  const MLModel& model, const PocketTtsLayerKeys& keys,
                                                  const MLModel& prefillModel,
                                                  const std::optional<PocketTtsLayerKeys>& prefillKeys,
                                                  bool useFastPrefill) {
    const auto layers = std::int64_t(keys.cacheKeys.size());
    const bool split = keys.vCacheKeys.has_value();
    // Asking for fast prefill is not enough; without key names for the prefill model both stages
    // fall back to single steps.
    const bool windowed = useFastPrefill && prefillKeys.has_value();
    KVCacheState state = voice.cacheSnapshot ? kvCacheStateFromSnapshot(*voice.cacheSnapshot, layers, split)
                                             : emptyKVCacheState(layers, split);
    conditionVoice(voice, bosBeforeVoice, state, model, keys, prefillModel, prefillKeys, windowed);
    conditionText(textEmbeddings, state, model, keys, prefillModel, prefillKeys, windowed);
    logger().info("KV cache prefilled to position " + std::to_string(positionOf(state)));
    return state;
}

// Runs one generation step: the sequence goes in with the cached context, and the hidden vector
// for flowDecode comes out with the raw end-of-speech logit. No threshold is applied here;
// deciding when to stop is left to the caller.
PocketTtsSynthesizer::FlowLMOutput PocketTtsSynthesizer::runFlowLMStep(const Array& sequence, const Array& bosEmb,
                                                                       KVCacheState& state, const MLModel& model,
                                                                       const PocketTtsLayerKeys& keys) {
    if (!keys.transformerOut || !keys.eosLogit) throw failed("flowlm_step layer keys missing transformer/eos outputs");
    std::map<std::string, Array> inputs{{"sequence", sequence}};
    // Models with split caches are not given this input, so for them the bosEmb argument has no
    // effect.
    if (!keys.vCacheKeys) inputs["bos_emb"] = bosEmb;
    addCacheInputs(inputs, state, std::int64_t(keys.cacheKeys.size()));
    const auto output = predict(model, inputs);
    auto hidden = multiArray(*output, *keys.transformerOut);
    if (!hidden) throw failed("Missing flowlm_step transformer output");
    auto logit = multiArray(*output, *keys.eosLogit);
    if (!logit || logit->count() < 1) throw failed("Missing flowlm_step EOS logit");
    // Comes after the checks on both outputs, so a missing hidden vector or logit throws while the
    // state is still at the previous step.
    extractCacheOutputs(*output, state, keys, "flowlm_step");
    return {*hidden, float(logit->value(0))};
}

// Builds the decoder's starting state, one float32 array per entry in stateShapes, filled from the
// file of the same name where there is one. Each audio stream needs its own state, because
// runMimiDecoder changes it with every frame.
PocketTtsSynthesizer::MimiState PocketTtsSynthesizer::loadMimiInitialState(const fs::path& root,
                                                                           const PocketTtsMimiKeys& mimiKeys) {
    const fs::path folder = root / "constants_bin" / "mimi_init_state";
    MimiState state;
    for (const auto& [name, shape] : mimiKeys.stateShapes) {
        Array array(shape, MLMultiArrayDataType::float32);
        const std::int64_t count = array.count();
        const fs::path file = folder / (name + ".bin");
        if (count > 0 && fs::exists(file)) {
            const std::string bytes = tts_files::readWholeFile(file);
            // Copies only on an exact size match, which keeps memcpy within both buffers. A shape
            // of {1, 64, 4} has 256 elements, so its file must be 1024 bytes.
            if (bytes.size() == std::size_t(count) * sizeof(float))
                std::memcpy(array.dataPointer(), bytes.data(), bytes.size());
        }
        state.tensors[name] = array;
    }
    return state;
}

// Turns one latent into one frame of audio and moves the decoder state forward. Frames must be
// decoded in order with the same state, as each prediction takes in the tensors left by the one
// before.
std::vector<float> PocketTtsSynthesizer::runMimiDecoder(const std::vector<float>& latent, MimiState& state,
                                                        const MLModel& model, const PocketTtsMimiKeys& mimiKeys) {
    Array latentArray({1, 32}, MLMultiArrayDataType::float32);
    // The cap stops a longer latent from writing past the 32 floats of the input array.
    std::memcpy(latentArray.dataPointer(), latent.data(), std::min<std::size_t>(latent.size(), 32) * sizeof(float));
    std::map<std::string, Array> inputs{{"latent", latentArray}};
    for (const auto& pair : mimiKeys.stateMapping) {
        auto found = state.tensors.find(pair.input);
        if (found == state.tensors.end()) throw failed("Mimi state missing tensor '" + pair.input + "'");
        inputs[pair.input] = found->second;
    }
    const auto output = predict(model, inputs);
    auto audio = multiArray(*output, mimiKeys.audioOutput);
    if (!audio) throw failed("Missing Mimi audio output");
    std::vector<float> samples = readFloats(*audio, PocketTtsConstants::samplesPerFrame);
    for (const auto& pair : mimiKeys.stateMapping) {
        auto next = multiArray(*output, pair.output);
        if (!next) throw failed("Missing Mimi state output: " + pair.output + " (for " + pair.input + ")");
        // The new tensor is filed under the input's name, although the model returns it under the
        // output's, so the next call finds it by pair.input. As in extractCacheOutputs, a throw in
        // this loop leaves the state partly advanced.
        state.tensors[pair.input] = *next;
    }
    return samples;
}

// Draws 32 normally distributed values with the Box-Muller method. Scaling by the square root
// makes temperature the variance: 0.25 gives a standard deviation of 0.5. A temperature of 0 gives
// zero noise but still uses up 64 draws, so the generator moves on equally either way. Temperature
// must not be negative, or the square root is NaN.
std::vector<float> PocketTtsSynthesizer::drawNoise(float temperature, SeededRNG& rng) {
    const float s = std::sqrt(temperature);
    const float twoPi = 6.283185f;
    // The smallest positive float, there to keep log() away from zero. When r1 is 0 the radius is
    // about 14.4 instead of infinite; for any larger r1 the addition is rounded away.
    const float smallest = std::ldexp(1.0f, -149);
    std::vector<float> noise(32);
    for (float& value : noise) {
        // Two draws per value, in this order. Swapping them, or reusing the pair for a second
        // value, would change the audio produced from a given seed.
        const std::uint32_t r1 = rng.next(16777217u);
        const std::uint32_t r2 = rng.next(16777217u);
        const float u1 = float(r1) * std::ldexp(1.0f, -24) + smallest;
        const float u2 = float(r2) * std::ldexp(1.0f, -24);
        // With r1 = 8388608, u1 is 0.5 and the radius is sqrt(1.386), about 1.177. If r2 is 0 the
        // cosine is 1, so at temperature 0.25 the value is about 0.589.
        value = s * (std::sqrt(-2.0f * std::log(u1)) * std::cos(u2 * twoPi));
    }
    return noise;
}

// Starts from random noise and lets the model turn it into a latent, guided by the hidden vector
// from runFlowLMStep. A single prediction does the whole decoding, so the noise is the only random
// part and rng advances once per call by a fixed number of draws.
std::vector<float> PocketTtsSynthesizer::flowDecode(const Array& transformerOut, float temperature,
                                                    const MLModel& model, SeededRNG& rng) {
    const std::vector<float> noise = drawNoise(temperature, rng);
    Array latentInit({1, 32}, MLMultiArrayDataType::float32);
    std::memcpy(latentInit.dataPointer(), noise.data(), 32 * sizeof(float));
    const auto output = predict(model, {{"transformer_out", reshapeToFlat(transformerOut, PocketTtsConstants::transformerDim)},
                                        {"latent_init", latentInit}});
    const auto names = output->featureNames();
    std::optional<Array> latent;
    // Prefers the output by name and otherwise takes the first name in the set, which suits a
    // model whose single output is called something else.
    if (names.count("latent_final")) latent = multiArray(*output, "latent_final");
    else if (!names.empty()) latent = multiArray(*output, *names.begin());
    if (!latent) throw failed("Missing fused flow decoder latent_final output");
    return readFloats(*latent, PocketTtsConstants::latentDim);
}

}  // namespace brookvoice
