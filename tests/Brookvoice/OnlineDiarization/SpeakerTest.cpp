// The speaker record (history, main embedding, merging, snapshots, JSON and
// the speaker file) and the stateless speaker helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "Brookvoice/OnlineDiarization/Speaker.h"
#include "Brookvoice/OnlineDiarization/SpeakerFile.h"
#include "Brookvoice/OnlineDiarization/SpeakerUtilities.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
using namespace std::chrono_literals;
using V = std::vector<float>;

// A unit vector of `size` along `axis`, scaled.
std::vector<float> axis(std::size_t axis, std::size_t size = 4, float scale = 1.0f) {
    // Inside the body the name axis means the parameter, not this function. It must be below size.
    std::vector<float> v(size, 0.0f);
    v[axis] = scale;
    return v;
}

TEST(SpeakerTest, CreationDefaults) {
    // Without an id the speaker gets a random one, written as a 36-character UUID, and without a
    // name the id serves as the name. The embedding is scaled to unit length on the way in, so 3
    // of {3, 4} becomes 3 / 5 = 0.6.
    Speaker anonymous(std::nullopt, std::nullopt, {3, 4});
    EXPECT_EQ(anonymous.id().size(), 36u);
    EXPECT_TRUE(parseSegmentId(anonymous.id()));
    // Parsing the id and writing it again must give the same text, which holds only if both places
    // write letters in the same case.
    EXPECT_EQ(anonymous.id(), segmentIdText(*parseSegmentId(anonymous.id())));  // upper case
    EXPECT_EQ(anonymous.name, anonymous.id());
    EXPECT_EQ(anonymous.updateCount, 1);
    EXPECT_TRUE(anonymous.rawEmbeddings.empty());
    EXPECT_FLOAT_EQ(anonymous.currentEmbedding[0], 0.6f);
    EXPECT_EQ(anonymous.createdAt, anonymous.updatedAt);
    EXPECT_FALSE(anonymous.isPermanent);
    EXPECT_EQ(Speaker("7", std::nullopt, {}), Speaker("7", "other", {1}));  // one when their ids are
}

TEST(SpeakerTest, HistoryKeepsTheLast50AndIgnoresNearZeroEmbeddings) {
    Speaker speaker("1", "A", axis(0));
    const auto stamp = SpeakerClock::now();
    std::vector<SegmentId> ids;
    // One entry more than the history holds, so exactly the first, ids[0], is pushed out. The
    // entries alternate between axes 0 and 1; the last has i = 50 and therefore lies on axis 0.
    for (int i = 0; i < 51; ++i) {
        ids.push_back(makeRandomSegmentId());
        speaker.addRawEmbedding(RawEmbedding(ids.back(), axis(i % 2, 4, 2.0f), stamp));
    }
    ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
    EXPECT_EQ(speaker.rawEmbeddings.front().segmentId, ids[1]);
    EXPECT_EQ(speaker.rawEmbeddings.back().segmentId, ids[50]);
    EXPECT_FLOAT_EQ(speaker.rawEmbeddings.back().embedding[0], 1.0f);  // stored normalised

    // Folding in an embedding whose squares sum to 0.01 or less changes nothing.
    const Speaker before = speaker;
    // 0.0999 squared is about 0.00998, just under the limit of 0.01. The whole update is dropped,
    // so the 3 seconds aren't added either.
    speaker.updateMainEmbedding(3.0f, {0.0999f, 0}, makeRandomSegmentId(), 0.9f);
    speaker.addRawEmbedding(RawEmbedding(makeRandomSegmentId(), {0, 0, 0, 0}, stamp));
    EXPECT_EQ(speaker.rawEmbeddings.size(), 50u);
    // Exact comparisons: a rejected embedding must leave no trace in the duration, the time or the
    // count.
    EXPECT_EQ(speaker.duration, before.duration);
    EXPECT_EQ(speaker.updatedAt, before.updatedAt);
    EXPECT_EQ(speaker.updateCount, before.updateCount);
}

