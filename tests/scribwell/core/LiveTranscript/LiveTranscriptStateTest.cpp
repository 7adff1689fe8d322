// The live transcript's blocks, running-text cuts, echo filter, prompts and status lines.
#include <gtest/gtest.h>

#include "scribwell/core/Config/Home.h"
#include "scribwell/core/LiveTranscript/CumulativePartials.h"
#include "scribwell/core/LiveTranscript/LiveEchoFilter.h"
#include "scribwell/core/LiveTranscript/LiveTranscriptState.h"
#include "scribwell/core/LiveTranscript/LiveTranscriptionLanguage.h"
#include "scribwell/core/LiveTranscript/LiveTranscriptionStatus.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

using namespace scribwell;
using State = LiveTranscriptState;
using Speaker = State::Speaker;
using Entry = State::Entry;

namespace {

// The arguments fill the block in the order speaker, text, start and provisional flag. A block
// built without the last argument counts as closed, which matters to the echo cases that depend on
// both blocks being open.
Entry speech(Speaker speaker, std::string text, std::int64_t start, bool provisional = false) {
    return Entry::speech({speaker, std::move(text), start, provisional});
}

// Flattens entries to "speaker: text" and writes "--" for an entry that is not speech. Start times
// and the provisional flag are lost here, so the tests check those fields separately.
std::vector<std::string> texts(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.isSpeech() ? State::rawValue(e.block.speaker) + ": " + e.block.text : "--");
    return out;
}

}  // namespace

TEST(LiveTranscriptState, BlocksOpenGrowCloseAndKeepTheirOrder) {
    State state;
    const auto epoch = state.beginRecording(true);
    EXPECT_EQ(epoch, 1);
    state.applyPartial(Speaker::you, "  hello ", 1200, epoch);
    state.applyPartial(Speaker::you, "hello there", 5000, epoch);  // same block, start kept
    state.applyPartial(Speaker::them, "hi", 800, epoch);           // a second open block, ordered by start
    state.applyPartial(Speaker::them, "\n ", 900, epoch);          // blank: nothing
    state.applyPartial(Speaker::them, "late", 900, epoch + 1);     // another epoch: nothing
    // "them" opened second but starts at 800, before the 1200 of "you", so it sorts first. The
    // blank partial and the one from epoch 2 left no trace.
    EXPECT_EQ(texts(state.entries), (std::vector<std::string>{"them: hi", "you: hello there"}));
    // The second partial arrived at 5000 and replaced the text only. The block keeps the 1200 it
    // was opened with.
    EXPECT_EQ(state.entries[1].block.startMilliseconds, 1200);
    // The map holds positions in the entries list. "you" was at 0 until "them" was inserted ahead
    // of it, so the insertion has to move the stored position to 1, or the next partial would land
    // in the wrong block.
    EXPECT_EQ(state.provisionalIndex.at(Speaker::you), 1u);

    // The first call closes the open block and reports true. The second finds no open block for
    // that speaker and reports false, and the other speaker's block stays open throughout.
    EXPECT_TRUE(state.endSegment(Speaker::you, epoch));
    EXPECT_FALSE(state.endSegment(Speaker::you, epoch));
    EXPECT_FALSE(state.entries[1].block.isProvisional);
    EXPECT_TRUE(state.entries[0].block.isProvisional);
    // The previous "you" block is closed, so this partial opens a new one. Its negative start is
    // raised to 0, which puts it ahead of the block at 800.
    state.applyPartial(Speaker::you, "next", -5, epoch);
    EXPECT_EQ(texts(state.entries), (std::vector<std::string>{"you: next", "them: hi", "you: hello there"}));
    EXPECT_EQ(state.entries[0].block.startMilliseconds, 0);

    // Switching off freezes; on again after speech adds one marker; the
    // value already in force changes nothing.
    const auto off = state.setEnabled(false);
    // Switching off takes a new epoch, here 2, so a partial still carrying epoch 1 no longer
    // matches and is ignored.
    EXPECT_EQ(off, epoch + 1);
    // "them: hi" was still open until now. Freezing leaves no open block for either speaker, so
    // later partials cannot grow old text.
    EXPECT_TRUE(state.provisionalIndex.empty());
    EXPECT_EQ(state.setEnabled(false), off);
    const auto on = state.setEnabled(true);
    EXPECT_EQ(on, off + 1);
    EXPECT_EQ(state.entries.back(), Entry::resumed());
    state.applyPartial(Speaker::them, "after", 10, on);  // earlier start, but after the marker
    EXPECT_EQ(texts(state.entries), (std::vector<std::string>{"you: next", "them: hi", "you: hello there", "--", "them: after"}));

    // A marker separates earlier speech from later speech. With no speech yet there is nothing to
    // separate, so switching on adds no entry.
    State quiet;
    quiet.beginRecording(false);
    quiet.setEnabled(true);
    EXPECT_TRUE(quiet.entries.empty());
}

