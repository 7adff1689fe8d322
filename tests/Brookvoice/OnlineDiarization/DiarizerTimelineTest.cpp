// The diarizer timeline's records and its state machine, driven by tables of
// chunk outputs: hysteresis, padding, minimum lengths, gap bridging, the
// finalized store, speakers, snapshots, rebuilds and resets.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "Brookvoice/OnlineDiarization/DiarizerTimeline.h"

namespace {

using namespace brookvoice;

// "slot:[start,end)" for every segment, in order.
std::string describe(const std::vector<DiarizerSegment>& segments) {
    // Each entry ends with a space, so the expected strings in the tables need one too, and an
    // empty list gives an empty string. Activity and the finalized flag are left out and are
    // checked separately.
    std::ostringstream out;
    for (const auto& s : segments) out << s.speakerIndex << ":[" << s.startFrame << "," << s.endFrame << ") ";
    return out.str();
}

// Both thresholds are 0.5, and the pads and minimum lengths are zero, so a test changes only the
// setting it is about. Frames last 0.08 s.
DiarizerTimelineConfig config(std::int64_t slots = 1) { return DiarizerTimelineConfig::defaultConfig(slots, 0.08f); }

// The input and expected output of one addPredictions call. Probabilities are flat, frame by frame
// with all slots of a frame together, so with two slots {1, 0, 1, 1} is frame 0 with slot 0
// speaking and frame 1 with both. The two strings describe only what that call returns, not
// everything stored so far.
struct Step {
    std::vector<float> finalized;
    std::vector<float> tentative;
    std::string finalizedSegments;
    std::string tentativeSegments;
};

// The steps of a case run in order on a single timeline, so each one starts from the state the one
// before it left behind.
struct Case {
    const char* what;
    DiarizerTimelineConfig config;
    std::vector<Step> steps;
};

TEST(DiarizerTimelineTest, StateMachineAsTablesOfChunks) {
    // Takes a fresh copy of the one-slot configuration and applies the change to it, so no case
    // can affect another.
    auto with = [](auto change) {
        auto c = config();
        change(c);
        return c;
    };
    auto twoSlots = config(2);
    // Frame numbers in the expected strings count from the start of the timeline, not of the
    // chunk. Bridging is inclusive: with minFramesOff at 2, a gap of two frames joins its
    // neighbours and a gap of three splits them. minFramesOn is inclusive too: at 3, a region of
    // two frames is dropped and one of three is kept.
    const std::vector<Case> cases = {
        {"one region closes", config(), {{{0.2f, 0.7f, 0.8f, 0.3f, 0.1f}, {}, "0:[1,3) ", ""}}},
        {"open at the end: a trailing tentative segment", config(), {{{0.2f, 0.7f, 0.8f}, {}, "", "0:[1,3) "}}},
        {"pending while the gap could still be bridged",
         with([](auto& c) { c.minFramesOff = 4; }),
         {{{0.7f, 0.2f, 0.2f}, {}, "", "0:[0,1) "}}},
        {"offset below the onset",
         with([](auto& c) {
             // 0.7 exceeds the onset and opens a region at frame 0; 0.4 is under the offset and
             // closes it at frame 1, the exclusive end.
             c.onsetThreshold = 0.6f;
             c.offsetThreshold = 0.5f;
         }),
         {{{0.7f, 0.4f}, {}, "0:[0,1) ", ""}}},
        {"onset strict, offset inclusive",
         with([](auto& c) {
             // Frame 0 only equals the onset, so nothing opens until 0.6 at frame 1. The 0.3
             // equals the offset and keeps the region open; 0.29 closes it at frame 3, which gives
             // [1,3).
             c.onsetThreshold = 0.5f;
             c.offsetThreshold = 0.3f;
         }),
         {{{0.5f, 0.6f, 0.3f, 0.29f, 0.1f}, {}, "0:[1,3) ", ""}}},
        {"a gap of two frames is bridged",
         with([](auto& c) { c.minFramesOff = 2; }),
         {{{1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0}, {}, "0:[0,8) ", ""}}},
        {"a gap of three is not",
         with([](auto& c) { c.minFramesOff = 2; }),
         {{{1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0}, {}, "0:[0,3) 0:[6,9) ", ""}}},
        {"too short", with([](auto& c) { c.minFramesOn = 3; }), {{{0, 1, 1, 0, 0}, {}, "", ""}}},
        {"long enough", with([](auto& c) { c.minFramesOn = 3; }), {{{0, 1, 1, 1, 0, 0}, {}, "0:[1,4) ", ""}}},
        {"onset padding before frame 0",
         with([](auto& c) {
             // Speech covers [0,2). The onset pad moves the start to -2, which is not clamped to
             // 0, and the offset pad moves the end to 3.
             c.onsetPadFrames = 2;
             c.offsetPadFrames = 1;
         }),
         {{{1, 1, 0, 0, 0, 0, 0}, {}, "0:[-2,3) ", ""}}},
        {"trailing segment ends at the tentative block's end plus the pad",
         with([](auto& c) { c.offsetPadFrames = 2; }),
         {{{0, 1}, {1, 1, 1}, "", "0:[1,7) "}}},
        {"NaN neither starts nor continues speech",
         config(),
         {{{NAN, 1, NAN, 0}, {}, "0:[1,2) ", ""}}},
        {"two slots, emitted slot by slot",
         twoSlots,
         {{{1, 0, 1, 1, 0, 1, 0, 0}, {}, "0:[0,2) 1:[1,3) ", ""}}},
        // Across chunks: the segment waits for the horizon and is reported as
        // tentative meanwhile; the open region is re-reported every step.
        {"released chunks later",
         with([](auto& c) { c.minFramesOff = 3; }),
         {{{1, 1, 0}, {0.9f}, "", "0:[0,4) "},  // the tentative row continues it
          {{0, 0}, {0, 0}, "", "0:[0,2) "},
          {{0, 0}, {}, "0:[0,2) ", ""}}},
        {"open region across chunks",
         config(),
         {{{0, 1}, {1}, "", "0:[1,3) "}, {{1, 1}, {}, "", "0:[1,4) "}, {{0}, {0}, "0:[1,4) ", ""}}},
    };
    for (const auto& c : cases) {
        // A new timeline for each case, as frame counts and open regions would otherwise leak into
        // the next one.
        DiarizerTimeline timeline(c.config);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            // Tentative rows are provisional: the next call's finalized rows cover the same frames
            // again. In the last case the tentative 1 sits at frame 2, then the finalized {1, 1}
            // fill frames 2 and 3, so the end moves from 3 to 4 and not to 5.
            const auto update = timeline.addPredictions(step.finalized, step.tentative);
            EXPECT_EQ(describe(update.finalizedSegments), step.finalizedSegments) << c.what << ", step " << i;
            EXPECT_EQ(describe(update.tentativeSegments), step.tentativeSegments) << c.what << ", step " << i;
            // Within an update the flag agrees with the list the segment is in. That need not hold
            // for a speaker's stored segments after finalize().
            for (const auto& s : update.finalizedSegments) EXPECT_TRUE(s.isFinalized);
            for (const auto& s : update.tentativeSegments) EXPECT_FALSE(s.isFinalized);
        }
    }
}

