// Why a meeting has no transcript: the failures the pipeline leaves in the
// session log and record, told in plain words with the next step.
#include "scribwell/core/Sessions/TranscriptionTrouble.h"

#include <gtest/gtest.h>

#include <fstream>

#include "SessionTestSupport.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

using namespace scribwell;
using Cause = TranscriptionTrouble::Cause;
namespace fs = std::filesystem;

namespace {

// One failure description and what must come of it. The texts are compared whole, so a change of
// wording in the messages has to be made here too.
struct Case {
    std::string description;
    Cause cause;
    std::string subject;
    std::string sentence;
    std::string brief;
};

// Appends, so successive calls build up one log in which later lines stand for later events. The
// stream closes at the end of the statement, and the text is on disk before the next read.
void writeLog(const fs::path& dir, const std::string& text) {
    std::ofstream(dir / "transcribe.log", std::ios::app) << text;
}

}  // namespace

// Each description is parsed into a cause and a subject, and the sentence and the brief line are
// built from those.
TEST(TranscriptionTrouble, FailuresAreToldInPlainWordsWithTheNextStep) {
    sessiontest::TestHome home;
    // The texts depend on the interface language, so it is fixed before any of them is compared.
    interface_language::Scope english(InterfaceLanguage::english);
    const std::string folder = "~/.local/share/Brookvoice/Models";
    // Written with "~" because that is how the sentence must show it, also when the description
    // holds the full path.
    const std::string place = "~/.local/share/Vesk ScribWell/models/whisper/ggml-large-v3-turbo-q5_0.bin";
    // Goes into a description as the full home path; the expected sentence has "~" in its place.
    const std::string homeFolder = Home::current().url.string();
    // The first entry is used again below for Russian, so it must stay first. One cause can give
    // two sentences: offline with the subject "whisper" speaks of a model download, offline
    // without a subject of the transcription service. The last entry begins like the other "could
    // not be prepared" lines but matches no known reason, so it is quoted whole, and its own full
    // stop isn't doubled.
    const Case cases[] = {
        {"whisper could not be prepared: the request to https://hub.example/ggml.bin failed: Couldn't resolve host name",
         Cause::offline, "whisper",
         "Couldn't download the Whisper model: no connection. It tries again by itself when the computer is online. A "
         "Whisper model of your own (a ggml .bin file) can go at " + place + " instead; it is checked the first time it "
         "is used.",
         "No connection · tries again when online"},
        {"whisper could not be prepared: the model file ggml-large-v3-turbo-q5_0.bin is not a usable model (whisper.cpp "
         "could not load ggml-large-v3-turbo-q5_0.bin), so it was moved to " + homeFolder +
             "/.local/share/Vesk ScribWell/models/whisper/ggml-large-v3-turbo-q5_0.bin.rejected",
         Cause::modelRefused, "whisper",
         "The model file ggml-large-v3-turbo-q5_0.bin doesn't load, so it isn't used. It was moved to " + place +
             ".rejected. Put a Whisper model (a ggml .bin file) at " + place +
             ", then press Finish processing; with a connection, it also downloads by itself.",
         "Model file doesn't load · see the meeting"},
        {"the request to https://api.example/v2/upload timed out", Cause::offline, "",
         "Couldn't reach the transcription service: no connection. It tries again by itself when the computer is online.",
         "No connection · tries again when online"},
        {"parakeet could not be prepared: The Parakeet v3 model is not published for this computer's model runtime; a "
         "supplied copy goes in " + folder + ".",
         Cause::modelNotPublished, "",
         "The Parakeet v3 model is not published for this computer's model runtime; a supplied copy goes in " + folder +
             ". Or choose another engine in Settings, then press Finish processing.",
         "Model not on this computer · choose another engine"},
        {"assemblyai could not be prepared: no AssemblyAI API key — put one in /home/a/.config/vesk-scribwell/keys/assemblyai",
         Cause::noKey, "AssemblyAI",
         "There's no AssemblyAI API key. Add a key in Settings or choose an engine on this computer, then press Finish "
         "processing.",
         "No API key · add one in Settings"},
        {"OpenAI transcription refused the API key: HTTP 401 {\"error\": \"bad key\"}", Cause::keyRefused, "OpenAI",
         "OpenAI refused the API key. Put a working key in Settings, then press Finish processing.",
         "API key refused · check it in Settings"},
        {"whisper could not be prepared: model file's SHA-256 does not match.", Cause::other, "",
         "Transcription failed: whisper could not be prepared: model file's SHA-256 does not match. Press Finish "
         "processing to try again; transcribe.log in the meeting's folder has the details.",
         "Transcription failed · see the meeting"},
    };
    for (const auto& c : cases) {
        const auto trouble = TranscriptionTrouble::of(c.description);
        EXPECT_EQ(trouble.cause, c.cause) << c.description;
        EXPECT_EQ(trouble.subject, c.subject) << c.description;
        EXPECT_EQ(trouble.sentence(), c.sentence) << c.description;
        EXPECT_EQ(trouble.brief(), c.brief) << c.description;
        // No address or host name reaches the plain words of a known cause.
        if (c.cause != Cause::other) {
            // The made-up hosts here contain "example", as in "hub.example", so finding that word
            // means an address got through. Cause::other is exempt because it quotes the
            // description.
            EXPECT_EQ(trouble.sentence().find("example"), std::string::npos);
        }
    }

    // Covers the English scope from here on. The description stays English, since only the
    // sentence built from it is translated.
    interface_language::Scope russian(InterfaceLanguage::russian);
    EXPECT_EQ(TranscriptionTrouble::of(cases[0].description).sentence(),
              "Не удалось скачать модель Whisper: нет соединения. Расшифровка начнётся сама, когда компьютер будет в "
              "сети. Вместо этого можно положить свою модель Whisper (файл ggml .bin) в " + place +
                  "; её проверят при первом использовании.");
}

