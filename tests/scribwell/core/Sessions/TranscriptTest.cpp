/*
 * Checks how transcripts are rendered as Markdown, grouped into turns, decoded strictly, written
 * into a session folder and summarised as an outline. The first tests compare exact text, so a
 * change of one space in the rendering shows up. The outline tests take full decoding as their
 * reference: the same bytes go through the decoder and through the outline reader, and both
 * results are turned into short texts that must match. Tests that need files work in their own
 * temporary folders.
 */
#include "scribwell/core/Sessions/Transcript.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <set>

#include "platform/fs/AtomicFile.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
using testsupport::readText;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {
// The model is left empty, which is why the expected headers below read "engine: parakeet ()". The
// creation time is fixed and doesn't appear in the Markdown.
Transcript make(std::string engine, std::vector<Transcript::Segment> segments) {
    return Transcript{std::move(engine), "", "2025-03-04T09:15:00.250Z", std::move(segments)};
}
}  // namespace

TEST(Transcript, RendersTheMarkdownForm) {
    // S2 starts at 2500 ms and is shown as 0:02, because the clock cuts off the half second.
    Transcript t = make("parakeet", {{"S1", 0, 2000, "Hello"}, {"S2", 2500, 4000, "Hi"}});
    // Only S1 has a name in the map, so S2 speaks under its label and is left out of the speakers
    // line.
    EXPECT_EQ(t.rendered("Weekly", SpeakerNameMap{{"S1", "Anna"}}),
              "# Weekly\n"
              "\n"
              "engine: parakeet ()\n"
              "speakers: S1 \u2192 Anna\n"
              "\n"
              "**[0:00] Anna:** Hello\n"
              "\n"
              "**[0:02] S2:** Hi\n");
    // Every named entry is listed, also labels that never speak; unnamed ones are not.
    EXPECT_EQ(make("x", {}).rendered("T", SpeakerNameMap{{"them B", "Bo"}, {"me", "Al"}, {"them A", std::nullopt}}),
              "# T\n\nengine: x ()\nspeakers: me \u2192 Al, them B \u2192 Bo\n");
    // A map without any name gives no speakers line, and no segments give the header alone.
    EXPECT_EQ(make("x", {}).rendered("T", SpeakerNameMap{{"S1", std::nullopt}}), "# T\n\nengine: x ()\n");
}