TEST(DiarizerTimelineTest, ActivityIsTheMeanOfTheActiveFrames) {
    DiarizerTimeline timeline(config());
    const auto update = timeline.addPredictions({0.2f, 0.7f, 0.8f, 0.3f, 0.1f}, {});
    ASSERT_EQ(update.finalizedSegments.size(), 1u);
    // Only the frames inside the region count: (0.7 + 0.8) / 2 = 0.75. The frame that closes it,
    // 0.3, is left out.
    EXPECT_FLOAT_EQ(update.finalizedSegments[0].activity, 0.75f);
    EXPECT_FLOAT_EQ(update.finalizedSegments[0].startTime(), 0.08f);
    EXPECT_EQ(update.chunkResult.startFrame, 0);
    EXPECT_EQ(update.chunkResult.finalizedFrameCount, 5);

    // Bridged regions weigh their frames together.
    auto bridged = config();
    // The gap's silent frames enter neither the sum nor the count: 2.2 over 3 active frames is
    // about 0.733, where dividing by all five frames of the merged segment would give 0.44.
    bridged.minFramesOff = 2;
    DiarizerTimeline merged(bridged);
    const auto both = merged.addPredictions({0.6f, 0.6f, 0, 0, 1.0f, 0, 0, 0, 0}, {});
    ASSERT_EQ(both.finalizedSegments.size(), 1u);
    EXPECT_FLOAT_EQ(both.finalizedSegments[0].activity, (0.6f + 0.6f + 1.0f) / 3);

    auto logits = config();
    // Here activity is the log-odds of the probability: 0.9 gives ln(0.9 / 0.1) = ln 9, about
    // 2.197.
    logits.activityType = DiarizerActivityType::logits;
    DiarizerTimeline logit(logits);
    const auto l = logit.addPredictions({0.0f, 0.9f, 0.0f}, {});
    ASSERT_EQ(l.finalizedSegments.size(), 1u);
    EXPECT_NEAR(l.finalizedSegments[0].activity, std::log(9.0f), 1e-5);
}

