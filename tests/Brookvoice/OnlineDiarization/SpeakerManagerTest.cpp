// The speaker database: assignment and matching, loading known speakers,
// and maintenance (reset, upsert, permanence, merging, removal,
// reassignment, statistics).
#include <gtest/gtest.h>

#include <cmath>

#include "Brookvoice/OnlineDiarization/SpeakerManager.h"
#include "Brookvoice/OnlineDiarization/SpeakerUtilities.h"
#include "tests/Brookvoice/Hub/LogCapture.h"

namespace {

using namespace brookvoice;

// A 256-value embedding at `angle` radians in the plane of axes 0 and 1.
std::vector<float> voice(double angle, float scale = 1.0f) {
    // The length matters as much as the values, because the database refuses embeddings of another
    // size. Only the first two values are set, so two such voices of scale 1 are 1 -
    // cos(difference of angles) apart: 0.1 radians gives about 0.005, 0.2 gives about 0.02.
    std::vector<float> v(256, 0.0f);
    v[0] = scale * static_cast<float>(std::cos(angle));
    v[1] = scale * static_cast<float>(std::sin(angle));
    return v;
}

// Voices far apart: axis k.
std::vector<float> voiceOnAxis(std::size_t k) {
    // Two different axes have a dot product of 0 and so a distance of 1, while the same axis gives
    // 0. k must stay below 256.
    std::vector<float> v(256, 0.0f);
    v[k] = 1.0f;
    return v;
}

// Each known speaker starts with 3 seconds, which the merging test relies on when it expects 3 + 3
// = 6, and with a name that differs from its id, so a test can tell a kept speaker from a new one.
Speaker known(const std::string& id, std::vector<float> embedding, bool permanent = false) {
    return Speaker(id, "Known " + id, embedding, 3.0f, std::nullopt, std::nullopt, permanent);
}

SpeakerManager database() { return SpeakerManager(0.84f, 0.56f, 2.0f, 2.0f); }

TEST(SpeakerManagerTest, UnmatchedSegmentsBecomeNumberedSpeakers) {
    hubtest::LogCapture log;
    auto db = database();
    auto first = db.assignSpeaker(voiceOnAxis(0), 2.5f);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id(), "1");
    EXPECT_EQ(first->name, "Speaker 1");
    EXPECT_EQ(first->rawEmbeddings.size(), 1u);
    // With no speaker stored there is nothing to measure against, so the closest distance is
    // reported as infinity and the segment can only found a new speaker.
    EXPECT_TRUE(log.contains("Created new speaker 1 (distance to closest: inf)"));
    EXPECT_EQ(db.nextSpeakerId(), 2);
    EXPECT_EQ(db.highestSpeakerId(), 1);

    // A different voice too short to become a speaker: nothing, nothing counted.
    EXPECT_FALSE(db.assignSpeaker(voiceOnAxis(1), 1.5f));
    EXPECT_TRUE(log.contains("Audio segment too short (1.5s) to create new speaker"));
    // A wrong length is refused.
    EXPECT_FALSE(db.assignSpeaker(std::vector<float>(255, 1.0f), 5.0f));
    EXPECT_TRUE(log.contains("Invalid embedding size: 255"));
    // Checked after both refusals: neither the short segment nor the wrong length may use up a
    // number, or the next real speaker would be 3 instead of 2.
    EXPECT_EQ(db.nextSpeakerId(), 2);
    EXPECT_EQ(db.speakerCount(), 1u);

    // A match joins whatever its length.
    auto again = db.assignSpeaker(voice(0.1), 0.2f);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id(), "1");
}