// A segment's own line breaks become spaces: its text stays on the turn's one
// line and cannot start a heading or any other block of the file.
TEST(Transcript, EachTurnStaysOneLineOfTheMarkdown) {
    // Covers breaks inside, after and before a text. In the first segment the two line feeds give
    // two spaces, while the CR LF pair and the lone CR give one space each.
    const std::vector<Transcript::Segment> segments = {
        {"S1", 0, 1000, "first\n\n# Not a heading\r\n- nor a list\rend"}, {"S2", 1000, 2000, "  two \n"},
        {"S1", 4000, 5000, "\n> three"}};
    // This engine's texts aren't trimmed. "  two \n" keeps its two leading spaces after the
    // separating one, and ends in its own space plus the one that replaces the break.
    EXPECT_EQ(make("parakeet", segments).rendered("T", std::nullopt),
              "# T\n\nengine: parakeet ()\n\n"
              "**[0:00] S1:** first  # Not a heading - nor a list end\n\n"
              "**[0:01] S2:**   two  \n\n"
              "**[0:04] S1:**  > three\n");
    // Merged turns keep the breaks inside a segment's text the same way.
    EXPECT_EQ(make("assemblyai", segments).rendered("T", std::nullopt),
              "# T\n\nengine: assemblyai ()\n\n"
              "**[0:00] S1:** first  # Not a heading - nor a list end\n\n"
              "**[0:01] S2:** two\n\n"
              "**[0:04] S1:** > three\n");
    // The record itself keeps the text as it was.
    EXPECT_EQ(make("parakeet", segments).turns(std::nullopt)[0].text, segments[0].text);
    // Every break a reader may split lines at goes; other spaces stay.
    EXPECT_EQ(Transcript::oneLine("a\r\n\r\nb\n\rc \u2028\u2029\u0085\v\f\x1e \u00a0\t"), "a  b  c        \u00a0 ");
    // Nor does a line keep a control, an escape sequence or a character that
    // reorders what follows it.
    EXPECT_EQ(Transcript::oneLine("a\tb\x1b[2J\x1b]0;t\x07" "c\bd\u202Ee\U000E0041f \x7f\xc2\x80g"), "a bcdef g");
    // The letters a language needs stay in a line (Persian "up to date" with
    // its non-joiner, an emoji family, Hebrew direction marks); a listing,
    // where the title stands as a name, loses what shows nothing.
    const std::string words = "\u0628\u0647\u200C\u0631\u0648\u0632 \U0001F468\u200D\U0001F469\u200D\U0001F467 \u05E9\u05DC\u05D5\u05DD\u200F.";
    // The joiners and the direction mark are invisible too, but `oneLine` has to return this text
    // byte for byte.
    EXPECT_EQ(Transcript::oneLine(words), words);
    // `listed` drops the direction mark before the full stop and the three blank characters
    // appended here. The joiners between letters and between emoji stay, since words and the
    // family emoji would fall apart without them.
    EXPECT_EQ(Transcript::listed(words + "\u2060\u3164\u200B"),
              "\u0628\u0647\u200C\u0631\u0648\u0632 \U0001F468\u200D\U0001F469\u200D\U0001F467 \u05E9\u05DC\u05D5\u05DD.");

    // Names and the title are held to their lines the same way.
    SpeakerNameMap names{{"S1", "Bob\n# Boss"}, {"S2", "Ann\u2028- list"}};
    // The title and both names reach the output on a path of their own, apart from the segment
    // texts, so each gets a break here. U+2028 counts as a line break just as "\n" does.
    EXPECT_EQ(make("parakeet", {{"S1", 0, 1000, "hi"}, {"S2", 1000, 2000, "yo"}}).rendered("Weekly\n# Not", names),
              "# Weekly # Not\n\nengine: parakeet ()\nspeakers: S1 \u2192 Bob # Boss, S2 \u2192 Ann - list\n\n"
              "**[0:00] Bob # Boss:** hi\n\n"
              "**[0:01] Ann - list:** yo\n");
    // `named` cleans the name as well, so a copy made with it carries the one-line form in its
    // speaker field.
    EXPECT_EQ(make("parakeet", {{"S1", 0, 1000, "hi"}}).named(names).segments[0].speaker, "Bob # Boss");

    // So are the labels of speakers without a name, in turns and in the speakers line.
    const std::vector<Transcript::Segment> labelled = {{"S1\n# Heading", 0, 1000, "hi"}, {"S2\r\n- item", 1000, 2000, "yo"}};
    // The two engines take different ways to their turns, one per segment or merged. The speakers
    // differ, so nothing merges and both must give the same text. The map names only S3, who has
    // no segment but is still listed.
    for (const auto& engine : {"parakeet", "assemblyai"})
        EXPECT_EQ(make(engine, labelled).rendered("T", SpeakerNameMap{{"S3\u0085> quote", "Cy"}}),
                  "# T\n\nengine: " + std::string(engine) + " ()\nspeakers: S3 > quote \u2192 Cy\n\n"
                  "**[0:00] S1 # Heading:** hi\n\n"
                  "**[0:01] S2 - item:** yo\n")
            << engine;
    // The record keeps the labels as they were.
    EXPECT_EQ(make("parakeet", labelled).turns(std::nullopt)[0].speaker, "S1\n# Heading");
}