TEST(DiarizerTimelineTest, SpeakersCarryTheirSegmentsAndFinalizeMovesThem) {
    DiarizerTimeline timeline(config(2));
    // As rows of two slots, the finalized frames are (1,0), (0,0), (0,1) and the tentative ones
    // (0,1), (0,1). Slot 0 closes [0,1) at once; slot 1 opens at frame 2 and is still open at the
    // end, so its segment is tentative.
    timeline.addPredictions({1, 0, 0, 0, 0, 1}, {0, 1, 0, 1});
    // The container is a copy, but its pointers lead to the timeline's own speaker objects, so the
    // checks below see later changes without asking for the speakers again.
    auto speakers = timeline.speakers();
    ASSERT_EQ(speakers.size(), 2u);
    EXPECT_EQ(speakers[0]->finalizedSegmentCount(), 1u);
    EXPECT_EQ(speakers[1]->tentativeSegmentCount(), 1u);
    EXPECT_EQ(speakers[1]->description(), "Speaker 1");
    EXPECT_EQ(timeline.numFinalizedFrames(), 3);
    EXPECT_EQ(timeline.numTentativeFrames(), 2);
    // Duration includes the tentative frames: (3 + 2) frames of 0.08 s are 0.4 s.
    EXPECT_FLOAT_EQ(timeline.duration(), 0.4f);
    EXPECT_TRUE(timeline.hasSegments());

    // The next step replaces tentative segments rather than adding to them.
    timeline.addPredictions({}, {0, 1, 0, 1, 0, 1});
    EXPECT_EQ(speakers[1]->tentativeSegmentCount(), 1u);
    // No finalized frame was added, so the three new tentative rows start at frame 3 again and end
    // at 6.
    EXPECT_EQ(speakers[1]->tentativeSegments()[0].endFrame, 6);
    // The tentative rows become finalized ones, 3 + 3 = 6 frames, and slot 1's tentative segment
    // moves to its finalized list.
    timeline.finalize();
    EXPECT_EQ(speakers[1]->tentativeSegmentCount(), 0u);
    EXPECT_EQ(speakers[1]->finalizedSegmentCount(), 1u);
    EXPECT_FALSE(speakers[1]->finalizedSegments()[0].isFinalized);  // it keeps its flag
    EXPECT_EQ(timeline.numFinalizedFrames(), 6);
    EXPECT_EQ(timeline.numTentativeFrames(), 0);
    const auto stored = timeline.finalizedPredictions();
    timeline.finalize();  // only trims
    EXPECT_EQ(timeline.finalizedPredictions(), stored);
    EXPECT_EQ(timeline.numFinalizedFrames(), 6);

    auto quiet = config();
    // With storage off the update still returns its segments, but no speaker is created to hold
    // them.
    quiet.storeSegments = false;
    DiarizerTimeline bare(quiet);
    EXPECT_EQ(bare.addPredictions({1, 0}, {}).finalizedSegments.size(), 1u);
    EXPECT_TRUE(bare.speakers().empty());
}

