/*
 * Maps voices and quantizations to their text names and back, and loads a voice's style vectors
 * from JSON. Parsing a name walks the allCases list and compares rawValue, so both directions rest
 * on one table. File names and download variants are built from the same raw names. Loading runs
 * in three stages, reading the bytes, decoding both components and checking their shapes, and a
 * failure at one of them throws before a style is returned.
 */
#include "Brookvoice/TTS/Supertonic3/Supertonic3Voice.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3Constants.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3Error.h"
#include "Brookvoice/TTS/TtsFiles.h"
#include "platform/fs/JsonText.h"

namespace brookvoice {

// fromRawValue searches this list, so a quantization left out of it could not be parsed from its
// name.
const std::vector<Supertonic3Quantization>& Supertonic3Quantizations::allCases() {
    static const std::vector<Supertonic3Quantization> cases{Supertonic3Quantization::int8, Supertonic3Quantization::int6,
                                                            Supertonic3Quantization::int4};
    return cases;
}

std::string_view Supertonic3Quantizations::rawValue(Supertonic3Quantization q) {
    switch (q) {
        case Supertonic3Quantization::int8: return "int8";
        case Supertonic3Quantization::int6: return "int6";
        case Supertonic3Quantization::int4: return "int4";
    }
    // Reached only by a value that matches no enumerator.
    return "int4";
}

std::optional<Supertonic3Quantization> Supertonic3Quantizations::fromRawValue(std::string_view raw) {
    for (auto q : allCases())
        if (rawValue(q) == raw) return q;
    return std::nullopt;
}

// Joins a prefix and the quantization, as in "dyn-int8" or "ane-int4". The fp16 kind has no
// variant name and ignores the quantization.
std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const {
    switch (kind) {
        case Kind::dynamic: return "dyn-" + std::string(Supertonic3Quantizations::rawValue(quantization));
        case Kind::aneBucketed: return "ane-" + std::string(Supertonic3Quantizations::rawValue(quantization));
        case Kind::fp16Dynamic: return std::nullopt;
    }
    return std::nullopt;
}

const std::vector<Supertonic3Voice>& Supertonic3Voices::allCases() {
    static const std::vector<Supertonic3Voice> cases{Supertonic3Voice::f1, Supertonic3Voice::f2, Supertonic3Voice::f3,
                                                     Supertonic3Voice::f4, Supertonic3Voice::f5, Supertonic3Voice::m1,
                                                     Supertonic3Voice::m2, Supertonic3Voice::m3, Supertonic3Voice::m4,
                                                     Supertonic3Voice::m5};
    return cases;
}

std::string_view Supertonic3Voices::rawValue(Supertonic3Voice voice) {
    // Indexed by the enumerator's integer value, so the names must stay in the enum's order,
    // counting from 0.
    static const char* names[] = {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};
    return names[static_cast<int>(voice)];
}

// The match is exact, so "f1" finds nothing here; fromName uppercases first and accepts it.
std::optional<Supertonic3Voice> Supertonic3Voices::fromRawValue(std::string_view raw) {
    for (auto v : allCases())
        if (rawValue(v) == raw) return v;
    return std::nullopt;
}

std::optional<Supertonic3Voice> Supertonic3Voices::fromName(std::string_view name) {
    return fromRawValue(text::uppercased(name));
}

std::string Supertonic3Voices::fileName(Supertonic3Voice voice) {
    return "voice_styles/" + std::string(rawValue(voice)) + ".json";
}

namespace {

// One style tensor: its numbers in a flat list, and the shape the file states for it.
struct Component {
    std::vector<float> values;
    std::vector<std::int64_t> dims;
};

// Reports problems as plain runtime errors that name the key; load catches them and adds the file
// path.
Component decodeComponent(const nlohmann::json& root, const char* key) {
    auto it = root.find(key);
    if (it == root.end() || !it->is_object()) throw std::runtime_error(std::string("key '") + key + "' not found");
    const nlohmann::json& c = *it;
    for (const char* required : {"data", "dims", "type"})
        if (!c.contains(required)) throw std::runtime_error(std::string("key '") + required + "' not found in '" + key + "'");
    // The type has to be present and a string, but its content does not affect decoding.
    if (!c["type"].is_string()) throw std::runtime_error(std::string("'type' of '") + key + "' is not a string");
    Component out;
    for (const auto& d : c["dims"]) {
        if (!d.is_number_integer()) throw std::runtime_error(std::string("'dims' of '") + key + "' holds a non-integer");
        out.dims.push_back(d.get<std::int64_t>());
    }
    std::int64_t product = 1;
    for (auto d : out.dims) product *= d;
    // The product only sizes the reservation. Holding it between 0 and 16,777,216 keeps a negative
    // or huge shape from requesting an absurd amount of memory, and the vector still grows if more
    // values come.
    out.values.reserve(std::size_t(std::clamp<std::int64_t>(product, 0, std::int64_t(1) << 24)));
    const nlohmann::json& data = c["data"];
    if (!data.is_array()) throw std::runtime_error(std::string("'data' of '") + key + "' is not a list");
    // Flattens the three levels with the last dimension running fastest: [[[1, 2], [3, 4]]]
    // becomes 1, 2, 3, 4.
    for (const auto& outer : data) {
        if (!outer.is_array()) throw std::runtime_error(std::string("'data' of '") + key + "' is not nested three deep");
        for (const auto& middle : outer) {
            if (!middle.is_array()) throw std::runtime_error(std::string("'data' of '") + key + "' is not nested three deep");
            for (const auto& value : middle) {
                if (!value.is_number()) throw std::runtime_error(std::string("'data' of '") + key + "' holds a non-number");
                out.values.push_back(value.get<float>());
            }
        }
    }
    return out;
}

}  // namespace

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path& file) {
    std::string bytes;
    // Reading and decoding have separate handlers, so the message tells an unreadable file from a
    // malformed one, which carries the "decode: " prefix.
    try {
        bytes = tts_files::readWholeFile(file);
    } catch (const std::exception& error) {
        throw Supertonic3Error::voiceStyleLoadFailed(file.string(), error.what());
    }
    Component ttl, dp;
    try {
        const nlohmann::json root = platform::parseJson(bytes);
        // A discarded value is how the JSON library marks a failed parse without throwing; the
        // throw here sends it through the same handler as the other decoding errors.
        if (root.is_discarded()) throw std::runtime_error("the data is not valid JSON");
        if (!root.is_object()) throw std::runtime_error("expected an object");
        ttl = decodeComponent(root, "style_ttl");
        dp = decodeComponent(root, "style_dp");
    } catch (const std::exception& error) {
        throw Supertonic3Error::voiceStyleLoadFailed(file.string(), std::string("decode: ") + error.what());
    }
    const std::vector<std::int64_t> ttlShape{1, Supertonic3Constants::ttlStyleTokens, Supertonic3Constants::ttlStyleDim};
    const std::vector<std::int64_t> dpShape{1, Supertonic3Constants::dpStyleTokens, Supertonic3Constants::dpStyleDim};
    // The whole list is compared, so a missing leading 1 is a mismatch even if the element count
    // agrees. These checks stand outside the try block, and their error reaches the caller as it
    // is.
    if (ttl.dims != ttlShape) throw Supertonic3Error::voiceStyleShapeMismatch("style_ttl", ttlShape, ttl.dims);
    if (dp.dims != dpShape) throw Supertonic3Error::voiceStyleShapeMismatch("style_dp", dpShape, dp.dims);
    // The style is named after the file without folder or extension: "voice_styles/F3.json" gives
    // "F3". The vectors are moved, so ttl and dp must not be read afterwards.
    return {file.stem().string(), std::move(ttl.values), std::move(ttl.dims), std::move(dp.values), std::move(dp.dims)};
}

}  // namespace brookvoice