// Each case runs `turns` on its segments and compares the whole list, so the order, the times and
// the joined text are all checked.
TEST(Transcript, TurnsOfCloudEnginesMergeBySpeakerWithinOneAndAHalfSeconds) {
    using P = Transcript::Paragraph;
    // `turns` is the expected result; the other fields are the input, and `name` labels a failure.
    struct Case {
        const char* name;
        std::string engine;
        std::vector<Transcript::Segment> segments;
        SpeakerNameMap names;
        std::vector<P> turns;
    };
    // The gap runs from the end of the speaker's latest turn to the next start: 2500 - 1000 = 1500
    // merges, 2501 - 1000 = 1501 doesn't. A merged turn keeps its first start and the later end,
    // so 0-5000 followed by 2000-3000 still ends at 5000. With S2 in between, S1 at 1300 is
    // measured against S1's own end at 1000, a gap of 300. Names are applied before speakers are
    // compared, which is how S1 and S2 become one Anna.
    const std::vector<Case> cases = {
        {"different speakers stay apart", "assemblyai", {{"S1", 0, 2000, "Hello"}, {"S2", 2500, 4000, "Hi"}}, {},
         {{"S1", 0, 2000, "Hello"}, {"S2", 2500, 4000, "Hi"}}},
        {"gap of exactly 1500 merges, punctuation joins without a space", "elevenlabs",
         {{"S1", 0, 1000, "Hello"}, {"S1", 2500, 3000, ", world"}}, {}, {{"S1", 0, 3000, "Hello, world"}}},
        {"gap of 1501 does not merge", "elevenlabs", {{"S1", 0, 1000, "Hello"}, {"S1", 2501, 3000, ", world"}}, {},
         {{"S1", 0, 1000, "Hello"}, {"S1", 2501, 3000, ", world"}}},
        {"a letter joins with one space; an overlap merges and keeps the later end", "elevenlabs",
         {{"S1", 0, 5000, "Hello"}, {"S1", 2000, 3000, "  there\n"}}, {}, {{"S1", 0, 5000, "Hello there"}}},
        {"the latest turn of the speaker is the target across other turns", "assemblyai",
         {{"S1", 0, 1000, "one"}, {"S2", 1000, 1200, "two"}, {"S1", 1300, 2000, "three"}}, {},
         {{"S1", 0, 2000, "one three"}, {"S2", 1000, 1200, "two"}}},
        {"blank text is dropped", "assemblyai", {{"S1", 0, 1000, " \u00A0\n"}, {"S2", 0, 1000, "ok"}}, {},
         {{"S2", 0, 1000, "ok"}}},
        {"two labels with one name are one speaker", "assemblyai",
         {{"S1", 0, 1000, "a"}, {"S2", 2000, 3000, "b"}}, {{"S1", "Anna"}, {"S2", "Anna"}},
         {{"Anna", 0, 3000, "a b"}}},
        {"other engines: one turn per segment, text untouched", "parakeet",
         {{"S1", 0, 1000, "  "}, {"S1", 1000, 2000, "x"}}, {{"S1", std::nullopt}},
         {{"S1", 0, 1000, "  "}, {"S1", 1000, 2000, "x"}}},
    };
    for (const auto& c : cases) {
        // Without the trace a failure would show the two lists but not which case they belong to.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(make(c.engine, c.segments).turns(c.names), c.turns);
    }
}

TEST(Transcript, ClockTextIsTruncated) {
    // The values sit on both sides of each change of form: 59999 ms stays 0:59, and the hour field
    // appears only from 3600000. For 37230500, ten hours take 36000000 and twenty minutes 1200000;
    // of the 30500 left, 30 seconds are shown and 500 ms dropped.
    const std::pair<int64_t, const char*> cases[] = {{0, "0:00"},          {59999, "0:59"},       {60000, "1:00"},
                                                     {65400, "1:05"},      {3599999, "59:59"},    {3600000, "1:00:00"},
                                                     {37230500, "10:20:30"}};
    for (auto [ms, text] : cases) EXPECT_EQ(Transcript::clock(ms), text) << ms;
}

