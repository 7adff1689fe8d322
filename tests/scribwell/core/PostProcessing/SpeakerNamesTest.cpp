// The rules that keep names across runs and show bare labels.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/fs/AtomicFile.h"
#include "scribwell/core/PostProcessing/SpeakerNames.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
using Entry = SpeakerNameRecord::Entry;

namespace {

// The three empty fields are confidence, quote and time, which these tests mostly leave out so
// that entries compare equal by name and source.
Entry named(std::string name, std::string source = "model") { return Entry{std::move(name), std::move(source), {}, {}, {}}; }
Entry unnamed(std::string source = "model") { return Entry{std::nullopt, std::move(source), {}, {}, {}}; }

SpeakerNameRecord record(std::map<std::string, Entry> speakers, std::string at = "2026-01-01T00:00:00Z",
                         std::optional<std::string> backend = std::nullopt) {
    SpeakerNameRecord r;
    r.created_at = std::move(at);
    r.backend = std::move(backend);
    r.speakers = std::move(speakers);
    return r;
}

// For each label the order is: a hand-made entry, named or not; then a fresh name; then an older
// name. An old entry that has no name and was not made by hand is dropped when nothing fresh
// replaces it.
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
        // The old record carries a date and a back-end and the new one has no back-end, so the
        // checks show that both values come from the new record, even when one is absent there.
        auto merged = SpeakerNames::merged(record(c.existing, "old", "old-backend"), record(c.fresh, "new"));
        EXPECT_EQ(merged.speakers, c.expected) << c.what;
        EXPECT_EQ(merged.created_at, "new") << c.what;
        EXPECT_FALSE(merged.backend) << c.what;
    }
}

TEST(SpeakerNames, FileFormat) {
    testsupport::TempDir dir;
    // Without a back-end or a model the file leaves those keys out instead of writing null.
    record({}).write(dir.path());
    EXPECT_EQ(nlohmann::json::parse(testsupport::readText(dir / "speakers.json")),
              nlohmann::json::parse(R"({"created_at":"2026-01-01T00:00:00Z","speakers":{}})"));

    auto full = record({{"them B", named("Boris", "manual")},
                        {"them A", Entry{"Anna", "model", "high", "Anna, hi", 1500}}},
                       "2026-01-01T00:00:00Z", "claude-cli");
    full.model = "opus";
    full.write(dir.path());
    // Pins the exact text: keys in alphabetical order, two-space indents, absent values left out.
    // The end of the expected text adapts to the file, so a final line break is allowed but not
    // required.
    EXPECT_EQ(testsupport::readText(dir / "speakers.json"), R"({
  "backend": "claude-cli",
  "created_at": "2026-01-01T00:00:00Z",
  "model": "opus",
  "speakers": {
    "them A": {
      "at_ms": 1500,
      "confidence": "high",
      "name": "Anna",
      "quote": "Anna, hi",
      "source": "model"
    },
    "them B": {
      "name": "Boris",
      "source": "manual"
    }
  }
})" + std::string(testsupport::readText(dir / "speakers.json").back() == '\n' ? "\n" : ""));
    // Reading the file back gives the same entries, including the optional quote and time.
    auto back = SpeakerNameRecord::read(dir.path());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->speakers, full.speakers);

    // One bad entry spoils the whole file; null reads as absent.
    EXPECT_FALSE(SpeakerNameRecord::decode(R"({"created_at":"x","speakers":{"me":{"source":"guess"}}})"));
    EXPECT_FALSE(SpeakerNameRecord::decode(R"({"created_at":"x","speakers":{"me":{"source":"model","at_ms":1.5}}})"));
    EXPECT_FALSE(SpeakerNameRecord::decode(R"({"speakers":{}})"));
    auto nullName = SpeakerNameRecord::decode(R"({"created_at":"x","speakers":{"me":{"source":"model","name":null}}})");
    ASSERT_TRUE(nullName);
    EXPECT_FALSE(nullName->speakers.at("me").name);

    auto counted = record({{"me", named("Ivan", "config")}, {"them A", unnamed()}, {"them B", named("Boris", "manual")}});
    // "me" from the configuration and "them B" by hand count as named; "them A", which has an
    // entry but no name, does not.
    EXPECT_EQ(counted.namedCount(), 2);
    EXPECT_EQ(counted.manual(), (std::map<std::string, Entry>{{"them B", named("Boris", "manual")}}));
}

// Labels of speakers are translated for display, while real names pass through unchanged. In
// English the label and its display form are the same.
TEST(SpeakerNames, LabelsAndSourcesInTheInterfaceLanguage) {
    EXPECT_EQ(SpeakerNames::described("them B"), "them B");
    EXPECT_EQ(SpeakerNames::described("Anna"), "Anna");
    EXPECT_EQ(SpeakerNames::described(SpeakerNames::Source::account), "account");
    // From here on the test runs in Russian, so the same calls now give translated labels.
    interface_language::Scope russian(InterfaceLanguage::russian);
    EXPECT_EQ(SpeakerNames::described("them B"), "они B");
    EXPECT_EQ(SpeakerNames::described("me"), "я");
    // Matching is by exact case: "Me" is taken for a name, just as "Config" below is no known
    // source.
    EXPECT_EQ(SpeakerNames::described("Me"), "Me");
    EXPECT_EQ(SpeakerNames::described("Anna"), "Anna");
    EXPECT_EQ(SpeakerNames::described(SpeakerNames::Source::manual), "вручную");
    EXPECT_EQ(SpeakerNames::sourceFromRaw("config"), SpeakerNames::Source::config);
    EXPECT_FALSE(SpeakerNames::sourceFromRaw("Config"));
}

// Replaces speakers by label and leaves the text alone. An entry without a name counts the same as
// no entry, so "them B" keeps its label.
TEST(SpeakerNames, ForReadingPutsInNamesOrDisplayForms) {
    Transcript t;
    t.segments = {{"me", 0, 1, "a"}, {"them A", 1, 2, "b"}, {"them B", 2, 3, "c"}};
    auto names = record({{"them A", named("Anna")}, {"them B", unnamed()}});
    auto read = SpeakerNames::forReading(t, names);
    EXPECT_EQ(read.segments[0].speaker, "me");
    EXPECT_EQ(read.segments[1].speaker, "Anna");
    EXPECT_EQ(read.segments[2].speaker, "them B");
    EXPECT_EQ(read.segments[1].text, "b");
    // With no record at all, each speaker falls back to the display form of the label.
    EXPECT_EQ(SpeakerNames::forReading(t, std::nullopt).segments[1].speaker, "them A");
}

}  // namespace