TEST(LiveTranscriptState, LabelsFollowTheInterfaceLanguage) {
    EXPECT_EQ(State::label(Speaker::them), "Them");
    // The raw value is matched exactly and does not change with the interface language. "Them" is
    // the display label, so it yields nothing.
    EXPECT_EQ(State::speakerFromRawValue("them"), Speaker::them);
    EXPECT_EQ(State::speakerFromRawValue("Them"), std::nullopt);
    // The Russian setting holds until this object goes out of scope at the end of the test, so the
    // English check has to come before it.
    interface_language::Scope russian(InterfaceLanguage::russian);
    EXPECT_EQ(State::label(Speaker::you), "Вы");
    EXPECT_EQ(State::resumedLine(), "\xE2\x80\x94 расшифровка продолжена \xE2\x80\x94");
}

TEST(CumulativePartials, CutsWhatAClosedBlockShows) {
    CumulativePartials partials;
    // Besides returning the text, this call records it as the speaker's latest running text. The
    // close below takes that record as the part already shown.
    EXPECT_EQ(partials.text("hello world", Speaker::you), "hello world");
    partials.close(Speaker::you);
    // The running text holds nothing beyond the closed "hello world", so there is no text for a
    // new block.
    EXPECT_EQ(partials.text("hello world", Speaker::you), std::nullopt);
    // Cutting "hello world" leaves ", again", and the separators at the front go too. The next
    // line expects the same of punctuation that takes several bytes, so the cut must not stop
    // inside a character.
    EXPECT_EQ(partials.text("hello world, again", Speaker::you), "again");
    EXPECT_EQ(partials.text("hello world\xE2\x80\x94\xE3\x80\x82 more", Speaker::you), "more");
    // This text does not begin with the closed "hello world", so nothing is cut and it is returned
    // whole.
    EXPECT_EQ(partials.text("fresh start", Speaker::you), "fresh start");  // the recogniser began afresh
    EXPECT_EQ(partials.text("hello world", Speaker::them), "hello world");   // each speaker apart
    partials.reset();
    EXPECT_TRUE(partials.latest.empty() && partials.closed.empty());
}