TEST(SpeakerManagerTest, ThresholdIsStrictForAssignmentAndInclusiveForLookup) {
    auto db = database();
    db.assignSpeaker(voiceOnAxis(0), 3.0f);
    // Of unit length as it stands, so normalising it changes no bit.
    auto other = voiceOnAxis(0);
    other[0] = 0.6f;
    other[1] = 0.8f;
    // The threshold is set to the very distance the database will compute, here 1 - 0.6 = 0.4, by
    // calling the same function on the stored embedding. A literal 0.4f could differ in the last
    // bit and would then no longer test the equal case.
    db.speakerThreshold = SpeakerUtilities::cosineDistance(db.getSpeaker("1")->currentEmbedding, other);
    const auto [found, distance] = db.findSpeaker(other);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, "1");
    EXPECT_FLOAT_EQ(distance, db.speakerThreshold);
    // The same voice at the same distance is a match for findSpeaker above but not here, where the
    // distance must be below the threshold. At 3 seconds the segment is long enough, so the missed
    // match creates speaker 2 instead of returning nothing.
    const auto created = db.assignSpeaker(other, 3.0f);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id(), "2");
    // The voice at 2 radians is about 1.42 from speaker 1 and about 0.52 from speaker 2, both
    // above 0.4.
    EXPECT_FALSE(db.findSpeaker(voice(2.0)).first);
    // A failed lookup reports infinity and not the distance of the nearest speaker, so callers
    // can't read the second value as a near miss.
    EXPECT_TRUE(std::isinf(db.findSpeaker(voice(2.0)).second));
}

TEST(SpeakerManagerTest, MatchRefinesTheSpeakerOnlyWhenCloseEnough) {
    struct Case {
        float embeddingThreshold;
        std::size_t history;
        std::int64_t updateCount;
    };
    // Distance about 0.005: below 0.56 the history grows; with 0.001 only
    // the duration and the time move.
    for (const Case c : {Case{0.56f, 2, 2}, Case{0.001f, 1, 1}}) {
        auto db = database();
        db.embeddingThreshold = c.embeddingThreshold;
        db.assignSpeaker(voiceOnAxis(0), 3.0f);
        // A copy, taken before the second assignment, so the comparisons below see the old time
        // and embedding even though the stored speaker changes.
        const auto before = *db.getSpeaker("1");
        const auto joined = db.assignSpeaker(voice(0.1), 1.0f);
        ASSERT_TRUE(joined);
        EXPECT_EQ(joined->rawEmbeddings.size(), c.history);
        EXPECT_EQ(joined->updateCount, c.updateCount);
        // The duration grows in both cases, 3 + 1 = 4, since joining a speaker doesn't depend on
        // the embedding threshold.
        EXPECT_FLOAT_EQ(joined->duration, 4.0f);
        EXPECT_GE(joined->updatedAt, before.updatedAt);
        if (c.history == 1) {
            // Exact comparison is right here: above the embedding threshold the main embedding
            // must not be touched at all, not even recomputed to nearly the same values.
            EXPECT_EQ(joined->currentEmbedding, before.currentEmbedding);
        }
    }
}

TEST(SpeakerManagerTest, MatchingQueriesAndAccessors) {
    auto db = database();
    EXPECT_TRUE(db.findMatchingSpeakers(voiceOnAxis(0)).empty());
    db.initializeKnownSpeakers({known("10", voice(0.3)), known("2", voice(0.0)), known("3", voiceOnAxis(5))});
    const auto matches = db.findMatchingSpeakers(voice(0.1));
    // Against the voice at 0.1, speaker 2 is about 0.005 away and speaker 10 about 0.02, while
    // speaker 3 on axis 5 is at 1 and drops out. The results come nearest first, which here is the
    // reverse of the id order.
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].id, "2");
    EXPECT_EQ(matches[1].id, "10");
    EXPECT_LE(matches[0].distance, matches[1].distance);
    // Ids are ordered as text, so "10" comes before "2". Code that wants numeric order has to sort
    // for itself.
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"10", "2", "3"}));
    // The names returned are the ids, not the display names such as "Known 10".
    EXPECT_EQ(db.getCurrentSpeakerNames(), db.speakerIds());
    EXPECT_EQ(db.findSpeakers([](const Speaker& s) { return s.id() != "3"; }), (std::vector<std::string>{"10", "2"}));
    EXPECT_TRUE(db.hasSpeaker("3"));
    EXPECT_FALSE(db.getSpeaker("4"));
    EXPECT_EQ(db.getSpeakerList().size(), 3u);
}

