/*
 * Runs the stateful PocketTTS pipeline, in which the prefill and generate models work on one
 * shared state of per-layer key and value caches. A caller first sets the caches and the position
 * with reset or resetToZero, then feeds conditioning through prefill and draws frames one by one
 * with generateFrame. Both model calls read position_ and move it forward, so caches and position
 * must always change together. Each operation on a live engine holds the mutex from start to end.
 * fp16Snapshot stands apart: it converts a float voice snapshot into the half-precision form that
 * reset accepts.
 */
#include "Brookvoice/TTS/PocketTTS/PocketTtsStateEngine.h"

#include <algorithm>
#include <cstring>

namespace brookvoice {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// The text is built from name_ because the parameter has already been moved from. Only a buffer
// mismatch carries meaningful counts; the other kinds pass 0 for both.
PocketTtsStateEngine::StateError::StateError(Kind kind, std::string name, std::int64_t expected, std::int64_t actual)
    : kind_(kind), name_(std::move(name)), expected_(expected), actual_(actual) {
    switch (kind) {
    case Kind::stateBufferMismatch:
        description_ = "stateBufferMismatch(name: " + name_ + ", expected: " + std::to_string(expected) +
                       ", actual: " + std::to_string(actual) + ")";
        break;
    case Kind::unsupportedStateLayout: description_ = "unsupportedStateLayout(name: " + name_ + ")"; break;
    case Kind::missingOutput: description_ = "missingOutput(" + name_ + ")"; break;
    }
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::stateBufferMismatch(std::string name,
                                                                                       std::int64_t expected,
                                                                                       std::int64_t actual) {
    return {Kind::stateBufferMismatch, std::move(name), expected, actual};
}
PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::unsupportedStateLayout(std::string name) {
    return {Kind::unsupportedStateLayout, std::move(name), 0, 0};
}
PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::missingOutput(std::string name) {
    return {Kind::missingOutput, std::move(name), 0, 0};
}

namespace {

// Must pass before raw access: callers treat the data as 16-bit elements and copy by count, so
// another type or size would misread or overrun the buffer. The type is tested first and reported
// as an unsupported layout.
void validateBuffer(const MLMultiArray& array, const std::string& name, std::int64_t expectedCount) {
    if (array.dataType() != MLMultiArrayDataType::float16)
        throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
    if (array.count() != expectedCount)
        throw PocketTtsStateEngine::StateError::stateBufferMismatch(name, expectedCount, array.count());
}

// Visits the element offsets of a four-dimensional strided buffer in logical order.
template <class F>
void walk4(const MLMultiArray& array, const std::string& name, F&& visit) {
    // The index k counts with the last axis fastest, while the offset follows the strides. For
    // shape {1,1,2,3} and strides {8,8,4,1}, k = 3 is element (0,0,1,0) at offset 4, which steps
    // over one padding element.
    const auto& shape = array.shape();
    const auto& s = array.strides();
    if (shape.size() != 4 || s.size() != 4) throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
    std::size_t k = 0;
    for (std::int64_t i0 = 0; i0 < shape[0]; ++i0)
        for (std::int64_t i1 = 0; i1 < shape[1]; ++i1)
            for (std::int64_t i2 = 0; i2 < shape[2]; ++i2)
                for (std::int64_t i3 = 0; i3 < shape[3]; ++i3)
                    visit(k++, i0 * s[0] + i1 * s[1] + i2 * s[2] + i3 * s[3]);
}

// Gives the state names such as "k_cache0", counted from zero.
std::string layerName(const char* prefix, std::int64_t i) { return prefix + std::to_string(i); }

MLMultiArray scalar(float value) {
    MLMultiArray array({1}, MLMultiArrayDataType::float32);
    static_cast<float*>(array.dataPointer())[0] = value;
    return array;
}

// The result has exactly count elements: a shorter array leaves zeros at the end, and a longer one
// is cut off.
std::vector<float> readStateFloats(const MLMultiArray& array, std::int64_t count) {
    std::vector<float> out(std::size_t(count), 0.0f);
    const std::int64_t n = std::min(count, array.count());
    for (std::int64_t i = 0; i < n; ++i) out[std::size_t(i)] = float(array.value(i));
    return out;
}

}  // namespace

// makeState reads models_, not the moved-from parameter, so models_ has to be declared before
// state_ in the class. The state comes from the generate model but is also passed to prefill,
// which is how prefilled context reaches generation.
PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, std::int64_t layers)
    : models_(std::move(models)), state_(models_.generate->makeState()), layers_(layers) {}

// Walks from the last axis, where the stride must be 1, and multiplies up. Shape {2,3} with
// strides {3,1} passes; strides {4,1} fail because each row is padded. An axis of length 1 must
// match too, so some dense buffers take the slower walk, with the same result.
bool PocketTtsStateEngine::isContiguous(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        if (strides[i] != expected) return false;
        expected *= shape[i];
    }
    return true;
}

