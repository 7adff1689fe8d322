// The rules that keep names across runs and show bare labels.
#include <gtest/gtest.h>

#include "scribwell/PostProcessing/SpeakerNames.h"
#include "scribwell/Support/InterfaceLanguage.h"

using namespace scribwell;
using Entry = SpeakerNameRecord::Entry;

namespace {

Entry named(std::string name, std::string source = "model") { return Entry{std::move(name), std::move(source), {}, {}, {}}; }
// No name at all, which differs from an empty one. With the source "manual" it stands for a name
// cleared by hand.
Entry unnamed(std::string source = "model") { return Entry{std::nullopt, std::move(source), {}, {}, {}}; }

// The defaults give a record with a fixed time and no backend, so a test states only what it is
// about.
SpeakerNameRecord record(std::map<std::string, Entry> speakers, std::string at = "2026-01-01T00:00:00Z",
                         std::optional<std::string> backend = std::nullopt) {
    SpeakerNameRecord r;
    r.created_at = std::move(at);
    r.backend = std::move(backend);
    r.speakers = std::move(speakers);
    return r;
}

// Each label is settled on its own: a manual entry stays even when it has no name, then a fresh
// name wins, then an older name fills the gap. An old entry with neither a name nor a fresh
// counterpart is dropped.
TEST(SpeakerNames, MergeKeepsHandNamesThenFreshThenOlderNames) {
    struct Case {
        const char* what;
        std::map<std::string, Entry> existing, fresh;
        std::map<std::string, Entry> expected;
    };
    for (const auto& c : std::vector<Case>{
             {"older name survives an unnamed fresh entry", {{"them A", named("Anna")}}, {{"them A", unnamed()}},
              {{"them A", named("Anna")}}},
             {"a fresh name wins", {{"them A", named("Anna")}}, {{"them A", named("Olga")}}, {{"them A", named("Olga")}}},
             {"a hand-cleared name stays cleared", {{"them A", unnamed("manual")}}, {{"them A", named("Olga")}},
              {{"them A", unnamed("manual")}}},
             {"an old unnamed entry without a fresh one disappears", {{"them B", unnamed()}}, {}, {}},
             {"an old name for a label not asked about comes back", {{"them B", named("Boris")}},
              {{"me", named("Ivan", "config")}}, {{"me", named("Ivan", "config")}, {"them B", named("Boris")}}},
         }) {
        // Only the old record has a backend. The merged one must have none, which shows that time
        // and backend come from the fresh run even where names come from the old.
        auto merged = SpeakerNames::merged(record(c.existing, "old", "old-backend"), record(c.fresh, "new"));
        EXPECT_EQ(merged.speakers, c.expected) << c.what;
        EXPECT_EQ(merged.created_at, "new") << c.what;
        EXPECT_FALSE(merged.backend) << c.what;
    }
}

TEST(SpeakerNames, LabelsAndSourcesInTheInterfaceLanguage) {
    EXPECT_EQ(SpeakerNames::described("them B"), "them B");
    EXPECT_EQ(SpeakerNames::described("Anna"), "Anna");
    EXPECT_EQ(SpeakerNames::described(SpeakerNames::Source::account), "account");
    // From here on labels are shown in Russian; the checks above rely on English being in force
    // when the test starts.
    interface_language::Scope russian(InterfaceLanguage::russian);
    EXPECT_EQ(SpeakerNames::described("them B"), "они B");
    EXPECT_EQ(SpeakerNames::described("me"), "я");
    // Labels match by exact case, so "Me" counts as a name and is left alone. Raw sources are as
    // strict: "Config" below gives none.
    EXPECT_EQ(SpeakerNames::described("Me"), "Me");
    EXPECT_EQ(SpeakerNames::described("Anna"), "Anna");
    EXPECT_EQ(SpeakerNames::described(SpeakerNames::Source::manual), "вручную");
    EXPECT_EQ(SpeakerNames::sourceFromRaw("config"), SpeakerNames::Source::config);
    EXPECT_FALSE(SpeakerNames::sourceFromRaw("Config"));
}

TEST(SpeakerNames, ForReadingPutsInNamesOrDisplayForms) {
    Transcript t;
    t.segments = {{"me", 0, 1, "a"}, {"them A", 1, 2, "b"}, {"them B", 2, 3, "c"}};
    // Two ways to have no name: "me" has no entry, "them B" has one without a name. Both fall back
    // to the label's display form, which in English is the label itself.
    auto names = record({{"them A", named("Anna")}, {"them B", unnamed()}});
    auto read = SpeakerNames::forReading(t, names);
    EXPECT_EQ(read.segments[0].speaker, "me");
    EXPECT_EQ(read.segments[1].speaker, "Anna");
    EXPECT_EQ(read.segments[2].speaker, "them B");
    EXPECT_EQ(read.segments[1].text, "b");
    // Reading t again gives "them A", so the call above put its names into a copy and left the
    // transcript as it was.
    EXPECT_EQ(SpeakerNames::forReading(t, std::nullopt).segments[1].speaker, "them A");
}

}  // namespace