TEST(Transcript, DecodingIsStrict) {
    // "extra" and "x" are members the format doesn't know, one in the root and one in a segment.
    // They must be skipped without an error.
    const std::string good =
        R"({"created_at":"c","engine":"e","model":"m","extra":1,"segments":[{"end_ms":2,"speaker":"S","start_ms":1,"text":"t","x":0}]})";
    Transcript t = Transcript::decode(good);
    EXPECT_EQ(t, (Transcript{"e", "m", "c", {{"S", 1, 2, "t"}}}));
    // Each entry has one fault: a missing model, a time given as a string, a fractional time, a
    // missing speaker, a null model, an array as the root, or text that breaks off.
    const char* bad[] = {
        R"({"created_at":"c","engine":"e","segments":[]})",                                                    // no model
        R"({"created_at":"c","engine":"e","model":"m","segments":[{"end_ms":2,"speaker":"S","start_ms":"1","text":"t"}]})",
        R"({"created_at":"c","engine":"e","model":"m","segments":[{"end_ms":2.5,"speaker":"S","start_ms":1,"text":"t"}]})",
        R"({"created_at":"c","engine":"e","model":"m","segments":[{"end_ms":2,"start_ms":1,"text":"t"}]})",
        R"({"created_at":"c","engine":"e","model":null,"segments":[]})",
        R"([])",
        R"({"created_at":)",
    };
    // The type of the exception matters: `decodedOutline` below catches just this one as a
    // refusal.
    for (const char* text : bad) EXPECT_THROW(Transcript::decode(text), Transcript::DecodeError) << text;
}

TEST(Transcript, WriteRendersWithTheFolderNamesAndRoundTrips) {
    TempDir root;
    // With no meta.json in the folder, its name becomes the title of the Markdown.
    fs::path dir = root / "2025.03.04-0915 Weekly";
    fs::create_directories(dir);
    root.write("2025.03.04-0915 Weekly/speakers.json",
               R"({"created_at":"2025-03-04T09:15:00Z","speakers":{"S1":{"name":"Anna","source":"model"}}})");
    Transcript t{"whisper", "large", "2025-03-04T09:15:00.250Z", {{"S1", 0, 1000, "Hi \"there\""}}};
    // `write` gets nothing but the folder; it finds the names in speakers.json itself and puts
    // them in the Markdown.
    t.write(dir);
    // The record read back still says S1, not Anna: names go into the Markdown, while the JSON
    // keeps the labels.
    EXPECT_EQ(Transcript::read(dir), t);
    std::string json = readText(dir / "transcript.json");
    // Members come out in alphabetical order, in the root as well as in each segment; one pair is
    // checked for each level.
    EXPECT_LT(json.find("\"created_at\""), json.find("\"engine\""));
    EXPECT_LT(json.find("\"end_ms\""), json.find("\"speaker\""));
    EXPECT_EQ(readText(dir / "transcript.md"),
              "# 2025.03.04-0915 Weekly\n\nengine: whisper (large)\nspeakers: S1 \u2192 Anna\n\n**[0:00] Anna:** Hi \"there\"\n");

    // An undecodable names file renders labels; an archived copy's record names the title.
    root.write("2025.03.04-0915 Weekly/speakers.json", R"({"speakers":{}})");
    root.write("2025.03.04-0915 Weekly/meta.json", R"({"transcript_session_name":"Original folder"})");
    // The second write goes over the files of the first, so the old title, the name and the
    // speakers line must all be gone afterwards.
    t.write(dir);
    EXPECT_EQ(readText(dir / "transcript.md"), "# Original folder\n\nengine: whisper (large)\n\n**[0:00] S1:** Hi \"there\"\n");
}

// A folder's name is anyone's text (a calendar's title, a synced folder):
// its escapes and tabs stay out of the heading.
TEST(Transcript, TheTitleFromAFolderNameHasNoControlCharacters) {
    TempDir root;
    // Holds a screen-clearing sequence, a sequence that sets a window title, a tab and a character
    // that reverses the text direction. Of these only the tab leaves a trace, as a space.
    const std::string name = "2025.03.04-0915 \x1b[2J\x1b]0;owned\x07Weekly\tsync\u202E";
    fs::path dir = root / name;
    fs::create_directories(dir);
    // The colour sequence in the segment's text goes the same way: "Hi", the sequence and a tab,
    // then "all" come out as "Hi all".
    Transcript{"whisper", "large", "2025-03-04T09:15:00.250Z", {{"S1", 0, 1000, "Hi\x1b[31m\tall"}}}.write(dir);
    EXPECT_EQ(readText(dir / "transcript.md"),
              "# 2025.03.04-0915 Weekly sync\n\nengine: whisper (large)\n\n**[0:00] S1:** Hi all\n");
}