TEST(SpeakerTest, MainEmbeddingIsTheHistoryMeanThenSmoothed) {
    const auto stamp = SpeakerClock::now();
    // Entries of another length than the first are left out of the mean.
    Speaker mixed("1", "A", axis(0));
    // Assigning the history directly bypasses the methods that keep the main embedding in step, so
    // it stays as it was until it is recalculated.
    mixed.rawEmbeddings = {RawEmbedding(makeRandomSegmentId(), axis(0), stamp),
                           RawEmbedding(makeRandomSegmentId(), axis(1, 6), stamp),
                           RawEmbedding(makeRandomSegmentId(), axis(1), stamp)};
    // The six-value entry is passed over. The other two average to 0.5 on axes 0 and 1, and
    // scaling to unit length makes each 0.5 / sqrt(0.5), about 0.707.
    mixed.recalculateMainEmbedding();
    EXPECT_NEAR(mixed.currentEmbedding[0], std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(mixed.currentEmbedding[1], std::sqrt(0.5f), 1e-6);

    // Empty history and main embedding: the fold makes it the new embedding.
    Speaker empty("2", "B", {});
    // With nothing to smooth against, the new embedding is taken over, scaled by its length 5 to
    // 0.6 and 0.8. The update count starts at 1 on creation, so one update makes it 2.
    empty.updateMainEmbedding(1.5f, {0, 3, 4, 0}, makeRandomSegmentId(), 0.9f);
    EXPECT_EQ(empty.rawEmbeddings.size(), 1u);
    EXPECT_NEAR(empty.currentEmbedding[1], 0.6f, 1e-6);
    EXPECT_NEAR(empty.currentEmbedding[2], 0.8f, 1e-6);
    EXPECT_FLOAT_EQ(empty.duration, 1.5f);
    EXPECT_EQ(empty.updateCount, 2);

    // 0.9 x (normalised mean of the history with the new entry) + 0.1 x new.
    Speaker one("3", "C", axis(0));
    one.addRawEmbedding(RawEmbedding(makeRandomSegmentId(), axis(0), stamp));
    // The factor 5 must have no influence: the new embedding is scaled to unit length before it
    // enters the mean and the smoothing.
    one.updateMainEmbedding(1.0f, axis(1, 4, 5.0f), makeRandomSegmentId(), 0.9f);
    const float mean = std::sqrt(0.5f);
    // The expected value in numbers: a is about 0.636 and b about 0.736, with a length of about
    // 0.973, so the result is about 0.654 and 0.757. The final division is needed because the
    // weighted sum is shorter than 1.
    const float a = 0.9f * mean, b = 0.9f * mean + 0.1f, length = std::sqrt(a * a + b * b);
    EXPECT_NEAR(one.currentEmbedding[0], a / length, 1e-6);
    EXPECT_NEAR(one.currentEmbedding[1], b / length, 1e-6);

    // Another length: appended, the mean of the others stays, no smoothing.
    const auto main = one.currentEmbedding;
    // The six-value entry joins the history but can't be averaged or blended with four-value ones.
    // The embedding therefore falls back from 0.654 and 0.757 to the plain mean, 0.707 on both
    // axes.
    one.updateMainEmbedding(1.0f, axis(2, 6), makeRandomSegmentId(), 0.9f);
    EXPECT_EQ(one.rawEmbeddings.size(), 3u);
    EXPECT_NEAR(one.currentEmbedding[0], mean, 1e-6);
    EXPECT_NEAR(one.currentEmbedding[1], mean, 1e-6);
    EXPECT_NE(one.currentEmbedding, main);
}

TEST(SpeakerTest, RemovingAnEntryRebuildsAndAnUnknownOneChangesNothing) {
    // Dating the speaker an hour back makes a refreshed update time certain to be later, however
    // coarse the clock.
    const auto stamp = SpeakerClock::now() - 1h;
    Speaker speaker("1", "A", axis(0), 0, stamp, stamp);
    const SegmentId first = makeRandomSegmentId();
    speaker.rawEmbeddings = {RawEmbedding(first, axis(0), stamp), RawEmbedding(makeRandomSegmentId(), axis(1), stamp)};
    // An unknown id returns nothing and must not touch the update time, so a failed removal
    // doesn't make the speaker look recently active.
    EXPECT_FALSE(speaker.removeRawEmbedding(makeRandomSegmentId()));
    EXPECT_EQ(speaker.updatedAt, stamp);
    const auto removed = speaker.removeRawEmbedding(first);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->segmentId, first);
    // Only the entry on axis 1 is left, so the rebuilt embedding is that entry, with no share of
    // the removed one.
    EXPECT_FLOAT_EQ(speaker.currentEmbedding[1], 1.0f);
    EXPECT_GT(speaker.updatedAt, stamp);
}