// values must be in logical order and match the buffer's element count exactly. Takes no lock
// itself; the callers here already hold mutex_.
void PocketTtsStateEngine::writeStateBuffer(const std::vector<std::uint16_t>& values, const std::string& name) {
    const MLMultiArray buffer = state_.array(name);
    validateBuffer(buffer, name, std::int64_t(values.size()));
    auto* data = static_cast<std::uint16_t*>(buffer.dataPointer());
    if (isContiguous(buffer.shape(), buffer.strides())) {
        // Two bytes per half-precision element. This shortcut is valid only without padding;
        // otherwise the values would land in the gaps between rows.
        std::memcpy(data, values.data(), values.size() * 2);
        return;
    }
    walk4(buffer, name, [&](std::size_t k, std::int64_t at) { data[at] = values[k]; });
}

std::vector<std::uint16_t> PocketTtsStateEngine::readStateBuffer(const std::string& name) {
    const MLMultiArray buffer = state_.array(name);
    // The buffer is compared with its own count, so only the element type is really tested here.
    validateBuffer(buffer, name, buffer.count());
    std::vector<std::uint16_t> values(std::size_t(buffer.count()), 0);
    const auto* data = static_cast<const std::uint16_t*>(buffer.dataPointer());
    if (isContiguous(buffer.shape(), buffer.strides())) {
        std::memcpy(values.data(), data, values.size() * 2);
        return values;
    }
    walk4(buffer, name, [&](std::size_t k, std::int64_t at) { values[k] = data[at]; });
    return values;
}

// bufferElements must equal the element count of every cache, or the first write throws a buffer
// mismatch.
void PocketTtsStateEngine::resetToZero() {
    std::lock_guard lock(mutex_);
    const std::vector<std::uint16_t> zeros(bufferElements, 0);
    for (std::int64_t i = 0; i < layers_; ++i) {
        writeStateBuffer(zeros, layerName("k_cache", i));
        writeStateBuffer(zeros, layerName("v_cache", i));
    }
    position_ = 0;
}

void PocketTtsStateEngine::reset(const Fp16Snapshot& snapshot) {
    std::lock_guard lock(mutex_);
    // Checked before the first write, so a snapshot that is too short leaves the caches as they
    // were. Extra layers are allowed and ignored.
    if (std::int64_t(snapshot.kBuffers.size()) < layers_ || std::int64_t(snapshot.vBuffers.size()) < layers_)
        throw PocketTTSError::processingFailed("state snapshot holds fewer layers than the engine");
    for (std::int64_t i = 0; i < layers_; ++i) {
        writeStateBuffer(snapshot.kBuffers[std::size_t(i)], layerName("k_cache", i));
        writeStateBuffer(snapshot.vBuffers[std::size_t(i)], layerName("v_cache", i));
    }
    position_ = snapshot.position;
}

// Copies all layers and the position under one lock, so they belong to the same moment. The result
// can be handed back to reset to return to this point.
PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::captureSnapshot() {
    std::lock_guard lock(mutex_);
    Fp16Snapshot snapshot;
    for (std::int64_t i = 0; i < layers_; ++i) {
        snapshot.kBuffers.push_back(readStateBuffer(layerName("k_cache", i)));
        snapshot.vBuffers.push_back(readStateBuffer(layerName("v_cache", i)));
    }
    snapshot.position = position_;
    return snapshot;
}