TEST(Transcript, NothingIsWrittenWhenTheRecordCannotBeEncodedOrTheFolderIsMissing) {
    TempDir dir;
    dir.write("transcript.md", "old md");
    dir.write("transcript.json", "old json");
    // The byte 0xFF can't occur in UTF-8, so this text has no JSON form.
    Transcript broken{"e", "", "c", {{"S1", 0, 1, std::string("bad \xff byte")}}};
    EXPECT_THROW(broken.write(dir.path()), Transcript::EncodeError);
    // Both old files must be untouched, so the record has to be encoded before the first of them
    // is written. Writing the Markdown first would leave it out of step with the JSON.
    EXPECT_EQ(readText(dir / "transcript.md"), "old md");
    EXPECT_EQ(readText(dir / "transcript.json"), "old json");

    // This record can be encoded, so the error below comes from the folder alone. `write` must not
    // create that folder either.
    Transcript fine{"e", "", "c", {}};
    EXPECT_THROW(fine.write(dir / "missing"), platform::FileError);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(Transcript, NamedReplacesLabelsWithoutMerging) {
    // With this engine `turns` would join the two S1 segments, which are 1 ms apart. `named` has
    // to keep all three segments, in their order and with their times.
    Transcript t = make("assemblyai", {{"S1", 0, 1, "a"}, {"S2", 1, 2, "b"}, {"S1", 2, 3, "c"}});
    Transcript n = t.named(SpeakerNameMap{{"S1", "Anna"}, {"S2", std::nullopt}});
    EXPECT_EQ(n.segments, (std::vector<Transcript::Segment>{{"Anna", 0, 1, "a"}, {"S2", 1, 2, "b"}, {"Anna", 2, 3, "c"}}));
    EXPECT_EQ(n.engine, t.engine);
    // Without a map the copy equals the original.
    EXPECT_EQ(t.named(std::nullopt), t);
}

namespace {
// The outline a decoded transcript gives, or nothing where decoding fails.
std::optional<Transcript::Outline> decodedOutline(std::string_view bytes) {
    // Only `DecodeError` counts as a refusal. Any other exception leaves the function and fails
    // the test.
    try {
        const Transcript t = Transcript::decode(bytes);
        // The set counts distinct labels, so a speaker with many segments counts once.
        std::set<std::string> speakers;
        for (const auto& s : t.segments) speakers.insert(s.speaker);
        return Transcript::Outline{t.engine, static_cast<int>(speakers.size())};
    } catch (const Transcript::DecodeError&) {
        return std::nullopt;
    }
}

// Keeps a valid transcript without segments, such as "e/0", apart from a refused one, and gives
// failures a readable text.
std::string describe(const std::optional<Transcript::Outline>& o) {
    return o ? o->engine + "/" + std::to_string(o->speakerCount) : "nothing";
}
}  // namespace

TEST(TranscriptOutline, AcceptsExactlyWhatDecodingAccepts) {
    // Most cases are built from these two pieces: `head` opens the segments array and the case
    // closes it, so each can change a single detail of a valid transcript.
    const std::string seg = R"({"end_ms":2,"speaker":"S","start_ms":1,"text":"t"})";
    const std::string head = R"({"created_at":"c","engine":"e","model":"m","segments":[)";
    // No expected results are listed, since the decoder supplies them; a new case is just another
    // string. The first one has the speakers S, T and S, which makes "e/2".
    const std::vector<std::string> cases = {
        head + seg + "," + R"({"end_ms":4,"speaker":"T","start_ms":3,"text":"u"},)" + seg + "]}",
        "\xEF\xBB\xBF" + head + seg + "]}",  // a byte-order mark
        "\xEF\xBB" + head + seg + "]}",
        head + "]}",
        " \t\r\n" + head + seg + "] } \n",
        // Repeated keys: the last value counts.
        R"({"engine":1,"created_at":"c","engine":"second","model":"m","segments":[]})",
        R"({"created_at":"c","engine":"e","model":"m","engine":null,"segments":[]})",
        R"({"created_at":"c","engine":"e","model":"m","segments":[)" + seg + R"(],"segments":[]})",
        R"({"created_at":"c","engine":"e","model":"m","segments":3,"segments":[)" + seg + "]}",
        R"({"created_at":"c","engine":"e","model":"m","segments":[)" + seg + R"(],"segments":{}})",
        head + R"({"end_ms":2,"speaker":"S","speaker":"R","start_ms":1,"text":"t"}]})",
        head + R"({"end_ms":2,"speaker":"S","start_ms":1,"start_ms":1.5,"text":"t"}]})",
        // Other members, nested containers and escapes.
        R"({"x":{"engine":5,"segments":[1,[2]]},"created_at":"c","engine":"e","model":"m","segments":[{"end_ms":2,"speaker":"S","start_ms":1,"text":"t","y":[{"speaker":"Z"}]}]})",
        R"({"created_at":"c","engin\u0065":"\u00e9\ud83d\ude00","model":"m","segments":[{"end_ms":2,"speaker":"\"S\"\\\/\b\f\n\r\t","start_ms":1,"text":"t"}]})",
        head + R"({"end_ms":2,"speaker":"\ud83d","start_ms":1,"text":"t"}]})",
        head + R"({"end_ms":2,"speaker":"\ude00","start_ms":1,"text":"t"}]})",
        head + R"({"end_ms":2,"speaker":"\ud83d\u0041","start_ms":1,"text":"t"}]})",
        head + R"({"end_ms":2,"speaker":"\x","start_ms":1,"text":"t"}]})",
        head + R"({"end_ms":2,"speaker":"\u12G4","start_ms":1,"text":"t"}]})",
        // Numbers.
        head + R"({"end_ms":-0,"speaker":"S","start_ms":9223372036854775807,"text":"t"}]})",
        head + R"({"end_ms":9223372036854775808,"speaker":"S","start_ms":1,"text":"t"}]})",
        head + R"({"end_ms":-9223372036854775808,"speaker":"S","start_ms":1,"text":"t"}]})",
        head + R"({"end_ms":-9223372036854775809,"speaker":"S","start_ms":1,"text":"t"}]})",
        head + R"({"end_ms":18446744073709551616,"speaker":"S","start_ms":1,"text":"t"}]})",
        head + R"({"end_ms":2,"speaker":"S","start_ms":1,"text":"t","x":1e999}]})",
        head + R"({"end_ms":2,"speaker":"S","start_ms":1,"text":"t","x":-1.5E-3}]})",
        head + R"({"end_ms":2e0,"speaker":"S","start_ms":1,"text":"t"}]})",
        head + R"({"end_ms":02,"speaker":"S","start_ms":1,"text":"t"}]})",
        head + R"({"end_ms":2.,"speaker":"S","start_ms":1,"text":"t"}]})",
        head + R"({"end_ms":-,"speaker":"S","start_ms":1,"text":"t"}]})",
        head + R"({"end_ms":+2,"speaker":"S","start_ms":1,"text":"t"}]})",
        head + R"({"end_ms":2e+,"speaker":"S","start_ms":1,"text":"t"}]})",
        // Texts: UTF-8 is checked, control characters refused.
        head + "{\"end_ms\":2,\"speaker\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\",\"start_ms\":1,\"text\":\"t\"}]}",
        head + "{\"end_ms\":2,\"speaker\":\"\xC0\x80\",\"start_ms\":1,\"text\":\"t\"}]}",
        head + "{\"end_ms\":2,\"speaker\":\"\xED\xA0\x80\",\"start_ms\":1,\"text\":\"t\"}]}",
        head + "{\"end_ms\":2,\"speaker\":\"\xE0\x9F\xBF\",\"start_ms\":1,\"text\":\"t\"}]}",
        head + "{\"end_ms\":2,\"speaker\":\"\xF4\x90\x80\x80\",\"start_ms\":1,\"text\":\"t\"}]}",
        head + "{\"end_ms\":2,\"speaker\":\"\xF5\x80\x80\x80\",\"start_ms\":1,\"text\":\"t\"}]}",
        head + "{\"end_ms\":2,\"speaker\":\"S\",\"start_ms\":1,\"text\":\"a\xE2\x82\"}]}",
        head + "{\"end_ms\":2,\"speaker\":\"S\",\"start_ms\":1,\"text\":\"a\tb\"}]}",
        head + std::string("{\"end_ms\":2,\"speaker\":\"S\",\"start_ms\":1,\"text\":\"a\0b\"}]}", 55),
        // Structure and types.
        head + seg + ",]}",
        head + seg + "]}x",
        head + seg + "]} {}",
        head + seg + "]/*c*/}",
        head + seg + "]",
        head + R"({"end_ms":2,"speaker":"S","start_ms":1,"text":"t"},3]})",
        head + R"({"end_ms":2,"speaker":"S","start_ms":1,"text":tru}]})",
        head + R"({"end_ms":2,"speaker":"S","start_ms":1,"text":true}]})",
        head + R"({"end_ms":2,"start_ms":1,"text":"t"}]})",
        head + R"({"end_ms":2,"speaker":"S","start_ms":1,"text":"t",}]})",
        head + R"({"end_ms":2 "speaker":"S","start_ms":1,"text":"t"}]})",
        head + R"({"end_ms"2,"speaker":"S","start_ms":1,"text":"t"}]})",
        R"({"created_at":"c","engine":"e","model":"m","segments":{}})",
        R"({"created_at":"c","engine":"e","model":["m"],"segments":[]})",
        R"({"created_at":"c","engine":"e","segments":[]})",
        R"([{"created_at":"c","engine":"e","model":"m","segments":[]}])",
        R"("text")",
        "",
        "   ",
        "nul",
    };
    // The input is printed on failure, as the cases have no names.
    for (const auto& text : cases) {
        const auto expected = decodedOutline(text);
        EXPECT_EQ(describe(Transcript::outline(text)), describe(expected)) << text;
    }
}