TEST(SpeakerTest, MergingKeepsTheNewest50NewestFirst) {
    const auto base = SpeakerClock::now() - 1h;
    // Builds entries two seconds apart, oldest first. Offsets 0 and 1 therefore give two histories
    // that interleave without a shared timestamp, which makes the sorted order unambiguous.
    auto history = [&](int count, int offset) {
        std::vector<RawEmbedding> entries;
        for (int i = 0; i < count; ++i)
            entries.emplace_back(makeRandomSegmentId(), axis(0), base + std::chrono::seconds(offset + 2 * i));
        return entries;
    };
    Speaker a("1", "A", axis(0), 10.0f), b("2", "B", axis(1), 5.0f);
    a.rawEmbeddings = history(30, 0);  // even seconds
    b.rawEmbeddings = history(30, 1);  // odd seconds
    b.updateCount = 7;
    // Together there are 60 entries at seconds 0 to 59. The limit of 50 cuts the ten oldest,
    // leaving 59 down to 10, taken from both speakers and not just from one.
    a.mergeWith(b, std::string("Both"));
    ASSERT_EQ(a.rawEmbeddings.size(), 50u);
    EXPECT_EQ(a.rawEmbeddings.front().timestamp, base + 59s);
    EXPECT_EQ(a.rawEmbeddings.back().timestamp, base + 10s);
    for (std::size_t i = 1; i < 50; ++i) EXPECT_GT(a.rawEmbeddings[i - 1].timestamp, a.rawEmbeddings[i].timestamp);
    EXPECT_FLOAT_EQ(a.duration, 15.0f);
    EXPECT_EQ(a.name, "Both");
    // The counts are added: 1 from creation plus the 7 set above. The id stays that of the speaker
    // merged into.
    EXPECT_EQ(a.updateCount, 8);
    EXPECT_EQ(a.id(), "1");

    Speaker c("3", "C", axis(0)), d("4", "D", axis(1));
    c.rawEmbeddings = history(20, 100);
    d.rawEmbeddings = history(20, 0);
    // 40 entries are under the limit, so nothing is sorted or cut: the second history is simply
    // appended. Code that reads the merged history can't assume newest first. Without a name
    // argument the old name stays.
    c.mergeWith(d);
    ASSERT_EQ(c.rawEmbeddings.size(), 40u);
    EXPECT_EQ(c.rawEmbeddings.front().timestamp, base + 100s);  // A's first, as they were
    EXPECT_EQ(c.rawEmbeddings[20].timestamp, base);
    EXPECT_EQ(c.name, "C");
}

