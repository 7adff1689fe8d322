#pragma once
// One known voice of the speaker database: its id and name, a main embedding
// that stands for the voice, the speech time attributed to it and a bounded
// history of per-segment embeddings the main embedding is rebuilt from.
//
// `RawEmbedding` is one entry of that history; `SendableSpeaker` is a flat,
// integer-keyed snapshot for other threads and for display. All three are
// plain values. Embeddings are stored normalised to unit length (the
// diarization vector helper's L2 normalisation).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Brookvoice/Diarization/SegmentId.h"

namespace brookvoice {

using SpeakerClock = std::chrono::system_clock;
using SpeakerTime = SpeakerClock::time_point;

// The value of a base-10 signed 64-bit id: an optional "+" or "-" and one or
// more ASCII digits, nothing else, within range. Nothing otherwise.
std::optional<std::int64_t> numericSpeakerId(std::string_view id);

struct RawEmbedding {
    // Stores the embedding normalised.
    RawEmbedding(SegmentId segmentId, const std::vector<float>& embedding, SpeakerTime timestamp);

    SegmentId segmentId;
    std::vector<float> embedding;
    SpeakerTime timestamp;

    // {"segmentId", "embedding", "timestamp"}: the UUID's text and the time as
    // seconds since 1970 (a number). Reading takes the values as they stand
    // and throws nlohmann::json::exception for a missing key or a wrong type.
    nlohmann::ordered_json toJson() const;
    static RawEmbedding fromJson(const nlohmann::json& json);

private:
    RawEmbedding() = default;
};

struct SendableSpeaker;

class Speaker {
public:
    static constexpr std::size_t maxRawEmbeddings = 50;

    // An absent id becomes a fresh random UUID text; an absent name the id;
    // absent times the current time (taken once). The embedding is normalised.
    explicit Speaker(std::optional<std::string> id = std::nullopt, std::optional<std::string> name = std::nullopt,
                     const std::vector<float>& currentEmbedding = {}, float duration = 0,
                     std::optional<SpeakerTime> createdAt = std::nullopt,
                     std::optional<SpeakerTime> updatedAt = std::nullopt, bool isPermanent = false);

    const std::string& id() const { return id_; }

    std::string name;
    std::vector<float> currentEmbedding;
    float duration = 0;
    SpeakerTime createdAt;
    SpeakerTime updatedAt;
    std::int64_t updateCount = 1;
    std::vector<RawEmbedding> rawEmbeddings;
    bool isPermanent = false;

    // Adds one history entry (an embedding whose squares sum to 0.01 or less
    // is ignored), dropping the first entry when 50 are held, and rebuilds the
    // main embedding.
    void addRawEmbedding(const RawEmbedding& entry);
    // The normalised mean of the history entries as long as the first one.
    void recalculateMainEmbedding();
    // Removes the first entry of that segment and rebuilds; nothing when none.
    std::optional<RawEmbedding> removeRawEmbedding(const SegmentId& segmentId);
    // Folds one segment in: a history entry, then smoothing towards it with
    // `alpha`; duration, update time and count move on.
    void updateMainEmbedding(float duration, const std::vector<float>& embedding, const SegmentId& segmentId,
                             float alpha);
    // Absorbs another speaker: histories joined (the newest 50 kept, newest
    // first, when longer), durations and update counts added.
    void mergeWith(const Speaker& other, const std::optional<std::string>& keepName = std::nullopt);

    SendableSpeaker toSendable() const;

    // Keys in field order; see RawEmbedding for the forms of times and UUIDs.
    nlohmann::ordered_json toJson() const;
    static Speaker fromJson(const nlohmann::json& json);

    // Speakers are one when their ids are.
    bool operator==(const Speaker& other) const { return id_ == other.id_; }

private:
    std::string id_;
};

struct SendableSpeaker {
    SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                    SpeakerTime createdAt, SpeakerTime updatedAt);
    // The id read as a number, or the non-negative hash of its text.
    explicit SendableSpeaker(const Speaker& speaker);

    std::int64_t id;
    std::string name;
    float duration;
    std::vector<float> mainEmbedding;
    SpeakerTime createdAt;
    SpeakerTime updatedAt;

    // The name, or "Speaker #<id>" when it is empty.
    std::string label() const;
    bool operator==(const SendableSpeaker& other) const { return id == other.id && name == other.name; }
};

}  // namespace brookvoice

template <>
struct std::hash<brookvoice::Speaker> {
    std::size_t operator()(const brookvoice::Speaker& speaker) const noexcept {
        return std::hash<std::string>{}(speaker.id());
    }
};

template <>
struct std::hash<brookvoice::SendableSpeaker> {
    std::size_t operator()(const brookvoice::SendableSpeaker& speaker) const noexcept {
        return std::hash<std::int64_t>{}(speaker.id);
    }
};
