/*
 * Keeps a speaker's main embedding in step with a bounded history of segment embeddings, and
 * converts speakers to and from JSON and into flat snapshots. Each method that changes the history
 * ends up in recalculateMainEmbedding, which replaces the main embedding with the history's mean,
 * so smoothing towards a new segment has to come after that step. Embeddings are normalised on
 * construction and after averaging or blending, whereas the JSON readers restore the stored
 * numbers as they are.
 */
#include "Brookvoice/OnlineDiarization/Speaker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "Brookvoice/Diarization/JsonFields.h"
#include "Brookvoice/Diarization/VDSPOperations.h"

namespace brookvoice {

namespace {

using Json = nlohmann::json;
using json_fields::number;
using json_fields::text;
using json_fields::wrongType;

// The squared length of the vector. Callers compare it with 0.01, which is a length of 0.1: {0.05,
// 0.05} gives 0.005 and is refused, as is an empty vector with its sum of 0.
float sumOfSquares(const std::vector<float>& v) {
    float sum = 0;
    for (float x : v) sum += x * x;
    return sum;
}

std::vector<float> floats(const Json& json, const std::string& key) { return json_fields::numbers<float>(json, key); }

double secondsSince1970(SpeakerTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

SpeakerTime timeFrom(const Json& json, const std::string& key) {
    // A 64-bit clock counting nanoseconds reaches about 9.22e9 seconds either side of 1970, so the
    // limit of 9.0e9 keeps the cast below from overflowing. Writing the test as a negation also
    // turns away NaN, for which the comparison is false.
    const double seconds = number(json, key);
    // Far outside what the clock can hold is not a time.
    if (!(std::fabs(seconds) < 9.0e9)) wrongType(key);
    return SpeakerTime(std::chrono::duration_cast<SpeakerClock::duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace

// Reads the digits by hand so that spaces, trailing text and overflow all give nothing. For "-42"
// the value runs 0, -4, -42 and is returned as it stands; for "42" it is negated at the end.
// Leading zeros are accepted, so "007" and "7" are different texts with the same number.
std::optional<std::int64_t> numericSpeakerId(std::string_view id) {
    std::size_t at = 0;
    bool negative = false;
    if (!id.empty() && (id[0] == '+' || id[0] == '-')) {
        negative = id[0] == '-';
        at = 1;
    }
    // Covers both the empty text and a sign with no digits after it.
    if (at == id.size()) return std::nullopt;
    // Accumulate as a negative number so that the smallest value fits.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (; at < id.size(); ++at) {
        const char c = id[at];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. At -922337203685477580 a
        // next digit of 8 passes and lands exactly on the lowest value; for a 9 the bound becomes
        // -922337203685477579 and the id is refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The lowest value has no positive counterpart in 64 bits, so negating it would overflow.
    if (value == lowest) return std::nullopt;
    return -value;
}

RawEmbedding::RawEmbedding(SegmentId segmentId, const std::vector<float>& embedding, SpeakerTime timestamp)
    : segmentId(segmentId), embedding(VDSPOperations::l2Normalize(embedding)), timestamp(timestamp) {}

nlohmann::ordered_json RawEmbedding::toJson() const {
    nlohmann::ordered_json json;
    json["segmentId"] = segmentIdText(segmentId);
    json["embedding"] = embedding;
    json["timestamp"] = secondsSince1970(timestamp);
    return json;
}

// Fills the fields one by one instead of using the public constructor, which would normalise the
// embedding again and could shift its stored digits.
RawEmbedding RawEmbedding::fromJson(const nlohmann::json& json) {
    RawEmbedding entry;
    auto id = parseSegmentId(text(json, "segmentId"));
    if (!id) wrongType("segmentId");
    entry.segmentId = *id;
    entry.embedding = floats(json, "embedding");
    entry.timestamp = timeFrom(json, "timestamp");
    return entry;
}

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name,
                 const std::vector<float>& currentEmbedding, float duration, std::optional<SpeakerTime> createdAt,
                 std::optional<SpeakerTime> updatedAt, bool isPermanent)
    : currentEmbedding(VDSPOperations::l2Normalize(currentEmbedding)),
      duration(duration),
      isPermanent(isPermanent),
      id_(id ? std::move(*id) : segmentIdText(makeRandomSegmentId())) {
    const SpeakerTime now = SpeakerClock::now();
    // Set in the body because id_ is declared after name and is therefore initialised later; an
    // initialiser for name could not fall back on it.
    this->name = name ? std::move(*name) : id_;
    this->createdAt = createdAt.value_or(now);
    this->updatedAt = updatedAt.value_or(now);
}

void Speaker::addRawEmbedding(const RawEmbedding& entry) {
    if (sumOfSquares(entry.embedding) <= 0.01f) return;
    // Room is made before the append, so a history of 50 stays at 50.
    if (rawEmbeddings.size() >= maxRawEmbeddings) rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(entry);
    recalculateMainEmbedding();
}

// The first entry fixes the dimension; entries of another length are left out of both the sum and
// the divisor. A history of {1, 0} and {0, 1} averages to {0.5, 0.5} and is normalised to about
// {0.707, 0.707}. An empty history returns early and leaves both the main embedding and updatedAt
// alone, so removing the last entry keeps the voice it gave.
void Speaker::recalculateMainEmbedding() {
    if (rawEmbeddings.empty()) return;
    const std::size_t dimension = rawEmbeddings.front().embedding.size();
    if (dimension == 0) return;
    std::vector<float> sum(dimension, 0.0f);
    std::size_t counted = 0;
    for (const auto& entry : rawEmbeddings) {
        if (entry.embedding.size() != dimension) continue;
        for (std::size_t i = 0; i < dimension; ++i) sum[i] += entry.embedding[i];
        ++counted;
    }
    if (counted == 0) return;
    for (float& v : sum) v /= static_cast<float>(counted);
    currentEmbedding = VDSPOperations::l2Normalize(sum);
    updatedAt = SpeakerClock::now();
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const SegmentId& segmentId) {
    auto it = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                           [&](const RawEmbedding& entry) { return entry.segmentId == segmentId; });
    if (it == rawEmbeddings.end()) return std::nullopt;
    // Copied first, because the erase ends the life of the element the iterator points to.
    RawEmbedding removed = *it;
    rawEmbeddings.erase(it);
    recalculateMainEmbedding();
    return removed;
}

// The order matters: addRawEmbedding first resets the main embedding to the history's mean, new
// segment included, and alpha then weights that mean against the segment. With a history of {1,
// 0}, a new {0, 1} and alpha 0.9, the mean {0.707, 0.707} blends to {0.636, 0.736} and normalises
// to about {0.654, 0.757}.
void Speaker::updateMainEmbedding(float segmentDuration, const std::vector<float>& embedding,
                                  const SegmentId& segmentId, float alpha) {
    // Returns before any change, so a near-zero embedding adds no duration and no update count
    // either.
    if (sumOfSquares(embedding) <= 0.01f) return;
    const std::vector<float> normalised = VDSPOperations::l2Normalize(embedding);
    const SpeakerTime now = SpeakerClock::now();
    addRawEmbedding(RawEmbedding(segmentId, normalised, now));
    // The lengths differ when the first history entry has another dimension than this segment. The
    // blend is then skipped, but duration and count still advance.
    if (currentEmbedding.size() == normalised.size()) {
        std::vector<float> blended(normalised.size());
        for (std::size_t i = 0; i < blended.size(); ++i)
            blended[i] = alpha * currentEmbedding[i] + (1 - alpha) * normalised[i];
        currentEmbedding = VDSPOperations::l2Normalize(blended);
    }
    duration += segmentDuration;
    updatedAt = now;
    updateCount += 1;
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
    std::vector<RawEmbedding> combined = rawEmbeddings;
    combined.insert(combined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
    if (combined.size() > maxRawEmbeddings) {
        // Sorting happens only when something must go: 30 and 30 entries make 60, and the 10
        // oldest are cut. On equal timestamps the stable sort puts this speaker's entries ahead of
        // the other's.
        std::stable_sort(combined.begin(), combined.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        combined.erase(combined.begin() + maxRawEmbeddings, combined.end());
    }
    rawEmbeddings = std::move(combined);
    duration += other.duration;
    if (keepName) name = *keepName;
    // The other speaker's voice enters only through its history; its main embedding is not read.
    recalculateMainEmbedding();
    // Needed besides the rebuild, which does not touch the time when both histories are empty.
    updatedAt = SpeakerClock::now();
    updateCount += other.updateCount;
}

SendableSpeaker Speaker::toSendable() const { return SendableSpeaker(*this); }

nlohmann::ordered_json Speaker::toJson() const {
    nlohmann::ordered_json json;
    json["id"] = id_;
    json["name"] = name;
    json["currentEmbedding"] = currentEmbedding;
    json["duration"] = duration;
    json["createdAt"] = secondsSince1970(createdAt);
    json["updatedAt"] = secondsSince1970(updatedAt);
    json["updateCount"] = updateCount;
    json["rawEmbeddings"] = nlohmann::ordered_json::array();
    for (const auto& entry : rawEmbeddings) json["rawEmbeddings"].push_back(entry.toJson());
    json["isPermanent"] = isPermanent;
    return json;
}

// Constructs with an empty embedding and then assigns the stored fields directly. Going through
// addRawEmbedding instead would rebuild the main embedding and overwrite the stored updatedAt.
Speaker Speaker::fromJson(const nlohmann::json& json) {
    Speaker speaker(text(json, "id"), text(json, "name"), {}, 0, timeFrom(json, "createdAt"),
                    timeFrom(json, "updatedAt"));
    speaker.currentEmbedding = floats(json, "currentEmbedding");
    speaker.duration = static_cast<float>(number(json, "duration"));
    speaker.updateCount = json_fields::integer(json, "updateCount");
    const Json& history = json_fields::member(json, "rawEmbeddings");
    if (!history.is_array()) wrongType("rawEmbeddings");
    for (const auto& entry : history) speaker.rawEmbeddings.push_back(RawEmbedding::fromJson(entry));
    speaker.isPermanent = json_fields::boolean(json, "isPermanent");
    return speaker;
}

SendableSpeaker::SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                                 SpeakerTime createdAt, SpeakerTime updatedAt)
    : id(id),
      name(std::move(name)),
      duration(duration),
      mainEmbedding(std::move(mainEmbedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

// An id of "12" becomes 12, while a UUID text falls back to its hash, with the mask clearing the
// sign bit. std::hash promises equal results only within one run of the program, so such an id
// must not be stored for later runs.
SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : SendableSpeaker(numericSpeakerId(speaker.id())
                          .value_or(static_cast<std::int64_t>(std::hash<std::string>{}(speaker.id()) &
                                                              std::numeric_limits<std::int64_t>::max())),
                      speaker.name, speaker.duration, speaker.currentEmbedding, speaker.createdAt,
                      speaker.updatedAt) {}

std::string SendableSpeaker::label() const { return name.empty() ? "Speaker #" + std::to_string(id) : name; }

}  // namespace brookvoice