TEST(SpeakerManagerTest, LoadingSetsTheNumberingFromTheIdsInUse) {
    struct Case {
        std::vector<std::string> ids;
        std::int64_t highest, next;
    };
    // Ids that aren't numbers don't count, so "alice" alone leaves the numbering at 1. Signed ids
    // are read as numbers: "+5" counts as 5, and "-4" doesn't raise the highest.
    for (const auto& c : {Case{{"3", "7"}, 7, 8}, Case{{"alice"}, 0, 1}, Case{{"-4", "+5"}, 5, 6}}) {
        auto db = database();
        std::vector<Speaker> speakers;
        // The size is read before the new entry is added, so the first speaker gets axis 0, the
        // second axis 1, and no two of them resemble each other.
        for (const auto& id : c.ids) speakers.push_back(known(id, voiceOnAxis(speakers.size())));
        db.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
        EXPECT_EQ(db.highestSpeakerId(), c.highest);
        EXPECT_EQ(db.nextSpeakerId(), c.next);
    }

    // A later load of lower ids keeps the counter above the speakers present,
    // so a new speaker never takes the place of an existing one.
    hubtest::LogCapture log;
    auto db = database();
    db.initializeKnownSpeakers({known("12", voiceOnAxis(0))});
    // The speaker with 10 values is skipped with a message, and the rest of the list is still
    // loaded.
    db.initializeKnownSpeakers({known("3", voiceOnAxis(1)), known("bad", std::vector<float>(10, 1.0f))});
    EXPECT_TRUE(log.contains("Skipping speaker bad - invalid embedding size: 10"));
    EXPECT_EQ(db.nextSpeakerId(), 13);
    EXPECT_TRUE(log.contains("Initialized with 2 known speakers, next ID will be: 13"));
    const auto created = db.assignSpeaker(voiceOnAxis(2), 5.0f);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id(), "13");
    // Had the counter followed the last load, it would stand at 4 and later climb into 12. The old
    // name shows that the stored speaker wasn't replaced.
    EXPECT_EQ(db.getSpeaker("12")->name, "Known 12");
    EXPECT_EQ(db.speakerCount(), 3u);
}

TEST(SpeakerManagerTest, LoadingModesAgainstSpeakersAlreadyPresent) {
    struct Case {
        SpeakerInitializationMode mode;
        bool existingPermanent, preserve;
        std::string name;  // of speaker "1" afterwards
        const char* warning;
    };
    // Each row loads a new speaker 1 over an old one. Only two rows end with the new name:
    // overwriting a speaker that isn't permanent, and merging into a permanent one with
    // preservation switched off.
    const Case cases[] = {
        {SpeakerInitializationMode::skip, false, true, "Old", "Speaker 1 is already initialized. Skipping new speaker."},
        {SpeakerInitializationMode::overwrite, false, true, "New",
         "Speaker 1 is already initialized. Overwriting old speaker."},
        {SpeakerInitializationMode::overwrite, true, true, "Old",
         "Failed to overwrite Speaker 1 because it is permanent. Skipping"},
        {SpeakerInitializationMode::merge, true, true, "Old",
         "Failed to merge Speaker 1 into Speaker 1 because the existing speaker is permanent. Skipping"},
        {SpeakerInitializationMode::merge, true, false, "New", "Speaker 1 is already initialized. Merging with old speaker."},
        {SpeakerInitializationMode::reset, true, true, "Old",
         "Failed to overwrite Speaker 1 because it is permanent. Skipping"},
    };
    for (const auto& c : cases) {
        hubtest::LogCapture log;
        auto db = database();
        db.upsertSpeaker(Speaker("1", "Old", voiceOnAxis(0), 4.0f, std::nullopt, std::nullopt, c.existingPermanent));
        // Speaker 9 takes no part in the id clash. It is there so that the reset row has a speaker
        // to lose that isn't permanent.
        db.upsertSpeaker(Speaker("9", "Other", voiceOnAxis(3)));
        // In the reset row the permanent speaker 1 survives the reset and then clashes with the
        // loaded one, which is why that row expects the same message as a refused overwrite.
        db.initializeKnownSpeakers({Speaker("1", "New", voiceOnAxis(1), 2.0f)}, c.mode, c.preserve);
        EXPECT_EQ(db.getSpeaker("1")->name, c.name) << c.warning;
        EXPECT_TRUE(log.contains(c.warning)) << c.warning;
        if (c.mode == SpeakerInitializationMode::merge && !c.preserve) {
            // Merging adds the durations, 4 + 2 = 6, where an overwrite would have left 2.
            EXPECT_FLOAT_EQ(db.getSpeaker("1")->duration, 6.0f);
        }
        // A reset runs first: only the permanent speaker is left of the old ones.
        if (c.mode == SpeakerInitializationMode::reset) {
            EXPECT_FALSE(db.hasSpeaker("9"));
        }
    }
}