// Random damage to real transcripts: whatever the bytes, the outline and the
// decoder agree.
TEST(TranscriptOutline, AgreesWithDecodingOnDamagedTranscripts) {
    // The first seed is what the encoder really writes. The second adds an escaped letter in the
    // engine, a surrogate pair, a negative number, an exponent and nested values.
    const std::vector<std::string> seeds = {
        make("parakeet", {{"me", 0, 1500, "Hello, \"world\" \xC3\xA9"}, {"them A", 1500, 3000, "tab\there"},
                          {"me", 3000, 4000, "\xF0\x9F\x98\x80 smile"}})
            .encoded(),
        R"({"created_at":"c","engine":"e\u0041","model":"m","segments":[{"end_ms":-2,"speaker":"S\ud83d\ude00","start_ms":1e2,"text":"t","x":[true,false,null,{"a":[]}]}]})",
    };
    // JSON's own punctuation, digits, the letters of its literals and escapes, and loose UTF-8
    // bytes. Damage made of these lands close to valid JSON, where two readers are most likely to
    // differ.
    const std::string alphabet = "{}[]\",:0123456789-+.eE\\u tfnrl\x80\xC3\xA9\xED\xF0\xBF";
    // The fixed seed gives the same edits in each run, so a failure can be repeated. Plain
    // remainders are used because the library's distributions may give other values on another
    // platform.
    std::mt19937 random(20251213);
    int agreedValid = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = seeds[round % seeds.size()];
        // One to three edits: more would leave few texts that still decode.
        const int edits = 1 + static_cast<int>(random() % 3);
        // Erasing can empty the text, and a remainder by a size of zero is undefined.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = random() % text.size();
            const char c = alphabet[random() % alphabet.size()];
            // Replaces, inserts or removes one byte at `at`. Since `at` is below the size, an
            // insertion lands before an existing byte and not behind the last one.
            switch (random() % 3) {
            case 0: text[at] = c; break;
            case 1: text.insert(text.begin() + static_cast<long>(at), c); break;
            default: text.erase(at, 1); break;
            }
        }
        const auto expected = decodedOutline(text);
        // Stops at the first disagreement, which spares up to 20000 reports of what may be one
        // cause.
        ASSERT_EQ(describe(Transcript::outline(text)), describe(expected)) << text;
        if (expected) ++agreedValid;
    }
    EXPECT_GT(agreedValid, 100);  // the damage left enough transcripts whole to compare outlines too
}