// flat holds tokenCount rows of 1024 floats. The model input has a fixed size of 256 rows, so
// longer input is split: 300 tokens run as 256 and then 44, the second copy starting at float
// 262144 and taking 45056 floats. The windows must run in order, since each one continues from the
// caches and position left by the last. A count of zero runs nothing.
void PocketTtsStateEngine::prefill(const std::vector<float>& flat, std::int64_t tokenCount) {
    std::lock_guard lock(mutex_);
    const std::int64_t window = 256, row = 1024;
    for (std::int64_t offset = 0; offset < tokenCount;) {
        const std::int64_t n = std::min(tokenCount - offset, window);
        MLMultiArray conditioning({1, window, row}, MLMultiArrayDataType::float32);
        // Capped at what flat still holds, so the copy cannot read past its end. The value turns
        // negative once offset lies beyond the data, hence the test before memcpy.
        const std::int64_t copy = std::min(std::int64_t(flat.size()) - offset * row, n * row);
        if (copy > 0) std::memcpy(conditioning.dataPointer(), flat.data() + offset * row, std::size_t(copy) * 4);
        const auto output = models_.prefill->prediction(
            MLDictionaryFeatureProvider({{"conditioning", conditioning}, {"valid_len", scalar(float(n))},
                                         {"position", scalar(position_)}}),
            state_);
        // The position reported by the model takes precedence; counting the n tokens is the
        // fallback when that output is absent or empty.
        const auto next = output->featureValue("new_position");
        if (next && next->multiArrayValue() && next->multiArrayValue().count() > 0)
            position_ = float(next->multiArrayValue().value(0));
        else
            position_ += float(n);
        offset += n;
    }
}

// Runs one generation step from the current position. Inputs longer than 32 floats are cut to fit
// the tensors. The end-of-speech value is returned as the model gives it, leaving the decision to
// stop to the caller.
PocketTtsStateEngine::Frame PocketTtsStateEngine::generateFrame(const std::vector<float>& sequence,
                                                                const std::vector<float>& noise) {
    std::lock_guard lock(mutex_);
    MLMultiArray seq({1, 1, 32}, MLMultiArrayDataType::float32), init({1, 32}, MLMultiArrayDataType::float32);
    std::memcpy(seq.dataPointer(), sequence.data(), std::min<std::size_t>(sequence.size(), 32) * 4);
    std::memcpy(init.dataPointer(), noise.data(), std::min<std::size_t>(noise.size(), 32) * 4);
    const auto output = models_.generate->prediction(
        MLDictionaryFeatureProvider({{"sequence", seq}, {"latent_init", init}, {"position", scalar(position_)}}),
        state_);
    const auto latent = output->featureValue("latent_final");
    if (!latent || !latent->multiArrayValue()) throw StateError::missingOutput("latent_final");
    const auto eos = output->featureValue("is_eos");
    if (!eos || !eos->multiArrayValue() || eos->multiArrayValue().count() < 1) throw StateError::missingOutput("is_eos");
    // Advances only after both outputs were found, so a missing output throws with the position
    // unchanged.
    position_ += 1.0f;
    return {readStateFloats(latent->multiArrayValue(), 32), float(eos->multiArrayValue().value(0))};
}

// Takes the lock as well, so a call made during prefill waits and sees the position after the last
// window, not one in between.
float PocketTtsStateEngine::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

// Needs the layer count to match exactly, which is stricter than reset. A sequence length of 0 is
// accepted and yields caches that are all zero.
PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot,
                                                                      std::int64_t layers) {
    const std::int64_t S = snapshot.cacheSeqLen;
    if (std::int64_t(snapshot.layers.size()) != layers)
        throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(snapshot.layers.size()) +
                                               " != model layer count " + std::to_string(layers));
    // With at most 512 positions of 1024 floats the highest index written below is 524287, so
    // bufferElements must be at least 524288.
    if (S > 512) throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(S) + " exceeds capacity 512");
    if (S < 0) throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(S) + " is negative");
    Fp16Snapshot out;
    for (std::int64_t i = 0; i < layers; ++i) {
        const auto& cache = snapshot.layers[std::size_t(i)].cache;
        // Each position takes 2048 floats, 1024 for the keys and 1024 for the values.
        if (std::int64_t(cache.size()) != S * 2048)
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                                   std::to_string(cache.size()) + " floats, expected " +
                                                   std::to_string(S * 2048));
        std::vector<std::uint16_t> k(bufferElements, 0), v(bufferElements, 0);
        // The source holds all keys first and then all values. For S = 2 the keys are floats 0 to
        // 2047 and the values 2048 to 4095. The rest of each full-size buffer stays zero.
        for (std::int64_t j = 0; j < S * 1024; ++j) {
            k[std::size_t(j)] = platform::ml::floatToHalf(cache[std::size_t(j)]);
            v[std::size_t(j)] = platform::ml::floatToHalf(cache[std::size_t(S * 1024 + j)]);
        }
        out.kBuffers.push_back(std::move(k));
        out.vBuffers.push_back(std::move(v));
    }
    // The position comes from the first layer's offset, not from S; the offsets of other layers
    // are not read.
    if (!snapshot.layers.empty()) out.position = float(snapshot.layers.front().offset);
    return out;
}

}  // namespace brookvoice