TEST(SpeakerManagerTest, ResetAndUpsertKeepTheCountersRight) {
    auto db = database();
    db.initializeKnownSpeakers(
        {known("4", voiceOnAxis(0), true), known("alice", voiceOnAxis(1), true), known("9", voiceOnAxis(2))});
    // Dropping speaker 9 brings the highest id back to 4 and the next to 5: the counters are
    // worked out again from the speakers that stay, and "alice" adds nothing to them.
    db.reset(true);
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"4", "alice"}));
    EXPECT_EQ(db.highestSpeakerId(), 4);
    EXPECT_EQ(db.nextSpeakerId(), 5);
    db.reset(false);
    EXPECT_EQ(db.speakerCount(), 0u);
    EXPECT_EQ(db.nextSpeakerId(), 1);
    EXPECT_EQ(db.highestSpeakerId(), 0);

    db.assignSpeaker(voiceOnAxis(0), 3.0f);
    db.assignSpeaker(voiceOnAxis(1), 3.0f);
    EXPECT_EQ(db.nextSpeakerId(), 3);
    // An upsert under an unused number moves the counter past it, from 3 to 13, so that later
    // assignments can't collide with it. Without a name the speaker is called by its bare id, not
    // "Speaker 12" as an assigned one would be.
    db.upsertSpeaker("12", std::nullopt, voiceOnAxis(4), 1.0f, {}, 3, std::nullopt, std::nullopt, false);
    EXPECT_EQ(db.nextSpeakerId(), 13);
    EXPECT_EQ(db.highestSpeakerId(), 12);
    EXPECT_EQ(db.getSpeaker("12")->name, "12");
    // Updating an existing lower id leaves the counter at 13. The two-value embedding also shows
    // that upsert applies neither the length check of assignment nor any scaling.
    db.upsertSpeaker("2", std::string("Bea"), {3, 4}, 7.0f, {}, 5, std::nullopt, std::nullopt, true);
    EXPECT_EQ(db.nextSpeakerId(), 13);
    const auto updated = *db.getSpeaker("2");
    EXPECT_EQ(updated.currentEmbedding, (std::vector<float>{3, 4}));  // stored as given
    EXPECT_EQ(updated.name, "Bea");
    EXPECT_TRUE(updated.isPermanent);
    // A missing name means keep the present one, so "Bea" stays.
    db.upsertSpeaker("2", std::nullopt, voiceOnAxis(1), 7.0f, {}, 5, std::nullopt, std::nullopt, false);
    EXPECT_TRUE(db.getSpeaker("2")->isPermanent);  // upsert never clears it
    EXPECT_EQ(db.getSpeaker("2")->name, "Bea");
}

