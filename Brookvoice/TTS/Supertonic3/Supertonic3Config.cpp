/*
 * Converts the configuration between JSON text and the struct. Decoding goes through two helpers
 * that look up a key and check its type, so each failure names the key at fault; encoding writes
 * the same layout, which decode can read back.
 */
#include "Brookvoice/TTS/Supertonic3/Supertonic3Config.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Brookvoice/TTS/Supertonic3/Supertonic3Constants.h"
#include "platform/fs/JsonText.h"

namespace brookvoice {

namespace {

// The returned reference points into the given document and is valid only as long as that lives.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) throw std::runtime_error("expected an object holding \"" + std::string(key) + "\"");
    auto it = object.find(key);
    if (it == object.end()) throw std::runtime_error("the key \"" + std::string(key) + "\" is missing");
    return *it;
}

// Numbers written with a fraction, such as 44100.0, are refused.
std::int64_t integer(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = member(object, key);
    if (value.is_number_integer()) {
        // The library also counts unsigned values as integers, and one above INT64_MAX would turn
        // negative in the conversion below.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            throw std::runtime_error("the value of \"" + std::string(key) + "\" is out of range");
        return value.get<std::int64_t>();
    }
    throw std::runtime_error("the value of \"" + std::string(key) + "\" is not an integer");
}

}  // namespace

const Supertonic3Config& Supertonic3Config::defaults() {
    static const Supertonic3Config value{{Supertonic3Constants::sampleRate, Supertonic3Constants::baseChunkSize},
                                         {Supertonic3Constants::chunkCompressFactor, Supertonic3Constants::latentDim}};
    return value;
}

Supertonic3Config Supertonic3Config::decode(std::string_view json) {
    const nlohmann::json root = platform::parseJson(json);
    // Checked before any lookup, or broken JSON would be reported as a missing object.
    if (root.is_discarded()) throw std::runtime_error("the document is not valid JSON");
    const nlohmann::json& ae = member(root, "ae");
    const nlohmann::json& ttl = member(root, "ttl");
    // Values fill the struct by position and are read left to right, so the first bad key in this
    // order is the one reported.
    return Supertonic3Config{{integer(ae, "sample_rate"), integer(ae, "base_chunk_size")},
                             {integer(ttl, "chunk_compress_factor"), integer(ttl, "latent_dim")}};
}

std::string Supertonic3Config::encode() const {
    // Nested lists of pairs that start with a string become JSON objects, not arrays.
    const nlohmann::json doc{{"ae", {{"sample_rate", ae.sampleRate}, {"base_chunk_size", ae.baseChunkSize}}},
                             {"ttl", {{"chunk_compress_factor", ttl.chunkCompressFactor}, {"latent_dim", ttl.latentDim}}}};
    return platform::jsonText(doc);
}

}  // namespace brookvoice