TEST(DiarizerTimelineTest, StoredRowsLookupsAndMisalignedBlocks) {
    auto limited = config(4);
    limited.maxStoredFrames = 100;
    DiarizerTimeline timeline(limited);
    std::vector<float> rows(150 * 4);
    // Each value encodes its position as frame + slot / 10, so a lookup that mixes up frame and
    // slot or misses the trimmed offset shows at once: slot 2 of frame 50 is 50.2.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<float>(i % 4) / 10.0f + static_cast<float>(i / 4);
    timeline.addPredictions(rows, {9, 9, 9, 9});
    // Of 150 frames the newest 100 stay, frames 50 to 149, with four values each. Lookups keep
    // using the absolute frame number after trimming.
    EXPECT_EQ(timeline.finalizedPredictions().size(), 400u);
    EXPECT_FLOAT_EQ(timeline.probability(2, 50), 50.2f);
    EXPECT_FLOAT_EQ(timeline.probability(3, 149), 149.3f);
    // NaN marks a value that can't be looked up, for three different reasons here: frame 49 was
    // trimmed, slot 4 is past the last slot, and frame 150 exists only as a tentative row.
    EXPECT_TRUE(std::isnan(timeline.probability(0, 49)));
    EXPECT_TRUE(std::isnan(timeline.probability(4, 100)));
    EXPECT_TRUE(std::isnan(timeline.probability(0, 150)));
    EXPECT_FLOAT_EQ(timeline.tentativeProbability(1, 150), 9.0f);
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(1, 151)));

    auto none = config();
    // A limit of zero keeps no rows at all, while frames are still counted; an absent limit is a
    // different setting.
    none.maxStoredFrames = 0;
    DiarizerTimeline forgetful(none);
    forgetful.addPredictions({0.9f, 0.1f}, {});
    EXPECT_EQ(forgetful.numFinalizedFrames(), 2);
    EXPECT_TRUE(std::isnan(forgetful.probability(0, 0)));

    // Taken before the refused calls, to show that a block that isn't made of whole rows leaves
    // both the frame count and the tentative rows unchanged.
    const auto before = timeline.takeSnapshot();
    try {
        timeline.addPredictions(std::vector<float>(10, 1.0f), {});
        FAIL();
    } catch (const DiarizerTimelineError& error) {
        EXPECT_EQ(error.code(), DiarizerTimelineError::Code::misalignedFinalizedPredictions);
        EXPECT_EQ(error.count(), 10);
        EXPECT_EQ(error.speakerCount(), 4);
        EXPECT_STREQ(error.what(), "The number of finalized predictions (10) isn't a multiple of the speaker count (4).");
    }
    EXPECT_THROW(timeline.addPredictions({}, {1, 2, 3}), DiarizerTimelineError);
    EXPECT_EQ(timeline.numFinalizedFrames(), before.numFinalizedFrames);
    EXPECT_EQ(timeline.tentativePredictions(), before.tentativePredictions);

    // Seven is the chunk's first frame, followed by two finalized rows and one tentative row of
    // two slots, so the tentative part starts at 7 + 2 = 9.
    DiarizerChunkResult chunk(7, {0.1f, 0.2f, 0.3f, 0.4f}, 2, {0.5f, 0.6f}, 1);
    EXPECT_EQ(chunk.tentativeStartFrame(), 9);
    // The arguments are slot, frame within the chunk and slot count: 1 * 2 + 1 = 3 picks the
    // fourth value. Unlike the timeline's lookups, a slot or frame out of range reads as 0 and not
    // as NaN.
    EXPECT_FLOAT_EQ(chunk.probability(1, 1, 2), 0.4f);
    EXPECT_FLOAT_EQ(chunk.probability(2, 0, 2), 0.0f);
    EXPECT_FLOAT_EQ(chunk.probability(0, 2, 2), 0.0f);
    EXPECT_FLOAT_EQ(chunk.probability(0, -1, 2), 0.0f);
    EXPECT_FLOAT_EQ(chunk.tentativeProbability(1, 0, 2), 0.6f);
    EXPECT_THROW(DiarizerTimeline(DiarizerTimelineConfig::defaultConfig(-1, 0.08f)), std::invalid_argument);
}