TEST(SpeakerManagerTest, PermanenceMergingAndRemoval) {
    hubtest::LogCapture log;
    auto db = database();
    db.initializeKnownSpeakers({known("1", voiceOnAxis(0)), known("2", voiceOnAxis(1)), known("3", voiceOnAxis(2))});
    db.makeSpeakerPermanent("1");
    db.makeSpeakerPermanent("404");
    EXPECT_TRUE(log.contains("Failed to mark speaker 404 as permanent (speaker not found)."));
    EXPECT_EQ(db.permanentSpeakerIds(), (std::vector<std::string>{"1"}));

    // The last argument decides whether a permanent source is protected. With true the call
    // changes nothing here; the same merge with false goes through below and removes speaker 1.
    db.mergeSpeaker("1", "2", std::nullopt, true);  // a permanent source stays
    EXPECT_TRUE(db.hasSpeaker("1"));
    db.mergeSpeaker("1", "2", std::string("Joined"), false);
    EXPECT_FALSE(db.hasSpeaker("1"));
    EXPECT_FLOAT_EQ(db.getSpeaker("2")->duration, 6.0f);
    EXPECT_EQ(db.getSpeaker("2")->name, "Joined");
    // Merging a speaker into itself must be a no-op: otherwise the removal of the source would
    // delete the destination as well. An unknown destination must likewise leave the source in
    // place.
    db.mergeSpeaker("2", "2");
    db.mergeSpeaker("2", "404");
    EXPECT_TRUE(db.hasSpeaker("2"));

    db.makeSpeakerPermanent("3");
    db.removeSpeaker("3", true);
    EXPECT_TRUE(log.contains("Failed to remove speaker: 3 (Speaker is permanent)"));
    db.removeSpeaker("404", true);
    EXPECT_TRUE(log.contains("Failed to remove speaker: 404 (Speaker not found)"));
    // Removal with protection works only once permanence is revoked; the same call was refused a
    // few lines above.
    db.revokePermanence("3");
    db.removeSpeaker("3", true);
    EXPECT_TRUE(log.contains("Removing speaker: 3"));
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"2"}));

    // Inactivity and predicates spare permanent speakers when asked.
    db.upsertSpeaker(known("5", voiceOnAxis(5), true));
    db.upsertSpeaker(known("6", voiceOnAxis(6)));
    // With an allowed inactivity of 0 seconds, whatever was last updated before now is due to go.
    // Speaker 2 goes too, so taking in the once permanent speaker 1 didn't make it permanent.
    db.removeSpeakersInactive(0.0, true);
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"5"}));
    EXPECT_TRUE(log.contains("Removing speaker 6 due to inactivity"));
    // The predicate accepts every speaker, so only the default protection keeps 5. Passing false
    // lifts it.
    db.removeSpeakers([](const Speaker&) { return true; });
    EXPECT_TRUE(db.hasSpeaker("5"));
    db.removeSpeakers([](const Speaker&) { return true; }, false);
    EXPECT_EQ(db.speakerCount(), 0u);
    EXPECT_TRUE(log.contains("Removing speaker 5 based on predicate"));
}

TEST(SpeakerManagerTest, MergeablePairs) {
    hubtest::LogCapture log;
    auto db = database();
    db.initializeKnownSpeakers({known("a", voice(0.0)), known("b", voice(0.1)), known("c", voice(0.2)),
                                known("d", voiceOnAxis(9))});
    // Each pair names the source first and the destination second. Speakers a, b and c lie within
    // 0.02 of each other and d is at 1 from them all. Without permanence the later id is merged
    // into the earlier one.
    EXPECT_EQ(db.findMergeablePairs(),
              (std::vector<MergeablePair>{{"b", "a"}, {"c", "a"}, {"c", "b"}}));
    db.makeSpeakerPermanent("b");
    db.makeSpeakerPermanent("c");
    // A permanent second speaker is the destination; two permanent ones are skipped.
    EXPECT_EQ(db.findMergeablePairs(), (std::vector<MergeablePair>{{"a", "b"}, {"a", "c"}}));
    EXPECT_TRUE(log.contains("findMergeablePairs: Skipping b and c as both are permanent"));
    // The nearest pairs are about 0.005 apart, above the 0.001 given here, so none is left.
    EXPECT_EQ(db.findMergeablePairs(0.001f, false).size(), 0u);
}