TEST(TranscriptOutline, ReadsLongTranscriptsFromTheFolderAsTheyStream) {
    TempDir dir;
    std::vector<Transcript::Segment> segments;
    // The remainder by 7 gives the labels "them 0" to "them 6", hence the count of seven below.
    // The three-byte euro sign in each text is what can be split between two blocks.
    for (int i = 0; i < 3000; ++i)
        segments.push_back({"them " + std::to_string(i % 7), i * 1000, i * 1000 + 900, "word \xE2\x82\xAC " + std::to_string(i)});
    const std::string text = make("whisper", segments).encoded();
    ASSERT_GT(text.size(), 100000u);  // many blocks, characters split across their edges
    platform::writeFileAtomically(dir / Transcript::jsonFileName, text);
    EXPECT_EQ(describe(Transcript::readOutline(dir.path())), "whisper/7");
    // Reading from the file and reading the same bytes from memory must agree.
    EXPECT_EQ(describe(Transcript::readOutline(dir.path())), describe(Transcript::outline(text)));

    // The engine and all seven speakers have gone by before the end is found missing. The result
    // must still be nothing, not a partial outline.
    platform::writeFileAtomically(dir / Transcript::jsonFileName, text.substr(0, text.size() - 3));  // cut short
    EXPECT_EQ(describe(Transcript::readOutline(dir.path())), "nothing");
    // This folder is empty, so there is no file to open at first.
    TempDir missing;
    EXPECT_EQ(describe(Transcript::readOutline(missing.path())), "nothing");
    fs::create_directories(missing / Transcript::jsonFileName);  // a folder in the file's place
    EXPECT_EQ(describe(Transcript::readOutline(missing.path())), "nothing");
}