TEST(DiarizerTimelineTest, RebuildMatchesStepByStep) {
    auto padded = config(2);
    padded.onsetPadFrames = 1;
    padded.offsetPadFrames = 1;
    padded.minFramesOff = 2;
    // Six frames, then four. By slot the whole run is 1100011000 and 0011010001, so the chunk
    // border falls inside slot 0's second region, and slot 1 has a gap short enough to bridge and
    // a region that is open at the end.
    const std::vector<float> first = {1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1}, second = {1, 0, 0, 0, 0, 0, 0, 1};
    DiarizerTimeline stepwise(padded);
    stepwise.addPredictions(first, {});
    stepwise.addPredictions(second, {});
    // Needed before comparing, since regions still open or waiting for a possible bridge are not
    // in the finalized lists yet.
    stepwise.finalize();

    std::vector<float> all = first;
    all.insert(all.end(), second.begin(), second.end());
    DiarizerTimeline whole(all, padded, true);
    auto segmentsOf = [](const DiarizerTimeline& t) {
        std::string out;
        for (const auto& [slot, speaker] : t.speakers()) out += describe(speaker->finalizedSegments());
        return out;
    };
    EXPECT_EQ(segmentsOf(whole), segmentsOf(stepwise));
    // Without this check, two timelines that both found nothing would also count as a match.
    EXPECT_FALSE(segmentsOf(whole).empty());
    EXPECT_EQ(whole.numFinalizedFrames(), 10);

    // A rebuild starts over from frame 0 instead of appending to the ten frames already there: 12
    // / 2 = 6 finalized and 8 / 2 = 4 tentative frames.
    const auto update = whole.rebuild(first, second, false, false);
    EXPECT_EQ(update.chunkResult.startFrame, 0);
    EXPECT_EQ(update.chunkResult.tentativeFrameCount, 4);
    EXPECT_EQ(whole.numFinalizedFrames(), 6);
    EXPECT_EQ(whole.numTentativeFrames(), 4);
    // One value is not a whole row of two slots. The call throws and the earlier contents stay,
    // hence the unchanged count after it.
    EXPECT_THROW(whole.rebuild({1}, {}, false, false), DiarizerTimelineError);
    EXPECT_EQ(whole.numFinalizedFrames(), 6);
}