TEST(SpeakerManagerTest, ReassigningASegment) {
    hubtest::LogCapture log;
    auto db = database();
    db.assignSpeaker(voiceOnAxis(0), 3.0f);
    db.assignSpeaker(voiceOnAxis(1), 3.0f);
    // The speaker is edited as a copy and only takes effect when it is upserted. The entry from
    // its creation plus 49 more make 50, so the move below has to go beyond that number.
    auto big = *db.getSpeaker("2");
    for (int i = 0; i < 49; ++i)
        big.rawEmbeddings.emplace_back(makeRandomSegmentId(), voiceOnAxis(1), SpeakerClock::now());
    db.upsertSpeaker(big);
    auto first = *db.getSpeaker("1");
    // The second entry keeps speaker 1 from being emptied by the move, and makes a reordering
    // visible in the check on the front entry.
    first.rawEmbeddings.emplace_back(makeRandomSegmentId(), voiceOnAxis(0), SpeakerClock::now());
    db.upsertSpeaker(first);
    const SegmentId moving = first.rawEmbeddings.front().segmentId;

    // To the speaker it already has: true, and nothing changes (no second
    // copy, no reordering).
    EXPECT_TRUE(db.reassignSegment(moving, "1", "1"));
    ASSERT_EQ(db.getSpeaker("1")->rawEmbeddings.size(), 2u);
    EXPECT_EQ(db.getSpeaker("1")->rawEmbeddings.front().segmentId, moving);

    EXPECT_TRUE(db.reassignSegment(moving, "1", "2"));
    EXPECT_EQ(db.getSpeaker("1")->rawEmbeddings.size(), 1u);
    EXPECT_EQ(db.getSpeaker("2")->rawEmbeddings.size(), 51u);  // no cap on the destination
    EXPECT_TRUE(log.contains("Reassigned segment " + segmentIdText(moving) + " from 1 to 2"));

    // Repeating the move fails because the segment has already left speaker 1; the result and the
    // message tell this apart from an unknown speaker.
    EXPECT_FALSE(db.reassignSegment(moving, "1", "2"));
    EXPECT_TRUE(log.contains("Segment " + segmentIdText(moving) + " not found in speaker 1"));
    EXPECT_FALSE(db.reassignSegment(moving, "2", "404"));
    EXPECT_TRUE(log.contains("One or both speakers not found: from=2, to=404"));
}

TEST(SpeakerManagerTest, GlobalStatistics) {
    hubtest::LogCapture log;
    auto db = database();
    const auto empty = db.getGlobalSpeakerStats();
    EXPECT_EQ(empty.totalSpeakers, 0);
    // An empty database returns zeros without logging the summary line.
    EXPECT_TRUE(log.messages().empty());
    db.upsertSpeaker("1", std::nullopt, voiceOnAxis(0), 1.5f, {}, 4, std::nullopt, std::nullopt, false);
    db.upsertSpeaker("2", std::nullopt, voiceOnAxis(1), 2.0f,
                     {RawEmbedding(makeRandomSegmentId(), voiceOnAxis(1), SpeakerClock::now())}, 30, std::nullopt,
                     std::nullopt, false);
    const auto stats = db.getGlobalSpeakerStats();
    EXPECT_EQ(stats.totalSpeakers, 2);
    EXPECT_FLOAT_EQ(stats.totalDuration, 3.5f);
    // The returned average is 1.0 while the message prints 1.70. The two figures are checked
    // apart, so code that needs one must not read it from the other.
    EXPECT_FLOAT_EQ(stats.averageConfidence, 1.0f);
    // Only speaker 2 was given a raw embedding, so one of the two counts as having history.
    EXPECT_EQ(stats.speakersWithHistory, 1);
    EXPECT_TRUE(log.contains("Global stats - Speakers: 2, Duration: 3.5s, Avg confidence: 1.70, With history: 1"));
}

}  // namespace