TEST(SpeakerTest, SendableSnapshotIdsAndLabels) {
    struct Case {
        std::string id;
        std::optional<std::int64_t> numeric;
    };
    // A numeric id is an optional sign followed by digits alone that fit in 64 bits. The smallest
    // value still fits, while one above the largest doesn't and gives no number instead of
    // wrapping round. A trailing space or a lone sign also disqualifies the text.
    const std::vector<Case> cases = {{"12", 12},
                                     {"+12", 12},
                                     {"007", 7},
                                     {"-3", -3},
                                     {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                                     {"S1", std::nullopt},
                                     {"", std::nullopt},
                                     {"+", std::nullopt},
                                     {"12 ", std::nullopt},
                                     {"9223372036854775808", std::nullopt},
                                     {"12345678901234567890", std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(numericSpeakerId(c.id), c.numeric) << c.id;
        const SendableSpeaker sendable(Speaker(c.id, "n", axis(0)));
        // Ids that aren't numbers fall back to a hash of the text. The mask clears the sign bit,
        // so such an id is never negative. Standard library hashes differ between implementations,
        // so the expected value is computed here instead of written out.
        if (c.numeric)
            EXPECT_EQ(sendable.id, *c.numeric) << c.id;
        else
            EXPECT_EQ(sendable.id, static_cast<std::int64_t>(std::hash<std::string>{}(c.id) &
                                                             std::numeric_limits<std::int64_t>::max()))
                << c.id;
        EXPECT_GE(sendable.id, c.numeric.value_or(0)) << c.id;
    }
    Speaker speaker("4", "", axis(0), 2.0f);
    // An empty name makes the label fall back to the number.
    const auto snapshot = speaker.toSendable();
    EXPECT_EQ(snapshot.label(), "Speaker #4");
    EXPECT_EQ(snapshot.mainEmbedding, speaker.currentEmbedding);
    EXPECT_EQ(SendableSpeaker(Speaker("4", "Ada", axis(0))).label(), "Ada");
    // Snapshots compare more strictly than the speaker record, where equal ids are enough.
    EXPECT_NE(snapshot, SendableSpeaker(Speaker("4", "Ada", axis(0))));  // id and name both count
}

TEST(SpeakerTest, JsonRoundTripTakesValuesAsTheyStand) {
    const auto stamp = SpeakerClock::time_point(std::chrono::microseconds(1700000000123456));
    Speaker speaker("5", "Eve", axis(2), 12.5f, stamp, stamp + 1s, true);
    speaker.rawEmbeddings = {RawEmbedding(makeRandomSegmentId(), axis(1), stamp)};
    speaker.updateCount = 9;
    auto json = speaker.toJson();
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    // The order is part of the check. A plain nlohmann::json would list the keys alphabetically,
    // so toJson has to return a type that keeps insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt",
                                              "updateCount", "rawEmbeddings", "isPermanent"}));
    // Had reading scaled the values as the constructor does, these would come back as 0.6 and 0.8.
    json["currentEmbedding"] = {3.0, 4.0};  // not normalised on reading
    json["unknown"] = "ignored";
    const Speaker back = Speaker::fromJson(nlohmann::json::parse(json.dump()));
    EXPECT_EQ(back.id(), "5");
    EXPECT_EQ(back.currentEmbedding, (std::vector<float>{3.0f, 4.0f}));
    EXPECT_EQ(back.updateCount, 9);
    EXPECT_TRUE(back.isPermanent);
    // Times are compared to within a microsecond, not exactly, because the round trip through JSON
    // text need not preserve the clock's finest digits.
    EXPECT_NEAR(std::chrono::duration<double>(back.createdAt - stamp).count(), 0.0, 1e-6);
    ASSERT_EQ(back.rawEmbeddings.size(), 1u);
    EXPECT_EQ(back.rawEmbeddings[0].segmentId, speaker.rawEmbeddings[0].segmentId);

    for (const char* key : {"id", "rawEmbeddings", "isPermanent"}) {
        // Parsed afresh for each key, so that each attempt lacks exactly one key. An absent key is
        // an error and isn't replaced by a default.
        auto missing = nlohmann::json::parse(json.dump());
        missing.erase(key);
        EXPECT_THROW(Speaker::fromJson(missing), nlohmann::json::exception) << key;
    }
    auto wrong = nlohmann::json::parse(json.dump());
    // The library would convert 1.5 to an integer silently, so the refusal depends on fromJson
    // checking the type of the number itself.
    wrong["updateCount"] = 1.5;
    EXPECT_THROW(Speaker::fromJson(wrong), nlohmann::json::exception);
    wrong = nlohmann::json::parse(json.dump());
    // A malformed segment id is reported with the library's own exception type, so callers can
    // handle all bad content in one catch.
    wrong["rawEmbeddings"][0]["segmentId"] = "not-a-uuid";
    EXPECT_THROW(Speaker::fromJson(wrong), nlohmann::json::exception);
}

TEST(SpeakerTest, SpeakerFileIsWrittenAtomicallyAndPrivately) {
    testsupport::TempDir dir;
    // The voices directory isn't created by the test, so saving has to make it.
    const auto path = dir / "voices" / "speakers.json";
    Speaker a("1", "Ann", axis(0)), b("2", "Bob", axis(1));
    SpeakerFile::save(path, {a, b});
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto loaded = SpeakerFile::load(path);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1].name, "Bob");
    // Nothing but the file itself is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);

    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // it is loaded. It is valid JSON but an object where a list of speakers is expected.
    std::ofstream(dir / "bad.json") << "{\"id\": 1}";
    EXPECT_THROW(SpeakerFile::load(dir / "bad.json"), nlohmann::json::exception);
    // A file that can't be opened raises a runtime_error, which is a different type from the JSON
    // exceptions for bad content, so callers can tell the two apart.
    EXPECT_THROW(SpeakerFile::load(dir / "missing.json"), std::runtime_error);
}

