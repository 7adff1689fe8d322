/*
 * Turns a model's JSON configuration into checked numbers and back. fromJsonText parses and hands
 * over to fromJson, which maps the keys to camel case, reads every field as required, and only
 * then checks ranges, so the queue sizes and nFFT can be computed from the result without further
 * checks. Bad configurations end in invalid, which throws LSEENDError with the
 * initializationFailed code.
 */
#include "Brookvoice/StreamingDiarization/LSEENDMetadata.h"

#include <cctype>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "Brookvoice/StreamingDiarization/LSEENDError.h"

namespace brookvoice {

namespace {

// "enc_n_layers" -> "encNLayers"; a key without underscores stays as written.
std::string fromSnakeCase(const std::string& key) {
    if (key.find('_') == std::string::npos) return key;
    std::string out;
    bool first = true;
    std::size_t start = 0;
    // The bound is inclusive so that the last word is handled: there end becomes key.size(), and
    // start moves one past it to stop the loop. An underscore at the end gives one empty word,
    // which adds nothing.
    while (start <= key.size()) {
        const std::size_t end = std::min(key.find('_', start), key.size());
        std::string word = key.substr(start, end - start);
        for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!first && !word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        out += word;
        first = false;
        start = end + 1;
    }
    return out;
}

// Being noreturn matters to the callers: they use the iterator or value right after the check,
// with no return of their own.
[[noreturn]] void invalid(const std::string& what) {
    throw LSEENDError::initializationFailed("Invalid `config` in model metadata: " + what);
}

}  // namespace

std::int64_t LSEENDMetadata::nFFT() const {
    // The smallest power of two not below winLength: 200 gives 256, and 256 stays 256. The upper
    // limit fromJson puts on winLength keeps the doubling from overflowing.
    std::int64_t n = 1;
    while (n < winLength) n *= 2;
    return n;
}

LSEENDMetadata LSEENDMetadata::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) invalid("not a JSON object");
    std::map<std::string, const nlohmann::json*> byField;
    // emplace keeps the first of two keys that map to one field. The JSON object iterates in
    // sorted order and 'S' sorts before '_', so chunkSize wins over chunk_size. The map points
    // into json, which must outlive it.
    for (const auto& [key, value] : json.items()) byField.emplace(fromSnakeCase(key), &value);

    LSEENDMetadata m;
    auto integer = [&](const char* field, std::int64_t& into) {
        auto it = byField.find(field);
        if (it == byField.end()) invalid(std::string("missing key ") + field);
        const auto& v = *it->second;
        if (v.is_number_integer()) {
            into = v.get<std::int64_t>();
        } else if (v.is_number_float() && std::isfinite(v.get<double>()) && std::trunc(v.get<double>()) == v.get<double>() &&
                   std::fabs(v.get<double>()) < 9.0e18) {
            // Whole numbers written as floats are accepted, so 8000.0 reads as 8000 while 0.5 is
            // refused. The 9.0e18 limit keeps the cast inside the 64-bit range.
            into = static_cast<std::int64_t>(v.get<double>());
        } else {
            invalid(std::string("key ") + field + " is not an integer");
        }
    };
    integer("chunkSize", m.chunkSize);
    {
        auto it = byField.find("frameDurationSeconds");
        if (it == byField.end()) invalid("missing key frameDurationSeconds");
        if (!it->second->is_number()) invalid("key frameDurationSeconds is not a number");
        m.frameDurationSeconds = it->second->get<float>();
    }
    integer("maxSpeakers", m.maxSpeakers);
    integer("sampleRate", m.sampleRate);
    integer("maxNspks", m.maxNspks);
    integer("hopLength", m.hopLength);
    integer("winLength", m.winLength);
    integer("nMels", m.nMels);
    integer("contextSize", m.contextSize);
    integer("subsampling", m.subsampling);
    integer("convDelay", m.convDelay);
    integer("nUnits", m.nUnits);
    integer("nHeads", m.nHeads);
    integer("encNLayers", m.encNLayers);
    integer("decNLayers", m.decNLayers);
    integer("convKernelSize", m.convKernelSize);

    // Sizes the feature stream divides by or allocates with: a model whose
    // numbers cannot describe a stream is refused here, by name.
    auto atLeast = [](const char* field, std::int64_t value, std::int64_t least) {
        if (value < least || value > (std::int64_t{1} << 31))
            invalid(std::string("key ") + field + " is out of range (" + std::to_string(value) + ")");
    };
    atLeast("chunkSize", m.chunkSize, 1);
    atLeast("maxSpeakers", m.maxSpeakers, 1);
    atLeast("sampleRate", m.sampleRate, 1);
    atLeast("maxNspks", m.maxNspks, 1);
    atLeast("hopLength", m.hopLength, 1);
    atLeast("winLength", m.winLength, 1);
    atLeast("nMels", m.nMels, 1);
    // The mel queue is built with contextSize + 1 - subsampling, which would be negative below
    // this limit: subsampling 10 needs a contextSize of at least 9.
    atLeast("contextSize", m.contextSize, m.subsampling - 1);
    atLeast("subsampling", m.subsampling, 1);
    atLeast("convDelay", m.convDelay, 0);
    atLeast("nUnits", m.nUnits, 1);
    atLeast("nHeads", m.nHeads, 1);
    atLeast("encNLayers", m.encNLayers, 0);
    atLeast("decNLayers", m.decNLayers, 0);
    atLeast("convKernelSize", m.convKernelSize, 0);
    // Written as a negated comparison so that NaN is refused as well.
    if (!(m.frameDurationSeconds > 0) || !std::isfinite(m.frameDurationSeconds))
        invalid("key frameDurationSeconds is out of range");
    // The audio queue is built with nFFT / 2 - hopLength, which must not be negative. A winLength
    // of 200 gives half a frame of 128: hop 80 leaves 48, hop 160 is refused.
    if (m.nFFT() / 2 < m.hopLength) invalid("key hopLength is longer than half the analysis frame");
    return m;
}

LSEENDMetadata LSEENDMetadata::fromJsonText(const std::string& text) {
    // With exceptions turned off, bad text yields a discarded value, so callers see LSEENDError
    // rather than the JSON library's own exception.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) invalid("not valid JSON");
    return fromJson(json);
}

// The keys carry no underscores, so fromJson takes them as they are and reads the same values
// back.
nlohmann::json LSEENDMetadata::toJson() const {
    return {{"chunkSize", chunkSize},     {"frameDurationSeconds", frameDurationSeconds},
            {"maxSpeakers", maxSpeakers}, {"sampleRate", sampleRate},
            {"maxNspks", maxNspks},       {"hopLength", hopLength},
            {"winLength", winLength},     {"nMels", nMels},
            {"contextSize", contextSize}, {"subsampling", subsampling},
            {"convDelay", convDelay},     {"nUnits", nUnits},
            {"nHeads", nHeads},           {"encNLayers", encNLayers},
            {"decNLayers", decNLayers},   {"convKernelSize", convKernelSize}};
}

}  // namespace brookvoice