TEST(DiarizerTimelineTest, SpeakerSlotsUpsertsAndRemoval) {
    DiarizerTimeline timeline(config(4));
    timeline.upsertSpeaker(std::string("Ann"), 0);
    timeline.upsertSpeaker(std::string("Cid"), 2);
    // Without an index the lowest free slot is taken: 0 and 2 are occupied, so this speaker gets 1
    // and the next one 3.
    const auto bea = timeline.upsertSpeaker(std::string("Bea"), std::nullopt);
    ASSERT_TRUE(bea);
    EXPECT_EQ(bea->index(), 1);
    EXPECT_EQ(timeline.upsertSpeaker(std::string("Dan"), std::nullopt)->index(), 3);
    EXPECT_FALSE(timeline.upsertSpeaker(std::string("Eve"), std::nullopt));  // all taken
    EXPECT_FALSE(timeline.upsertSpeaker(std::string("Eve"), 4));
    // A missing name clears the old one rather than keeping it, and the description falls back to
    // the slot number.
    const auto renamed = timeline.upsertSpeaker(std::nullopt, 0);
    EXPECT_FALSE(renamed->name());
    EXPECT_EQ(renamed->description(), "Speaker 0");

    // Handing a slot to another speaker mid-region moves the open segment.
    DiarizerTimeline live(config(1));
    // Speech from frame 1 runs through the tentative frame 3, so slot 0 has an open region
    // reported as [1,4).
    live.addPredictions({0, 1, 1}, {1});
    const auto original = live.speakers().at(0);
    auto enrolled = std::make_shared<DiarizerSpeaker>(makeRandomSegmentId(), 9, std::string("Known"));
    // The speaker arrives with index 9 and takes on the slot's index. Passing true hands over the
    // open region, so when frame 4 closes it the segment belongs to the new speaker and still
    // starts at frame 1.
    live.upsertSpeaker(enrolled, 0, true);
    EXPECT_EQ(enrolled->index(), 0);
    EXPECT_EQ(enrolled->tentativeSegmentCount(), 1u);
    EXPECT_EQ(original->segmentCount(), 0u);
    live.addPredictions({1, 0}, {});
    ASSERT_EQ(enrolled->finalizedSegmentCount(), 1u);
    EXPECT_EQ(describe(enrolled->finalizedSegments()), "0:[1,4) ");

    // Without the transfer the slot starts afresh.
    live.addPredictions({1, 1}, {});
    auto other = std::make_shared<DiarizerSpeaker>(makeRandomSegmentId(), 0);
    live.upsertSpeaker(other, 0, false);
    // Frame 7 is silent and would have closed a region [5,7), but the replacement without transfer
    // dropped that region, so nothing is emitted.
    EXPECT_EQ(live.addPredictions({0}, {}).finalizedSegments.size(), 0u);
    EXPECT_EQ(live.removeSpeaker(0, true), other);
    EXPECT_FALSE(live.removeSpeaker(0, true));
    EXPECT_FALSE(live.removeSpeaker(5, true));
}

TEST(DiarizerTimelineTest, SnapshotsRollbackAndResets) {
    DiarizerTimeline timeline(config(2));
    timeline.addPredictions({1, 0, 0, 0}, {0, 0});
    timeline.upsertSpeaker(std::string("Ann"), 0);
    const auto snapshot = timeline.takeSnapshot();
    const auto ann = timeline.speakers().at(0);

    // Slot 1 speaks for the first time here, at frame 2, which creates a second speaker that the
    // snapshot doesn't know.
    timeline.addPredictions({0, 1, 0, 0}, {});
    ann->rename(std::string("Changed"));
    EXPECT_EQ(timeline.speakers().size(), 2u);
    // With true, frames and segments go back to the snapshot while the speakers themselves stay.
    // With false, further down, the set of speakers and their names go back as well.
    timeline.rollback(snapshot, true);
    EXPECT_EQ(timeline.speakers().size(), 2u);  // kept, with the current name
    EXPECT_EQ(ann->name(), std::optional<std::string>("Changed"));
    EXPECT_EQ(timeline.numFinalizedFrames(), 2);

    timeline.addPredictions({0, 1, 0, 0}, {});
    timeline.rollback(snapshot, false);
    EXPECT_EQ(timeline.speakers().size(), 1u);  // slot 1's speaker came after the snapshot
    EXPECT_EQ(ann->name(), std::optional<std::string>("Ann"));
    EXPECT_EQ(timeline.speakers().at(0), ann);  // the same object

    // A new timeline from the snapshot carries on the same way.
    DiarizerTimeline copy(DiarizerTimeline::ConfiguredSnapshot{config(2), snapshot});
    EXPECT_NE(copy.speakers().at(0)->id(), ann->id());
    EXPECT_EQ(copy.speakers().at(0)->name(), std::optional<std::string>("Ann"));
    // Both sides continue at frame 2. A copy that had lost the frame count would report slot 1's
    // segment from frame 0 instead.
    EXPECT_EQ(describe(copy.addPredictions({0, 1, 0, 0}, {}).finalizedSegments),
              describe(timeline.addPredictions({0, 1, 0, 0}, {}).finalizedSegments));

    // Slot 1's speaker has no name and is dropped. The one that stays keeps its identity but loses
    // its segments, as the frames they refer to are gone.
    timeline.resetKeepingSpeakersWhere([](const DiarizerSpeaker& s) { return s.name().has_value(); });
    EXPECT_EQ(timeline.speakers().size(), 1u);
    EXPECT_FALSE(ann->hasSegments());
    EXPECT_EQ(timeline.numFrames(), 0);
    timeline.reset(true);
    EXPECT_EQ(timeline.speakers().size(), 1u);
    timeline.reset(false);
    EXPECT_TRUE(timeline.speakers().empty());
}