// The log is one growing story here: each step appends lines and reads again, so the order of the
// blocks matters.
TEST(TranscriptionTrouble, TheLastRunSinceTheLastTranscriptDecides) {
    sessiontest::TestHome home;
    interface_language::Scope english(InterfaceLanguage::english);
    const fs::path dir = home.root() / "2025.03.04-1000";
    fs::create_directories(dir);
    // An empty record, so until it is rewritten further down the answers come from the log alone.
    std::ofstream(dir / "meta.json") << "{}";
    EXPECT_EQ(TranscriptionTrouble::read(dir), std::nullopt);  // no run yet

    // The second line follows the failure but is only a remark about it, so it must neither hide
    // the failure nor count as giving up.
    writeLog(dir, "2025-03-04T10:00:00Z transcription failed: the request to https://h/x timed out\n"
                  "2025-03-04T10:00:00Z not counted against this recording — the problem is this computer's\n");
    auto trouble = TranscriptionTrouble::read(dir);
    ASSERT_TRUE(trouble);
    EXPECT_EQ(trouble->cause, Cause::offline);
    // The time is taken from the stamp of the failure line.
    EXPECT_EQ(trouble->when, parseIsoDate("2025-03-04T10:00:00Z"));
    EXPECT_FALSE(trouble->gaveUp);

    // A later run that failed otherwise, its description running over two lines.
    writeLog(dir, "2025-03-04T11:00:00Z transcription failed: OpenAI upload refused the API key: HTTP 401 {\n"
                  "  \"error\": 1}\n");
    trouble = TranscriptionTrouble::read(dir);
    ASSERT_TRUE(trouble);
    // The timeout of 10:00 is still in the log, but the run of 11:00 is the later one and decides.
    EXPECT_EQ(trouble->cause, Cause::keyRefused);
    // The second line has no time stamp, so it belongs to the entry before it, and the line break
    // between them is kept.
    EXPECT_EQ(trouble->detail, "OpenAI upload refused the API key: HTTP 401 {\n  \"error\": 1}");

    // A transcript made afterwards clears it; so does a new transcript asked for.
    writeLog(dir, "2025-03-04T12:00:00Z done — 12 segments\n");
    EXPECT_EQ(TranscriptionTrouble::read(dir), std::nullopt);
    // The new failure comes after the "done" line and would be reported by itself; the queued
    // request after it clears it again.
    writeLog(dir, "2025-03-04T13:00:00Z transcription failed: boom\n2025-03-04T13:01:00Z queued a new transcript version\n");
    EXPECT_EQ(TranscriptionTrouble::read(dir), std::nullopt);

    // A run that gave up: only Re-transcribe tries again.
    writeLog(dir, "2025-03-04T14:00:00Z transcription failed: unreadable or empty audio mic.caf\n"
                  "2025-03-04T14:00:01Z giving up after 3 attempts\n");
    // Opening without append replaces the "{}", so the record and the log now both tell of the
    // failure.
    std::ofstream(dir / "meta.json") << R"({"transcription_failed": "unreadable or empty audio mic.caf"})";
    trouble = TranscriptionTrouble::read(dir);
    ASSERT_TRUE(trouble);
    EXPECT_TRUE(trouble->gaveUp);
    // The time is that of giving up, 14:00:01, not of the failure one second earlier.
    EXPECT_EQ(trouble->when, parseIsoDate("2025-03-04T14:00:01Z"));
    // After giving up, the advice changes from Finish processing to Re-transcribe.
    EXPECT_EQ(trouble->sentence(), "Transcription failed: unreadable or empty audio mic.caf. Press Re-transcribe to try "
                                   "again, perhaps with another engine; transcribe.log in the meeting's folder has the "
                                   "details.");

    // The record alone is enough when the log is gone.
    fs::remove(dir / "transcribe.log");
    // The record now has only the plain "transcription_failed" text. That is enough to know the
    // run gave up, but it holds no time, so none is reported.
    trouble = TranscriptionTrouble::read(dir);
    ASSERT_TRUE(trouble);
    EXPECT_TRUE(trouble->gaveUp);
    EXPECT_EQ(trouble->when, std::nullopt);
}

