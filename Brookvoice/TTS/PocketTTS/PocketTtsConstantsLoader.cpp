/*
 * Loads the engine's constant arrays, its tokenizer and its voices from the constants_bin folder
 * of a language pack. load reads three required files and one optional one, checking each size
 * before it copies floats. loadVoice cleans the name, finds the voice's safetensors file and has
 * loadVoiceSnapshot rebuild the layers from it. parseSafetensors delivers only types, shapes and
 * byte ranges, so the file's bytes must stay alive until the snapshot has copied its data. Failed
 * checks throw LoadError, while read errors pass through.
 */
#include "Brookvoice/TTS/PocketTTS/PocketTtsConstantsLoader.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/TtsFiles.h"

namespace fs = std::filesystem;

namespace brookvoice {

namespace {

const AppLogger& constantsLoaderLogger() {
    // Made on first use, so it does not depend on the order in which global objects are built.
    static const AppLogger instance("PocketTtsConstantsLoader");
    return instance;
}

// The caller must make sure that `bytes` holds at least count * 4 bytes, as nothing is checked
// here. Values are taken in the host's byte order.
std::vector<float> floatsOf(std::string_view bytes, std::size_t count) {
    std::vector<float> values(count);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count) std::memcpy(values.data(), bytes.data(), count * sizeof(float));
    return values;
}

std::string listText(const std::vector<std::int64_t>& values) {
    std::string out = "[";
    // Separators go before every element but the first: 2 and 1 give "[2, 1]", and no values give
    // "[]".
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "]";
}

std::string listText(const std::set<std::int64_t>& values) { return listText(std::vector<std::int64_t>(values.begin(), values.end())); }

// Layer index of "transformer.layers.<n><suffix>", or nothing.
std::optional<std::int64_t> layerIndex(const std::string& name, std::string_view suffix) {
    static constexpr std::string_view prefix = "transformer.layers.";
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const auto dot = rest.find('.');
    // The suffix includes its leading dot. For "transformer.layers.3.self_attn/cache" the rest is
    // "3.self_attn/cache", the dot is at 1, and the tail from there must equal the suffix exactly.
    if (dot == std::string_view::npos || dot == 0 || rest.substr(dot) != suffix) return std::nullopt;
    std::string_view number = rest.substr(0, dot);
    // std::from_chars does not accept a plus sign, so it is taken off first.
    if (number.front() == '+') number.remove_prefix(1);
    if (number.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The whole text must be used up, so "3x" is refused, as is a number too large for 64 bits. A
    // minus sign does parse; loadVoiceSnapshot turns such an index away because its layers must
    // start at 0.
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

}  // namespace

PocketTtsConstantsLoader::LoadError::LoadError(Kind kind, std::string text, std::int64_t expected, std::int64_t actual)
    : kind_(kind), text_(std::move(text)), expected_(expected), actual_(actual) {
    // Only invalidSize prints the two numbers, and their unit depends on the thrower: floats in
    // load, bytes in parseSafetensors, and a layer count, layer index or byte count in
    // loadVoiceSnapshot.
    switch (kind) {
    case Kind::fileNotFound: description_ = "fileNotFound(" + text_ + ")"; break;
    case Kind::invalidSize:
        description_ = "invalidSize(" + text_ + ", expected: " + std::to_string(expected) +
                       ", actual: " + std::to_string(actual) + ")";
        break;
    case Kind::malformed: description_ = "malformed(" + text_ + ")"; break;
    case Kind::tokenizerLoadFailed: description_ = "tokenizerLoadFailed(" + text_ + ")"; break;
    }
}

PocketTtsConstantsBundle PocketTtsConstantsLoader::load(const fs::path& root) {
    const fs::path dir = root / "constants_bin";
    PocketTtsConstantsBundle bundle;

    const fs::path bos = dir / "bos_emb.bin";
    if (!fs::exists(bos)) throw LoadError::fileNotFound("bos_emb");
    const std::string bosBytes = tts_files::readWholeFile(bos);
    // 32 floats take 128 bytes. Up to three extra bytes are accepted and ignored, because dividing
    // by 4 still gives 32.
    if (bosBytes.size() < 128 || bosBytes.size() > 131)
        throw LoadError::invalidSize("bos_emb", 32, std::int64_t(bosBytes.size() / 4));
    bundle.bosEmbedding = floatsOf(bosBytes, 32);

    const fs::path table = dir / "text_embed_table.bin";
    if (!fs::exists(table)) throw LoadError::fileNotFound("text_embed_table");
    const std::string tableBytes = tts_files::readWholeFile(table);
    const std::size_t count = tableBytes.size() / 4;
    // The table must consist of whole rows of 1024 floats: 8192 bytes make 2048 floats, or two
    // rows, while 6000 bytes make 1500 floats and are refused. An empty file fails on the first
    // test.
    if (count < 1 || count % 1024 != 0) throw LoadError::invalidSize("text_embed_table", 1024, std::int64_t(count));
    bundle.textEmbedTable = floatsOf(tableBytes, count);

    const fs::path tokenizer = dir / "tokenizer.model";
    if (!fs::exists(tokenizer)) throw LoadError::fileNotFound("tokenizer.model");
    const std::string tokenizerBytes = tts_files::readWholeFile(tokenizer);
    try {
        bundle.tokenizer = SentencePieceTokenizer(tokenizerBytes);
    } catch (const SentencePieceProto::ParseError& error) {
        throw LoadError::tokenizerLoadFailed(error.what());
    }

    // A missing file leaves this empty and the load goes on, but a file of the wrong size makes
    // the whole load fail.
    bundle.bosBeforeVoice = loadBosBeforeVoiceIfPresent(dir);
    constantsLoaderLogger().info("Loaded PocketTTS constants from " + root.filename().string());
    return bundle;
}

std::optional<std::vector<float>> PocketTtsConstantsLoader::loadBosBeforeVoiceIfPresent(const fs::path& dir) {
    const fs::path file = dir / "bos_before_voice.bin";
    if (!fs::exists(file)) {
        constantsLoaderLogger().debug(
            "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail until the "
            "language pack is updated");
        return std::nullopt;
    }
    if (!fs::exists(file)) throw LoadError::fileNotFound("bos_before_voice");
    const std::string bytes = tts_files::readWholeFile(file);
    // Accepts 1024 floats with at most three stray bytes, the same tolerance as for bos_emb.
    if (bytes.size() < 4096 || bytes.size() > 4099)
        throw LoadError::invalidSize("bos_before_voice", 1024, std::int64_t(bytes.size() / 4));
    return floatsOf(bytes, 1024);
}

std::string PocketTtsConstantsLoader::cleanVoiceName(std::string_view name) {
    std::string cleaned;
    // Dots, slashes and hyphens are dropped, so "../a_b" becomes "a_b" and loadVoice looks
    // directly inside constants_bin. Different names can end up as the same file.
    for (char32_t c : text::codePoints(name))
        if (c == U'_' || text::isLetterOrNumber(c)) text::appendUtf8(cleaned, c);
    return cleaned;
}

// Reads the layout of a safetensors file: an 8-byte header length, a JSON header, then the tensor
// data. No tensor data is copied; the result says where each tensor lies.
std::map<std::string, PocketTtsConstantsLoader::SafetensorsTensor> PocketTtsConstantsLoader::parseSafetensors(
    std::string_view bytes, const std::string& label) {
    const std::string L = label + ".safetensors: ";
    const auto size = std::int64_t(bytes.size());
    if (bytes.size() < 8) throw LoadError::invalidSize(L + "too small", 8, size);
    std::uint64_t n = 0;
    // The length is little-endian: first bytes 16 and 1 followed by zeros give 16 + 256 = 272. The
    // cast to an unsigned byte keeps a negative char from filling the upper bits with ones.
    for (int i = 0; i < 8; ++i) n |= std::uint64_t(static_cast<std::uint8_t>(bytes[std::size_t(i)])) << (8 * i);
    // Without this test a huge length would become negative in the cast and pass the comparison
    // with the file size.
    if (n > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        throw LoadError::invalidSize(L + "header length " + std::to_string(n) + " exceeds Int.max",
                                     std::numeric_limits<std::int64_t>::max(), size);
    const auto N = std::int64_t(n);
    // size - 8 cannot be negative here, because files under 8 bytes were refused above. A 100-byte
    // file allows a header of up to 92 bytes.
    if (N > size - 8) throw LoadError::invalidSize(L + "header overflow", size, N);
    nlohmann::json header;
    try {
        header = nlohmann::json::parse(bytes.substr(8, std::size_t(N)));
    } catch (const nlohmann::json::exception& error) {
        throw LoadError::malformed(L + "header JSON parse failed: " + error.what());
    }
    if (!header.is_object()) throw LoadError::malformed(L + "header is not a JSON object");

    std::map<std::string, SafetensorsTensor> tensors;
    for (const auto& [key, value] : header.items()) {
        // "__metadata__" holds free text about the file and no tensor. Other members that are not
        // objects are skipped too, without an error.
        if (key == "__metadata__" || !value.is_object()) continue;
        const auto dtype = value.find("dtype");
        const auto shape = value.find("shape");
        const auto offsets = value.find("data_offsets");
        if (dtype == value.end() || !dtype->is_string() || shape == value.end() || !shape->is_array() ||
            offsets == value.end() || !offsets->is_array() || offsets->size() != 2)
            throw LoadError::malformed(L + "malformed entry '" + key + "'");
        SafetensorsTensor tensor;
        tensor.dtype = dtype->get<std::string>();
        for (const auto& element : *shape) {
            if (!element.is_number()) throw LoadError::malformed(L + "bad shape for '" + key + "'");
            // A dimension written as a float is cut to its whole part, so 16.0 counts as 16.
            tensor.shape.push_back(element.is_number_float() ? std::int64_t(element.get<double>())
                                                             : element.get<std::int64_t>());
        }
        if (!(*offsets)[0].is_number() || !(*offsets)[1].is_number())
            throw LoadError::malformed(L + "bad offsets for '" + key + "'");
        const auto asInt = [](const nlohmann::json& v) {
            return v.is_number_float() ? std::int64_t(v.get<double>()) : v.get<std::int64_t>();
        };
        const std::int64_t start = asInt((*offsets)[0]), end = asInt((*offsets)[1]);
        if (end < start) throw LoadError::invalidSize(L + "negative span for '" + key + "'", start, end);
        // Offsets in the header count from the end of the header, so the length field and the
        // header are added: with N = 272 and start = 64 the tensor begins at byte 344 of the file.
        tensor.byteOffset = 8 + N + start;
        tensor.byteCount = end - start;
        // A negative start, or a span past the end, would read outside the file.
        if (start < 0 || tensor.byteCount > size - tensor.byteOffset)
            throw LoadError::invalidSize(L + "tensor '" + key + "' overflows file", size,
                                         tensor.byteOffset + tensor.byteCount);
        tensors.emplace(key, std::move(tensor));
    }
    return tensors;
}

PocketTtsVoiceCacheSnapshot PocketTtsConstantsLoader::loadVoiceSnapshot(const fs::path& file, const std::string& V) {
    const std::string bytes = tts_files::readWholeFile(file);
    const auto tensors = parseSafetensors(bytes, V);
    const std::string L = V + ".safetensors: ";
    // The maps point into `tensors`, which therefore has to outlive them. Being ordered by layer,
    // they also fix the order in which layers are added to the snapshot.
    std::map<std::int64_t, const SafetensorsTensor*> caches, offsets;
    for (const auto& [name, tensor] : tensors) {
        if (auto i = layerIndex(name, ".self_attn/cache")) caches[*i] = &tensor;
        else if (auto j = layerIndex(name, ".self_attn/offset")) offsets[*j] = &tensor;
    }
    if (caches.empty()) throw LoadError::invalidSize(L + "no transformer.layers.*.self_attn/cache entries", 1, 0);
    std::set<std::int64_t> cacheIdx, offsetIdx;
    for (const auto& entry : caches) cacheIdx.insert(entry.first);
    for (const auto& entry : offsets) offsetIdx.insert(entry.first);
    // Each cache needs an offset and the other way round; the lookup by layer in the loop below
    // depends on it.
    if (cacheIdx != offsetIdx)
        throw LoadError::malformed(L + "cache/offset layer indices differ " + "(caches: " + listText(cacheIdx) +
                                   ", offsets: " + listText(offsetIdx) + ")");
    std::int64_t expect = 0;
    for (std::int64_t index : cacheIdx) {
        // The set is sorted, so the first mismatch is the lowest gap: layers 0, 1 and 3 fail with
        // expected 2 and actual 3. Since layers start at 0 without gaps, a position in
        // snapshot.layers is the layer's number.
        if (index != expect)
            throw LoadError::invalidSize(L + "layer indices not contiguous (gap at " + std::to_string(expect) + ")",
                                         expect, index);
        ++expect;
    }
    const auto& first = caches.begin()->second->shape;
    // Only the third dimension may vary between voices; it becomes cacheSeqLen, so a shape of [2,
    // 1, 512, 16, 64] gives 512. The other layers must then match layer 0 in full.
    if (first.size() != 5 || first[0] != 2 || first[1] != 1 || first[3] != 16 || first[4] != 64)
        throw LoadError::malformed(L + "unexpected cache shape " + listText(first));
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = first[2];
    for (const auto& [n, cache] : caches) {
        if (cache->shape != first)
            throw LoadError::malformed(L + "cache shape mismatch at layer " + std::to_string(n) + " (" +
                                       listText(cache->shape) + " vs " + listText(first) + ")");
        if (cache->dtype != "F32")
            throw LoadError::malformed(L + "layer " + std::to_string(n) + " cache dtype " + cache->dtype + " (want F32)");
        PocketTtsVoiceCacheSnapshot::LayerCache layer;
        // byteOffset counts from the start of the file, so it indexes `bytes` directly. The floats
        // are copied, which lets the snapshot outlive the file's text.
        layer.cache = floatsOf(std::string_view(bytes).substr(std::size_t(cache->byteOffset)),
                               std::size_t(cache->byteCount / 4));
        const SafetensorsTensor* offset = offsets.at(n);
        if (offset->dtype != "I64" || offset->shape != std::vector<std::int64_t>{1})
            throw LoadError::malformed(L + "layer " + std::to_string(n) + " offset " + "shape/dtype unexpected (" +
                                       listText(offset->shape) + ", " + offset->dtype + ")");
        // Never read past the tensor's own span.
        if (offset->byteCount < 8)
            throw LoadError::invalidSize(L + "layer " + std::to_string(n) + " offset too short", 8, offset->byteCount);
        std::int64_t value = 0;
        // memcpy is used because the offset in the file need not be aligned for a 64-bit integer.
        std::memcpy(&value, bytes.data() + offset->byteOffset, 8);
        layer.offset = value;
        snapshot.layers.push_back(std::move(layer));
    }
    return snapshot;
}

PocketTtsVoiceData PocketTtsConstantsLoader::loadVoice(const std::string& name, const fs::path& root) {
    const std::string cleaned = cleanVoiceName(name);
    // A name such as "--" has nothing left after cleaning, and would otherwise lead to a file
    // called just ".safetensors".
    if (cleaned.empty()) throw LoadError::fileNotFound("invalid voice name: " + name);
    const fs::path file = root / "constants_bin" / (cleaned + ".safetensors");
    if (!fs::exists(file)) throw LoadError::fileNotFound(cleaned + ".safetensors");
    PocketTtsVoiceData voice;
    // Must be set before the log line below, which reads the layer count and length through it.
    voice.cacheSnapshot = loadVoiceSnapshot(file, cleaned);
    constantsLoaderLogger().info("Loaded PocketTTS voice '" + cleaned + "' from safetensors (" +
                                 std::to_string(voice.cacheSnapshot->layers.size()) +
                                 " layers, seq=" + std::to_string(voice.cacheSnapshot->cacheSeqLen) + ")");
    return voice;
}

}  // namespace brookvoice