TEST(DiarizerTimelineTest, ConfigurationForms) {
    const auto byDefault = DiarizerTimelineConfig::defaultConfig(2, 0.08f);
    EXPECT_EQ(byDefault.numSpeakers, 2);
    EXPECT_FLOAT_EQ(byDefault.onsetThreshold, 0.5f);
    EXPECT_FLOAT_EQ(byDefault.offsetThreshold, 0.5f);
    EXPECT_EQ(byDefault.onsetPadFrames + byDefault.offsetPadFrames + byDefault.minFramesOn + byDefault.minFramesOff, 0);
    EXPECT_FALSE(byDefault.maxStoredFrames);
    EXPECT_EQ(byDefault.activityType, DiarizerActivityType::sigmoids);
    EXPECT_TRUE(byDefault.storeSegments);
    EXPECT_EQ(DiarizerTimelineConfig::sortformerDefault().numSpeakers, 4);

    // The absent slot count and frame duration fall back to 1 and 0.08 s. Durations become the
    // nearest whole number of frames: 0.2 / 0.08 = 2.5 gives 3, 0.1 / 0.08 = 1.25 gives 1, and
    // 0.24 / 0.08 gives 3.
    auto seconds = DiarizerTimelineConfig::withSeconds(std::nullopt, std::nullopt, 0.5f, 0.4f, 0.2f, 0.1f, 0.0f,
                                                       0.24f, DiarizerActivityType::sigmoids, std::nullopt, true);
    EXPECT_EQ(seconds.numSpeakers, 1);
    EXPECT_FLOAT_EQ(seconds.frameDurationSeconds, 0.08f);
    EXPECT_EQ(seconds.onsetPadFrames, 3);  // 2.5 rounds away from zero
    EXPECT_EQ(seconds.offsetPadFrames, 1);
    EXPECT_EQ(seconds.minFramesOff, 3);
    seconds.setMinDurationOn(0.4f);
    EXPECT_EQ(seconds.minFramesOn, 5);
    EXPECT_FLOAT_EQ(seconds.minDurationOn(), 0.4f);
    // Neither value has a usable frame count: NaN can't be rounded to one, and 1e30 s is far more
    // frames than a 64-bit integer holds.
    EXPECT_THROW(seconds.setOnsetPadSeconds(NAN), std::invalid_argument);
    EXPECT_THROW(seconds.setOnsetPadSeconds(1e30f), std::invalid_argument);
    EXPECT_THROW(DiarizerTimelineConfig::withFrames(-1, 0.08f, 0.5f, 0.5f, 0, 0, 0, 0,
                                                    DiarizerActivityType::sigmoids, std::nullopt, true),
                 std::invalid_argument);

    EXPECT_FLOAT_EQ(evaluateActivity(DiarizerActivityType::logits, 0.5f), 0.0f);
    // Probabilities are clamped to 1e-6 from either end before taking the log-odds, so 0 and 1
    // give about -13.8 and 13.8 instead of infinities.
    EXPECT_FLOAT_EQ(evaluateActivity(DiarizerActivityType::logits, 0.0f), std::log(1e-6f / (1 - 1e-6f)));
    EXPECT_FLOAT_EQ(evaluateActivity(DiarizerActivityType::logits, 1.0f), std::log(0.999999f / (1 - 0.999999f)));
    EXPECT_FLOAT_EQ(evaluateActivity(DiarizerActivityType::sigmoids, 0.3f), 0.3f);
}