TEST(LiveEchoFilter, HidesMicrophoneBlocksThatRepeatTheFarEnd) {
    // Eight words. The echo cases below repeat a run of five of them, "ship the release on
    // friday", and the others change the wording, the distance or what lies between the blocks.
    const std::string far = "we should ship the release on friday morning";
    // Each case gives the entries in order and the lines that should remain. In the "different
    // words" case only "ship", "on" and "friday" of the seven words follow the far end's order,
    // which is too few to count as an echo.
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::vector<std::string> visible;
    } cases[] = {
        {"a five-word echo within 4 s is hidden",
         {speech(Speaker::them, far, 10000), speech(Speaker::you, "ship the release on friday", 12000)},
         {"them: " + far}},
        {"four words are never hidden",
         {speech(Speaker::them, far, 10000), speech(Speaker::you, "ship the release friday", 12000)},
         {"them: " + far, "you: ship the release friday"}},
        {"4000 ms away still counts",
         {speech(Speaker::them, far, 10000), speech(Speaker::you, "Ship the release, on Friday!", 14000)},
         {"them: " + far}},
        {"4001 ms away does not",
         {speech(Speaker::them, far, 10000), speech(Speaker::you, "ship the release on friday", 14001)},
         {"them: " + far, "you: ship the release on friday"}},
        {"both open: any distance",
         {speech(Speaker::them, far, 10000, true), speech(Speaker::you, "ship the release on friday", 30000, true)},
         {"them: " + far}},
        {"different words stay",
         {speech(Speaker::them, far, 10000), speech(Speaker::you, "ship it but not on friday please", 11000)},
         {"them: " + far, "you: ship it but not on friday please"}},
        {"never across a marker",
         {speech(Speaker::them, far, 10000), Entry::resumed(), speech(Speaker::you, "ship the release on friday", 11000)},
         {"them: " + far, "--", "you: ship the release on friday"}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(LiveEchoFilter::visibleEntries(c.entries)), c.visible) << c.name;
    // Case and punctuation are dropped before comparing, which is why "Ship the release, on
    // Friday!" still matches. Digits stay part of a word.
    EXPECT_EQ(LiveEchoFilter::words("Hello, WORLD — 2nd try"), (std::vector<std::string>{"hello", "world", "2nd", "try"}));
    // All of 2, 3 and 4 occur in both lists, but 3 and 4 come in opposite order. Only "2, 3" or
    // "2, 4" can be kept, so the length is 2.
    EXPECT_EQ(LiveEchoFilter::longestCommonSubsequence(std::vector<int>{1, 2, 3, 4}, std::vector<int>{2, 4, 3}), 2u);
    EXPECT_EQ(LiveEchoFilter::longestCommonSubsequence(std::vector<int>{}, std::vector<int>{1}), 0u);
}

TEST(LiveTranscriptionLanguage, PromptsForConfiguredLanguages) {
    // Surrounding blanks and letter case are ignored. "de" alone finds its region, while Norwegian
    // is reached through "no" or the full "nb-no" but not through "nb". A region that is not
    // offered, such as "en-GB", falls back to "auto" and not to another English.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "auto"}, {"", "auto"},      {" \n", "auto"},     {"auto", "auto"},  {" de ", "de-DE"},
        {"nb-no", "nb-NO"},     {"nb", "auto"},    {"no", "nb-NO"},     {"RU", "ru-RU"},   {"EN-us", "en-US"},
        {"en-GB", "auto"},      {"xx", "auto"},
    };
    for (const auto& [language, prompt] : cases)
        EXPECT_EQ(LiveTranscriptionLanguage::prompt(language), prompt) << language.value_or("<none>");
    // Adding or removing a prompt changes this count, so it has to be updated together with the
    // list.
    EXPECT_EQ(LiveTranscriptionLanguage::prompts().size(), 29u);
}

TEST(LiveTranscriptionStatus, LinesInBothLanguages) {
    testsupport::TempHome dir;
    using Status = LiveTranscriptionStatus;
    using Kind = Status::Kind;
    const std::tuple<Status, std::string, std::string> cases[] = {
        {Status(Kind::idle), "", ""},
        {Status(Kind::paused), "off", "выключена"},
        {Status(Kind::loading), "loading model\xE2\x80\xA6", "загружаю модель\xE2\x80\xA6"},
        {Status(Kind::live), "on this computer", "на этом компьютере"},
        // The model is not published for this runtime: where a supplied copy goes.
        {Status(Kind::modelMissing),
         "The live-transcript model is not published for this computer's model runtime; a supplied copy goes in "
         "~/.local/share/Brookvoice/Models.",
         "Модель расшифровки на лету не опубликована для среды выполнения моделей этого компьютера; полученную "
         "копию положите в ~/.local/share/Brookvoice/Models."},
    };
    // The English line is read before the Russian scope opens. That scope ends with each pass, so
    // the next case starts in English again.
    for (const auto& [status, english, russian] : cases) {
        EXPECT_EQ(status.line(), english);
        interface_language::Scope scope(InterfaceLanguage::russian);
        EXPECT_EQ(status.line(), russian);
    }
    // Two errors are equal only when their messages are, not merely because both are of the error
    // kind.
    EXPECT_EQ(Status::error("a"), Status::error("a"));
    EXPECT_NE(Status::error("a"), Status::error("b"));
}