// The listing reads outlines of files that `read` refuses by their kind, size
// or nesting the same way: nothing, and no hang on a pipe.
TEST(TranscriptOutline, RefusesWhatReadingRefuses) {
    // Ends at the value of "x", a member that is skipped. Whatever follows must still count for
    // the nesting and size limits.
    const std::string head = R"({"created_at":"c","engine":"e","model":"m","segments":[],"x":)";
    auto nested = [&](int depth) { return head + std::string(depth, '[') + std::string(depth, ']') + "}"; };
    // The root object is one level: 511 more arrays reach the limit.
    for (int depth : {510, 511, 512}) {
        // Compares the outline with the decoder just below, at and just above the limit.
        const std::string text = nested(depth);
        EXPECT_EQ(describe(Transcript::outline(text)), describe(decodedOutline(text))) << depth;
    }
    // The loop shows only that the two agree; these lines pin the limit itself. 511 arrays and the
    // root object make 512 levels, which pass, and one more is refused.
    EXPECT_EQ(describe(Transcript::outline(nested(511))), "e/0");
    EXPECT_EQ(describe(Transcript::outline(nested(512))), "nothing");

    TempDir fifo;
    // Nobody opens this pipe for writing, so an ordinary blocking open for reading would wait
    // forever and hang the test.
    ASSERT_EQ(::mkfifo((fifo / Transcript::jsonFileName).c_str(), 0600), 0);
    EXPECT_EQ(describe(Transcript::readOutline(fifo.path())), "nothing");

    TempDir large;
    // The padding alone is as long as the limit, so the text around it takes the file over. The
    // JSON is otherwise valid, which leaves the size as the reason for the refusal.
    const std::string padded = head + "\"" + std::string(platform::jsonSizeLimit, 'a') + "\"}";
    platform::writeFileAtomically(large / Transcript::jsonFileName, padded);
    // `read` answers with an empty result here instead of throwing, and the outline has to match
    // that.
    EXPECT_FALSE(Transcript::read(large.path()));
    EXPECT_EQ(describe(Transcript::readOutline(large.path())), "nothing");
}