// A run that gave up because retrying could not change it: the next step
// says so, as the log does, from the log of an older meeting and from the
// record alike, instead of offering the same run again.
TEST(TranscriptionTrouble, WhatRetryingCannotChangeIsNotOfferedAsARetry) {
    // The same knowledge is read twice, first from the log with an empty record, then from the
    // record with the log removed.
    sessiontest::TestHome home;
    interface_language::Scope english(InterfaceLanguage::english);
    const fs::path dir = home.root() / "2025.03.06-1000";
    fs::create_directories(dir);
    // "giving up:" followed by a reason and "retrying cannot change this" is what marks the
    // failure as permanent, unlike "giving up after 3 attempts". No "transcription failed:" line
    // is needed for it to be found.
    writeLog(dir, "2025-03-06T10:00:00Z could not transcribe mic.caf: unreadable or empty audio mic.caf\n"
                  "2025-03-06T10:00:01Z giving up: unreadable or empty audio mic.caf \u2014 retrying cannot change "
                  "this\n");
    std::ofstream(dir / "meta.json") << "{}";
    // Both sources must lead to this same text, which warns against a plain repeat and suggests
    // another engine.
    const std::string said = "Transcription failed: unreadable or empty audio mic.caf. Trying again the same way won't "
                             "change this: Re-transcribe with another engine, or see transcribe.log in the meeting's "
                             "folder for the details.";
    auto trouble = TranscriptionTrouble::read(dir);
    ASSERT_TRUE(trouble);
    EXPECT_TRUE(trouble->gaveUp);
    EXPECT_TRUE(trouble->permanent);
    EXPECT_EQ(trouble->sentence(), said);

    // The record keeps it.
    std::ofstream(dir / "meta.json") << nlohmann::json{{"transcription_failure", trouble->recorded()},
                                                       {"transcription_failed", trouble->detail}}
                                            .dump();
    // With the log gone, the permanent mark can come only from what recorded() put into the
    // record.
    fs::remove(dir / "transcribe.log");
    trouble = TranscriptionTrouble::read(dir);
    ASSERT_TRUE(trouble);
    EXPECT_TRUE(trouble->permanent);
    EXPECT_EQ(trouble->sentence(), said);
}

// Sets the record against the log in three steps: a known kind, an unknown kind, and no kind at
// all, while the log stays the same throughout.
TEST(TranscriptionTrouble, TheRecordedKindDecidesAndTheLogOnlyServesOlderMeetings) {
    sessiontest::TestHome home;
    interface_language::Scope english(InterfaceLanguage::english);
    const fs::path dir = home.root() / "2025.03.05-1000";
    fs::create_directories(dir);
    // A log whose wording would say no connection, and a record that says
    // the key was refused: the record is what the pipeline knew.
    writeLog(dir, "2025-03-05T10:00:00Z transcription failed: the request timed out\n");
    // Built by hand, not parsed from a description, so the comparison below tests the way through
    // the record and back.
    TranscriptionTrouble kept;
    kept.cause = Cause::keyRefused;
    kept.subject = "AssemblyAI";
    // Text that none of the English wordings fit, so the cause can't have been worked out from it
    // and must come from the recorded kind.
    kept.detail = "Прокси отказал";
    kept.when = parseIsoDate("2025-03-05T10:00:00Z");
    std::ofstream(dir / "meta.json") << nlohmann::json{{"transcription_failure", kept.recorded()}}.dump();
    auto trouble = TranscriptionTrouble::read(dir);
    ASSERT_TRUE(trouble);
    // The whole value is compared: what recorded() writes, read() must give back without loss, the
    // time included.
    EXPECT_EQ(*trouble, kept);
    EXPECT_EQ(trouble->sentence(), "AssemblyAI refused the API key. Put a working key in Settings, then press Finish "
                                   "processing.");

    // A kind from a later version reads as another failure, its description kept.
    std::ofstream(dir / "meta.json") << R"({"transcription_failure": {"kind": "quota_spent", "detail": "over quota"}})";
    trouble = TranscriptionTrouble::read(dir);
    ASSERT_TRUE(trouble);
    // An unknown kind must not send the reader back to the log, whose "timed out" would give
    // Cause::offline.
    EXPECT_EQ(trouble->cause, Cause::other);
    EXPECT_EQ(trouble->detail, "over quota");
    // The log has a time for its failure, but it isn't borrowed: once the record describes a
    // failure, missing parts stay empty.
    EXPECT_EQ(trouble->when, std::nullopt);

    // Without it, the log is read as before.
    std::ofstream(dir / "meta.json") << "{}";
    trouble = TranscriptionTrouble::read(dir);
    ASSERT_TRUE(trouble);
    // Only now does the wording "timed out" decide.
    EXPECT_EQ(trouble->cause, Cause::offline);
}