TEST(DiarizerTimelineTest, SegmentAndSpeakerRecords) {
    const DiarizerSegment a(0, 10, 20, true, 0.08f, 0.5f), b(0, 20, 30, true, 0.08f), c(0, 21, 30, true, 0.08f);
    // Segments that only touch count as overlapping: one ends at 20 where the other starts. A
    // single frame between them is enough to separate them.
    EXPECT_TRUE(a.overlaps(b));
    EXPECT_FALSE(a.overlaps(c));
    EXPECT_EQ(a, DiarizerSegment(0, 10, 20, false, 0.08f, 0.9f));  // id, flag and activity take no part
    EXPECT_LT(a, b);
    EXPECT_EQ(a.speakerLabel(), "Speaker 0");
    EXPECT_FLOAT_EQ(a.duration(), 0.8f);
    auto wide = a;
    // Activity is weighted by length: 10 frames at 0.5 and 10 frames at 0 make 5 / 20 = 0.25.
    wide.absorb(b);
    EXPECT_EQ(wide.startFrame, 10);
    EXPECT_EQ(wide.endFrame, 30);
    EXPECT_FLOAT_EQ(wide.activity, 0.25f);
    // With no frames on either side the weights add up to zero; the result is defined as 0 and not
    // the NaN of 0 / 0.
    DiarizerSegment zero(0, 5, 5, true, 0.08f, 0.7f);
    zero.absorb(DiarizerSegment(0, 5, 5, true, 0.08f, 0.9f));
    EXPECT_FLOAT_EQ(zero.activity, 0.0f);
    EXPECT_EQ(DiarizerSegment::fromTimes(1, 0.2f, 0.4f, true, 0.08f).startFrame, 3);

    DiarizerSpeaker speaker(makeRandomSegmentId(), 2);
    speaker.append(a);
    EXPECT_EQ(speaker.popLast()->startFrame, 10);  // the finalized one when no tentative is there
    speaker.append(a);
    // The flag decides which list a segment joins, so this one becomes the last tentative segment,
    // and lastSegment and popLast look there before the finalized list.
    speaker.append(DiarizerSegment(0, 40, 50, false, 0.08f));
    EXPECT_EQ(speaker.lastSegment()->startFrame, 40);
    // Both lists count: 10 finalized frames and 10 tentative ones.
    EXPECT_EQ(speaker.numSpeechFrames(), 20);
    EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment& s) { return s.startFrame < 40; }));
    EXPECT_EQ(speaker.segmentCount(), 2u);
    // The exception passes through and nothing is removed; the next call still finds the segment
    // that starts at 40.
    EXPECT_THROW(speaker.popLastIf([](const DiarizerSegment&) -> bool { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment& s) { return s.startFrame >= 40; })->startFrame, 40);
    const auto snapshot = speaker.takeSnapshot();
    const DiarizerSpeaker copy(snapshot);
    EXPECT_NE(copy.id(), speaker.id());
    EXPECT_EQ(copy.finalizedSegmentCount(), 1u);
    EXPECT_EQ(copy.index(), 2);
}

}  // namespace