// The stateless helpers.

TEST(SpeakerUtilitiesTest, CosineDistanceAndItsRefusals) {
    hubtest::LogCapture log;
    // The three cover the range: v with itself gives 0, across is perpendicular with a dot product
    // of -0.48 + 0.48 = 0 and so a distance of 1, and minus points the other way and gives 2.
    const std::vector<float> v = {0.6f, 0.8f}, minus = {-0.6f, -0.8f}, across = {-0.8f, 0.6f};
    EXPECT_NEAR(SpeakerUtilities::cosineDistance(v, v), 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(SpeakerUtilities::cosineDistance(v, minus), 2.0f);
    EXPECT_NEAR(SpeakerUtilities::cosineDistance(v, across), 1.0f, 1e-6);
    EXPECT_NEAR(SpeakerUtilities::cosineDistance(V{3, 4}, V{6, 8}), 0.0f, 1e-6);  // lengths divided out
    // Nearly unit vectors are compared by their dot product alone.
    const std::vector<float> nearly = {0.8004f, 0.6f};
    // The first vector has a length of about 1.0003. The dot product alone gives about 0.03976,
    // while dividing by the length would give about 0.04007, a difference far beyond the
    // tolerance.
    EXPECT_NEAR(SpeakerUtilities::cosineDistance(nearly, v), 1 - (0.8004f * 0.6f + 0.6f * 0.8f), 1e-6);
    // Pairs that can't be compared are at infinite distance, so a test against a finite threshold
    // treats them as no match without a special case.
    EXPECT_TRUE(std::isinf(SpeakerUtilities::cosineDistance(V{}, V{})));
    EXPECT_TRUE(std::isinf(SpeakerUtilities::cosineDistance(v, V{1, 0, 0})));
    EXPECT_TRUE(log.contains("Invalid embeddings: a.count=2, b.count=3"));
    EXPECT_TRUE(std::isinf(SpeakerUtilities::cosineDistance(v, V{0, 0})));
    EXPECT_TRUE(log.contains("Zero magnitude embedding detected"));

    // The length is sqrt(0.005), about 0.0707, and too low. The last case below has about 0.1414
    // and passes, so the limit lies between them.
    EXPECT_FALSE(SpeakerUtilities::validateEmbedding(std::vector<float>{0.05f, 0.05f}));
    EXPECT_EQ(log.startingWith("Low magnitude embedding: 0.0707").size(), 1u);
    EXPECT_FALSE(SpeakerUtilities::validateEmbedding(std::vector<float>{1, INFINITY}));
    EXPECT_TRUE(log.contains("Embedding contains NaN or Inf"));
    EXPECT_FALSE(SpeakerUtilities::validateEmbedding(std::vector<float>{}));
    EXPECT_TRUE(log.contains("Empty embedding"));
    EXPECT_TRUE(SpeakerUtilities::validateEmbedding(std::vector<float>{0.1f, 0.1f}));
}

TEST(SpeakerUtilitiesTest, AssignmentDecisions) {
    struct Case {
        float distance, duration;
        bool assign, update;
        const char* reason;
    };
    // The rows sit on and around the limits. A distance of 0.65 is already too far, and 1 second
    // is long enough where 0.5 isn't. Assigning and updating are separate decisions: updating also
    // needs a longer segment, so 0.1 at 2 seconds is assigned without an update and at 4 seconds
    // with one, and 0.45 is still close enough.
    const Case cases[] = {
        {0.1f, 2.0f, true, false, "Very high confidence match"},
        {0.1f, 4.0f, true, true, "Very high confidence match"},
        {0.5f, 1.0f, true, false, "Sufficient confidence and duration"},
        {0.5f, 9.0f, true, false, "Sufficient confidence and duration"},  // 0.5 > 0.45
        {0.4f, 5.0f, true, true, "Sufficient confidence and duration"},
        {0.45f, 4.0f, true, true, "Sufficient confidence and duration"},
        {0.2f, 0.5f, false, false, "Duration too short"},  // 0.2 takes the ordinary rule
        {0.3f, 0.5f, false, false, "Duration too short"},
        {0.65f, 9.0f, false, false, "Distance too far"},
        {0.7f, 9.0f, false, false, "Distance too far"},
    };
    for (const auto& c : cases) {
        const auto decision = SpeakerUtilities::shouldAssignSpeaker(c.distance, c.duration);
        EXPECT_EQ(decision.shouldAssign, c.assign) << c.distance << " " << c.duration;
        EXPECT_EQ(decision.shouldUpdate, c.update) << c.distance << " " << c.duration;
        EXPECT_EQ(decision.reason, c.reason) << c.distance << " " << c.duration;
        // Confidence is derived from the distance alone, so refused rows carry it too.
        EXPECT_FLOAT_EQ(decision.confidence, 1 - c.distance);
    }
    // The iOS preset is stricter than the default, which still accepts 0.5 and refuses only from
    // 0.65.
    EXPECT_FLOAT_EQ(AssignmentConfig::iOS().maxDistanceForAssignment, 0.55f);
}

TEST(SpeakerUtilitiesTest, CreationClosestSpeakerAndSmoothing) {
    hubtest::LogCapture log;
    EXPECT_FALSE(SpeakerUtilities::createSpeaker("9", std::nullopt, 3.9f, axis(0)));
    EXPECT_TRUE(log.contains("Failed to create speaker: Duration 3.9 < minimum 4.0"));
    EXPECT_FALSE(SpeakerUtilities::createSpeaker("9", std::nullopt, 5.0f, {0.01f, 0}));
    EXPECT_TRUE(log.contains("Failed to create speaker: Invalid embedding: failed quality checks"));
    const auto created = SpeakerUtilities::createSpeaker("9", std::nullopt, 5.0f, axis(1, 4, 3.0f));
    ASSERT_TRUE(created);
    // The default name here is "Speaker " plus the id, unlike the constructor, which uses the bare
    // id.
    EXPECT_EQ(created->name, "Speaker 9");
    EXPECT_FLOAT_EQ(created->currentEmbedding[1], 1.0f);
    EXPECT_EQ(created->updateCount, 1);

    // Two candidates lie at distance 0 so that the tie is decided by position: a later equal
    // distance must not replace the one already found.
    const std::vector<Speaker> candidates = {Speaker("a", "", axis(1)), Speaker("b", "", axis(0)),
                                             Speaker("c", "", axis(0))};
    const auto [closest, distance] = SpeakerUtilities::findClosestSpeaker(axis(0), candidates);
    ASSERT_TRUE(closest);
    EXPECT_EQ(closest->id(), "b");  // the first of equal distances
    EXPECT_NEAR(distance, 0.0f, 1e-6);
    EXPECT_FALSE(SpeakerUtilities::findClosestSpeaker(axis(0), {}).first);

    const auto blended = SpeakerUtilities::updateEmbedding(axis(0, 2, 2.0f), axis(1, 2, 5.0f), 0.9f);
    ASSERT_TRUE(blended);
    // Both inputs are scaled to unit length first, giving 0.9 and 0.1 with a length of sqrt(0.82),
    // so about 0.994. Blending the raw 2 and 5 would give about 0.963 instead.
    EXPECT_NEAR((*blended)[0], 0.9f / std::sqrt(0.82f), 1e-6);
    EXPECT_FALSE(SpeakerUtilities::updateEmbedding({}, axis(0)));
    EXPECT_FALSE(SpeakerUtilities::updateEmbedding(axis(0), axis(0, 3)));
    EXPECT_TRUE(log.contains("Invalid embeddings for update"));
}

TEST(SpeakerUtilitiesTest, HistoryBookkeeping) {
    hubtest::LogCapture log;
    const auto now = SpeakerClock::now();
    // The helper hands back a new history and only advises whether to recalculate: not with one
    // entry, but with three. The caller has to store the list and act on the flag.
    auto added = SpeakerUtilities::addRawEmbedding({}, makeRandomSegmentId(), axis(0, 4, 3.0f), now);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->updated.size(), 1u);
    EXPECT_FALSE(added->shouldRecalculate);
    EXPECT_FLOAT_EQ(added->updated[0].embedding[0], 1.0f);
    auto two = SpeakerUtilities::addRawEmbedding(added->updated, makeRandomSegmentId(), axis(1), now);
    auto three = SpeakerUtilities::addRawEmbedding(two->updated, makeRandomSegmentId(), axis(2), now);
    EXPECT_EQ(three->updated.size(), 3u);
    EXPECT_TRUE(three->shouldRecalculate);
    // The last argument lowers the limit to 3, so the fourth entry pushes out the oldest.
    auto capped = SpeakerUtilities::addRawEmbedding(three->updated, makeRandomSegmentId(), axis(3), now, 3);
    EXPECT_EQ(capped->updated.size(), 3u);
    EXPECT_FLOAT_EQ(capped->updated[0].embedding[1], 1.0f);  // the first entry went
    const SegmentId bad = makeRandomSegmentId();
    EXPECT_FALSE(SpeakerUtilities::addRawEmbedding({}, bad, {0.01f}, now));
    EXPECT_TRUE(log.contains("Invalid embedding for segment " + segmentIdText(bad)));

    // The list passed in stays as it was: the search below for an unknown id still returns three
    // entries from it.
    auto removal = SpeakerUtilities::removeRawEmbedding(three->updated, three->updated[1].segmentId);
    EXPECT_EQ(removal.updated.size(), 2u);
    EXPECT_TRUE(removal.removed);
    EXPECT_TRUE(removal.shouldRecalculate);
    auto none = SpeakerUtilities::removeRawEmbedding(three->updated, makeRandomSegmentId());
    EXPECT_EQ(none.updated.size(), 3u);
    EXPECT_FALSE(none.removed);
    EXPECT_FALSE(none.shouldRecalculate);

    // The duration becomes 2 + 1.5 = 3.5 and the embedding is blended with the default weight, 0.9
    // old to 0.1 new, after the new one is scaled to unit length.
    auto update = SpeakerUtilities::updateSpeakerWithSegment(axis(0), {}, 2.0f, axis(1, 4, 4.0f), 1.5f,
                                                             makeRandomSegmentId());
    ASSERT_TRUE(update);
    EXPECT_FLOAT_EQ(update->updatedDuration, 3.5f);
    EXPECT_EQ(update->updatedRawEmbeddings.size(), 1u);
    EXPECT_FALSE(update->shouldRecalculate);
    ASSERT_TRUE(update->updatedMainEmbedding);
    EXPECT_NEAR((*update->updatedMainEmbedding)[0], 0.9f / std::sqrt(0.82f), 1e-6);
    // A segment of half a second yields no result at all, so the caller must check before using
    // any part of it.
    EXPECT_FALSE(SpeakerUtilities::updateSpeakerWithSegment(axis(0), {}, 2.0f, axis(1), 0.5f, makeRandomSegmentId()));

    std::vector<RawEmbedding> first, second;
    for (int i = 0; i < 30; ++i) first.emplace_back(makeRandomSegmentId(), axis(0), now + std::chrono::seconds(2 * i));
    for (int i = 0; i < 30; ++i) second.emplace_back(makeRandomSegmentId(), axis(1), now + std::chrono::seconds(2 * i + 1));
    // Of the 60 interleaved entries, seconds 10 to 59 remain, 25 from each side. The mean
    // therefore leans to neither axis, which the last check on the merged embedding relies on.
    const auto merged = SpeakerUtilities::mergeSpeakers(first, 1.0f, second, 2.0f, 50);
    ASSERT_EQ(merged.mergedRaw.size(), 50u);
    EXPECT_EQ(merged.mergedRaw.front().timestamp, now + 59s);
    EXPECT_FLOAT_EQ(merged.mergedDuration, 3.0f);
    ASSERT_TRUE(merged.newMainEmbedding);
    EXPECT_NEAR((*merged.newMainEmbedding)[0], (*merged.newMainEmbedding)[1], 1e-6);

    const auto mean = SpeakerUtilities::averageEmbeddings({axis(0), axis(1, 6), axis(1)});
    ASSERT_TRUE(mean);
    EXPECT_NEAR((*mean)[0], std::sqrt(0.5f), 1e-6);
    EXPECT_FALSE(SpeakerUtilities::averageEmbeddings({}));
    // The first entry sets the length the others must share, so an empty first entry leaves
    // nothing to average, even with a usable one after it.
    EXPECT_FALSE(SpeakerUtilities::averageEmbeddings({{}, axis(0)}));
}

}  // namespace
