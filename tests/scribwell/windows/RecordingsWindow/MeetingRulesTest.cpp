// What the meeting actions decide, over generated session folders: claimed,
// failed, pending, requested, with and without audio.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QFileInfo>
#include <QUrl>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <set>

#include "Fixtures.h"
#include "platform/fs/AtomicFile.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Sessions/Transcript.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/RecordingsWindow/MeetingRules.h"
#include "tests/support/ProcessVariable.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

using namespace scribwell;
namespace fs = std::filesystem;
using fixtures::Session;
using D = MeetingRules::Decision::Kind;

namespace {
// A temporary home with a recordings root and a configuration, in which a test builds just the
// meetings it needs. The members are set up in order and root is derived from home, so home has to
// stay declared first. Rewriting config.json through home later in a test changes what the rules
// decide from then on.
struct Folders {
    testsupport::TempHome home;
    fs::path root = home.path() / "Recordings";

    // The default switches transcription on; a test about other settings passes its own JSON text
    // instead.
    explicit Folders(const std::string& config = R"({"transcription": {"enabled": true}})") {
        fs::create_directories(root);
        home.write(".config/vesk-scribwell/config.json", config);
    }
    // Writes the session's files and, unless audio is false, a mic.caf beside them. Its content is
    // the plain word "sound": the rules under test need the file to be there, not to be playable.
    // The temporary stream closes at the end of its statement, so the file is complete before a
    // scan reads the folder.
    fs::path add(Session s, bool audio = true) {
        fs::path dir = fixtures::write(root, s);
        if (audio) std::ofstream(dir / "mic.caf") << "sound";
        return dir;
    }
    // Scans the whole root again on each call and returns a copy, so the item shows the files as
    // they are at that moment. After changing a folder a test has to ask again, because an item it
    // already holds doesn't follow.
    SessionInventory::Item item(const fs::path& dir) {
        for (auto& i : SessionInventory::scan(root))
            if (i.dir == dir) return i;
        // A fatal ASSERT can't be used in a function that returns a value, so a missing folder is
        // recorded as a failure and an empty item lets the test go on.
        ADD_FAILURE() << "no item " << dir;
        return {};
    }
};

// Holds a folder's claim for this process while it lives.
struct Claim {
    fs::path dir;
    // The folder is claimed through the member, because the parameter has been moved from by then.
    // The result of acquire isn't checked here; a claim that failed would show in the expectations
    // that follow.
    explicit Claim(fs::path d) : dir(std::move(d)) { SessionClaim::acquire(dir, SessionClaim::Stage::transcribe); }
    // Runs at the end of the enclosing block, and also when a fatal assertion leaves the test
    // early, so the claim never outlives the block that needs it.
    ~Claim() { SessionClaim::release(dir); }
};
}  // namespace

// Builds one folder for each state a meeting can be in here, then runs them through a table of
// expected decisions. The last part breaks the configuration file and asks again about three of
// the same folders.
TEST(MeetingRules, FinishDecidesByTheTranscriptAndWhatIsOwed) {
    Folders f;
    auto done = f.add({"done", "Done"});
    // The false at the end is what counts here: the transcript is there but something is still
    // owed, so the table expects finish where the meeting above gives nothingToDo.
    auto unsummarised = f.add({"owed", "Owed", std::nullopt, 600, std::nullopt, true, 2, false});
    auto pending = f.add({"pending", "Pending", std::nullopt, 600, std::nullopt, false});
    auto silent = f.add({"silent", "Silent", std::nullopt, 600, std::nullopt, false}, false);
    // The extra text begins with a comma because it continues a JSON object that already has keys.
    // This folder has no audio file either, so the refusal matches that of the silent one.
    auto discarded = f.add({"discarded", "Discarded", std::nullopt, 600, std::nullopt, false, 2, true, std::nullopt,
                            R"(,"audio_discarded":true)"},
                           false);
    // Has its audio, unlike the two before it, so the refusal can only come from the recorded
    // failure, whose own words must reach the user.
    auto failed = f.add({"failed", "Failed", std::nullopt, 600, std::nullopt, false, 2, true, std::nullopt,
                         R"(,"transcription_failed":"the engine crashed")"});
    PostProcessor::Policy summaries{false, true};

    struct Case {
        fs::path dir;
        bool transcription;
        D kind;
        // An empty string is found at position 0 of any text, so the rows with "" check the kind
        // alone.
        std::string says;  // part of the refusal
    } cases[] = {
        {done, true, D::nothingToDo, ""},
        {unsummarised, true, D::finish, ""},
        {pending, true, D::resume, ""},
        {pending, false, D::refuse, "off"},
        {silent, true, D::refuse, "can't be transcribed"},
        {discarded, true, D::refuse, "can't be transcribed"},
        {failed, true, D::refuse, "the engine crashed"},
        // A finished transcript owes nothing to the transcription switch.
        {unsummarised, false, D::finish, ""},
    };
    // The expectations aren't fatal and print the folder's name, so one wrong row neither hides
    // the others nor leaves its meeting in doubt.
    for (const auto& c : cases) {
        auto decision = MeetingRules::decision(f.item(c.dir), summaries, c.transcription);
        EXPECT_EQ(decision.kind, c.kind) << c.dir.filename();
        EXPECT_NE(decision.text.find(c.says), std::string::npos) << c.dir.filename() << ": " << decision.text;
    }
    EXPECT_EQ(MeetingRules::nothingDoneLine(done), "Everything that can be done here is already done.");
    {
        // The inner block ends the claim before the folder is used again below. While it is held,
        // the line has to be something other than "already done", since a run may still change the
        // meeting.
        Claim claim(done);
        EXPECT_NE(MeetingRules::nothingDoneLine(done), MeetingRules::allDone());
    }

    // An unreadable configuration refuses whatever the meeting's state.
    f.home.write(".config/vesk-scribwell/config.json", "{ not json");
    // With a readable configuration these three gave nothingToDo, finish and resume, so the broken
    // file alone accounts for the refusal now.
    for (const auto& dir : {done, unsummarised, pending}) {
        auto decision = MeetingRules::decision(f.item(dir), summaries, true);
        EXPECT_EQ(decision.kind, D::refuse);
        EXPECT_NE(decision.text, MeetingRules::allDone());
        // Both functions have to give the same sentence, so that the user isn't told two different
        // reasons for one problem.
        EXPECT_EQ(MeetingRules::nothingDoneLine(dir), decision.text);
    }
}

// Follows one folder through a chain of requests, where each step starts from what the step before
// left on disk, so the order of the blocks matters. An empty result from markForRetranscription
// means the request was taken; a text is the reason it was refused.
TEST(MeetingRules, ARetranscriptionRequestIsRefusedWhileWaitingOrClaimed) {
    Folders f;
    auto dir = f.add({"meeting", "Meeting"});
    const std::string waiting = "A new transcript of this recording is already waiting its turn.";

    // Claimed by a run: the claim's own sentence; the engine choice stays untouched.
    {
        Claim claim(dir);
        auto refused = MeetingRules::markForRetranscription(dir, "whisper");
        // Fatal, because the next line dereferences the optional, which is undefined when it is
        // empty.
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->find("transcribing"), std::string::npos) << *refused;
        // A refused request must leave no trace: neither the engine "whisper" in the session's
        // state nor a request file that a later run would pick up.
        EXPECT_FALSE(SessionState::value(dir, "transcription_engine"));
        EXPECT_FALSE(fs::exists(dir / "transcribe.requested"));
    }

    // With an engine: the request and the engine are both recorded.
    EXPECT_EQ(MeetingRules::markForRetranscription(dir, "openai"), std::nullopt);
    // A request has two parts: a file in the meeting's folder says that a transcript is wanted,
    // and a key in the session's state says which engine is to make it.
    EXPECT_TRUE(fs::exists(dir / "transcribe.requested"));
    EXPECT_EQ(SessionState::value(dir, "transcription_engine"), nlohmann::json("openai"));

    // A second request while the first waits changes nothing.
    EXPECT_EQ(MeetingRules::markForRetranscription(dir, "whisper"), waiting);
    // The engine is still the one from the first request, so the refusal came before anything was
    // written.
    EXPECT_EQ(SessionState::value(dir, "transcription_engine"), nlohmann::json("openai"));
    EXPECT_TRUE(MeetingRules::buttons(f.item(dir), std::nullopt, dir, false).waiting);

    // A request whose run gave up waits for nothing: Re-transcribe is
    // offered, and asking again is taken, the failure forgotten.
    SessionState::update(platform::OpenFolder(dir), {{"transcription_failed", nlohmann::json("No speech was recognized")}});
    // The request file from above is still in the folder; only the recorded failure has been
    // added. That alone has to turn a waiting request into one that may be made again.
    auto gaveUp = MeetingRules::buttons(f.item(dir), std::nullopt, dir, false);
    EXPECT_FALSE(gaveUp.waiting);
    EXPECT_TRUE(gaveUp.retranscribe);
    EXPECT_EQ(gaveUp.retranscribeWhyNot, "");
    EXPECT_EQ(MeetingRules::markForRetranscription(dir, std::nullopt), std::nullopt);
    EXPECT_TRUE(fs::exists(dir / "transcribe.requested"));
    // The old failure has to go with the new request. If it stayed, the request would count as
    // given up at once, and the next call would be taken instead of answered with the waiting
    // sentence.
    EXPECT_FALSE(SessionState::value(dir, "transcription_failed"));
    EXPECT_EQ(MeetingRules::markForRetranscription(dir, std::nullopt), waiting);

    // Without an engine, an earlier choice stays.
    fs::remove(dir / "transcribe.requested");
    // The request file was removed just above, because with it in place this call would be refused
    // as already waiting and the engine would go untested.
    EXPECT_EQ(MeetingRules::markForRetranscription(dir, std::nullopt), std::nullopt);
    EXPECT_EQ(SessionState::value(dir, "transcription_engine"), nlohmann::json("openai"));

    // Two failed meetings that differ in their audio, to show that a recorded failure isn't enough
    // for the inline offer.
    auto failedWithAudio = f.item(f.add({"failed", "F", std::nullopt, 60, std::nullopt, false, 2, false, std::nullopt,
                                         R"(,"transcription_failed":"x")"}));
    auto failedSilent = f.item(f.add({"failed-silent", "F", std::nullopt, 60, std::nullopt, false, 2, false,
                                      std::nullopt, R"(,"transcription_failed":"x")"},
                                     false));
    EXPECT_EQ(MeetingRules::inlineRetranscribeTitle(failedWithAudio), "Re-transcribe");
    EXPECT_EQ(MeetingRules::inlineRetranscribeTitle(failedSilent), std::nullopt);
    // This meeting has audio but no recorded failure any more, so it gets no inline title: both
    // conditions have to hold.
    EXPECT_EQ(MeetingRules::inlineRetranscribeTitle(f.item(dir)), std::nullopt);
}

// Sets up one meeting that may be trashed and several paths that look much like it but may not,
// then checks the refusals before the one real move, which takes the meeting's folder away.
TEST(MeetingRules, OnlyAnUnclaimedRecordingOfTheRootGoesToTheTrash) {
    Folders f;
    // The trash is placed under this folder, so the test works inside its temporary home and not
    // in the trash of whoever runs it.
    testsupport::ProcessVariable dataHome("XDG_DATA_HOME", (f.home.path() / "data").c_str());
    fs::create_directories(f.home.path() / "data");
    auto dir = f.add({"meeting", "Meeting"});
    auto nested = f.root / "meeting" / "inner";
    fs::create_directories(nested);
    auto outside = f.home.path() / "elsewhere";
    fs::create_directories(outside);
    // By its path the link is a direct child of the root, yet it leads outside. A check of the
    // parent folder alone would let it through.
    fs::create_symlink(outside, f.root / "link");

    {
        Claim claim(dir);
        auto refused = MeetingRules::deleteRefusal(dir);
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->find("working on this recording"), std::string::npos);
    }
    // Asked again once the claim is released: the refusal belongs to the running work, not to the
    // recording.
    EXPECT_EQ(MeetingRules::deleteRefusal(dir), std::nullopt);

    // The root itself, a folder inside a meeting, one outside, the link, a name that doesn't
    // exist, and "..", which leads from the root to its parent. Each has to be refused with a
    // reason.
    for (const fs::path& refused : {f.root, nested, outside, f.root / "link", f.root / "missing", f.root / ".."})
        EXPECT_TRUE(MeetingRules::trashRefusal(refused, f.root)) << refused;
    // The move has to refuse by itself, without relying on a caller that asked trashRefusal first.
    // The folder behind the link must still be there afterwards.
    EXPECT_TRUE(MeetingRules::moveToTrash(f.root / "link", f.root));
    EXPECT_TRUE(fs::exists(outside));

    EXPECT_EQ(MeetingRules::trashRefusal(dir, f.root), std::nullopt);
    EXPECT_EQ(MeetingRules::moveToTrash(dir, f.root), std::nullopt);
    EXPECT_FALSE(fs::exists(dir));
    // In the trash, with the record of where it came from.
    EXPECT_TRUE(fs::exists(f.home.path() / "data/Trash/files/meeting/meta.json"));
    EXPECT_TRUE(fs::exists(f.home.path() / "data/Trash/info/meeting.trashinfo"));
}

// A listed folder of the user's own (a record of other keys) is shown,
// never changed: nothing that writes to it, moves or deletes it is offered,
// and the rules behind those actions refuse it too.
TEST(MeetingRules, AFolderOfTheUsersOwnIsOfferedNothingThatChangesIt) {
    Folders f;
    testsupport::ProcessVariable dataHome("XDG_DATA_HOME", (f.home.path() / "data").c_str());
    auto dir = f.add({"survey", "Survey"});
    // Truncates the record the fixture wrote and puts other keys in its place, which is what makes
    // the folder count as the user's own.
    std::ofstream(dir / "meta.json", std::ios::trunc) << R"({"project": "survey", "title": "Survey"})";
    // With the readable transcript gone, readableTranscript would have a reason to write it again,
    // so the check below that it stays absent means something.
    fs::remove(dir / "transcript.md");
    const auto item = f.item(dir);
    // The whole test rests on this. If the folder still counted as a recording, the expectations
    // below would be about another case.
    ASSERT_FALSE(item.ours);
    const auto b = MeetingRules::buttons(item, std::nullopt, dir, false);
    // One condition for seven buttons: a single one offered is enough to fail, and the message
    // won't say which.
    EXPECT_FALSE(b.finish || b.retranscribe || b.deleteRecording || b.rebuild || b.replaceWord || b.share ||
                 b.openTranscript);
    // Opening the folder only shows it, so this stays on offer.
    EXPECT_TRUE(b.openFolder);
    EXPECT_EQ(b.retranscribeWhyNot, MeetingRules::notOurs());
    EXPECT_EQ(MeetingRules::trashRefusal(dir, f.root), MeetingRules::notOurs());
    EXPECT_EQ(MeetingRules::moveToTrash(dir, f.root), MeetingRules::notOurs());
    EXPECT_EQ(MeetingRules::markForRetranscription(dir, std::nullopt), MeetingRules::notOurs());
    EXPECT_EQ(MeetingRules::readableTranscript(dir), std::nullopt);
    // Looked at after all the calls above, so a rule that refused but had already written
    // something would be caught here.
    for (const char* absent : {"transcript.md", "transcribe.requested", "transcribe.log"})
        EXPECT_FALSE(fs::exists(dir / absent)) << absent;
    EXPECT_TRUE(fs::exists(dir / "meta.json"));
}

// A file manager restores a meeting from the trash by the "Path" of its
// ".trashinfo", read as a URI path: blanks, "%", accents and line breaks
// are escaped there, "/" is not.
TEST(MeetingRules, TheTrashRecordNamesTheFolderPercentEncoded) {
    // Letters beyond ASCII are escaped byte by byte in UTF-8: "Ü" is the bytes C3 9C and becomes
    // "%C3%9C". The percent sign itself has to become "%25"; a folder named "50%41" written as it
    // stands would be read back as "50A".
    EXPECT_EQ(MeetingRules::trashInfoPath("/Rec/2026 Ünï\n50%#?a-_.!~*'()Z9"),
              "/Rec/2026%20%C3%9Cn%C3%AF%0A50%25%23%3Fa-_.!~*'()Z9");

    Folders f;
    testsupport::ProcessVariable dataHome("XDG_DATA_HOME", (f.home.path() / "data").c_str());
    fs::create_directories(f.home.path() / "data");
    // Cyrillic and accented letters, blanks, "%" and "#" in one name, a line break in the next,
    // and a name that needs no escaping at all.
    for (const std::string name : {"2026.03.04-0915 Планёрка café 50% #1", "line\nbreak", "plain"}) {
        auto dir = f.add({name, "Meeting"});
        ASSERT_EQ(MeetingRules::moveToTrash(dir, f.root), std::nullopt) << name;
        auto info = platform::readFile(f.home.path() / "data/Trash/info" / (name + ".trashinfo"));
        ASSERT_TRUE(info) << name;
        // The leading line break makes sure that the key stands at the start of a line. It also
        // makes the searched text six characters long, which is the 6 added below.
        const size_t at = info->find("\nPath=");
        ASSERT_NE(at, std::string::npos) << *info;
        // Starts one past the line break that was just found, or it would find that one again. A
        // line break left unescaped in the name would end the value here, and the comparison below
        // would fail.
        const size_t end = info->find('\n', at + 1);
        // If the record ended without a line break, end would be npos and the length very large;
        // substr then simply stops at the end of the text.
        const std::string value = info->substr(at + 6, end - at - 6);
        // "%" is among the allowed characters because the escapes themselves contain it; whether
        // they are right is checked by decoding them next.
        EXPECT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'()/%"),
                  std::string::npos)
            << value;
        // The folder has already been moved by now. absoluteFilePath works on the path alone,
        // whereas canonicalFilePath would be empty for a file that doesn't exist.
        EXPECT_EQ(QUrl::fromPercentEncoding(QByteArray::fromStdString(value)).toStdString(),
                  QFileInfo(QString::fromStdString(dir.string())).absoluteFilePath().toStdString());
        EXPECT_NE(info->find("\nDeletionDate="), std::string::npos) << *info;
    }
}

// A missing data folder is made for the trash: the meeting goes to the
// trash, not to a "files" folder wherever the program was started.
TEST(MeetingRules, TheTrashIsMadeWhereTheDataFolderIsMissing) {
    Folders f;
    // Neither "fresh" nor "share" exists yet, so more than one level has to be created before the
    // trash can be used.
    const fs::path data = f.home.path() / "fresh/share";
    testsupport::ProcessVariable dataHome("XDG_DATA_HOME", data.c_str());
    auto dir = f.add({"meeting", "Meeting"});
    ASSERT_EQ(MeetingRules::moveToTrash(dir, f.root), std::nullopt);
    EXPECT_TRUE(fs::exists(data / "Trash/files/meeting/meta.json"));
    EXPECT_TRUE(fs::exists(data / "Trash/info/meeting.trashinfo"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "files/meeting"));
}

// The fixture writes the Markdown too, so it is removed first; what comes back then has to be
// newly written from the record.
TEST(MeetingRules, TheReadableTranscriptIsWrittenFromItsRecordWhenMissing) {
    Folders f;
    auto dir = f.add({"meeting", "Meeting"});
    fs::remove(dir / "transcript.md");
    auto file = MeetingRules::readableTranscript(dir);
    // Fatal, since the next line dereferences the result.
    ASSERT_EQ(file, dir / "transcript.md");
    EXPECT_NE(platform::readFile(*file)->find("Ann"), std::string::npos);  // the name from "speakers.json"

    // A folder without a record has nothing to write from: the result is empty, and no blank
    // transcript is left behind.
    auto empty = f.root / "empty";
    fs::create_directories(empty);
    EXPECT_EQ(MeetingRules::readableTranscript(empty), std::nullopt);
    EXPECT_FALSE(fs::exists(empty / "transcript.md"));
}

// Calls buttons with one input changed at a time: the meeting, the version shown, the folder
// shown, and last whether work is running. The items are scanned up front, and the later cases
// vary the other arguments around them.
TEST(MeetingRules, ButtonsFollowTheMeetingTheVersionAndTheWork) {
    Folders f;
    auto done = f.item(f.add({"done", "Done"}));
    auto silent = f.item(f.add({"silent", "Silent"}, false));
    auto damaged = f.add({"damaged", "Damaged"});
    // Replaces the record with text that isn't JSON and leaves the Markdown beside it, so the two
    // can be told apart below.
    std::ofstream(damaged / "transcript.json") << "{ broken";
    auto damagedItem = f.item(damaged);
    auto requestedDir = f.add({"requested", "Requested"});
    // The request is written by hand here, not through markForRetranscription, so this test
    // depends only on the file.
    std::ofstream(requestedDir / "transcribe.requested") << "whisper";
    auto requested = f.item(requestedDir);

    // The folder of this version is never created, which matters for openTranscript further down.
    TranscriptVersions::Version older{f.root / "done/transcripts/1", "whisper", "", {}, {}, false, false};
    TranscriptVersions::Version asked{done.dir, "whisper", "", {}, SessionInventory::Step::pending(), false, true};

    using B = MeetingRules::Buttons;
    // Without a meeting the result equals a default Buttons in every field compared, so nothing is
    // offered and no reason is given.
    auto none = MeetingRules::buttons(std::nullopt, std::nullopt, std::nullopt, false);
    EXPECT_EQ(none, B{});

    auto open = MeetingRules::buttons(done, std::nullopt, done.dir, false);
    EXPECT_TRUE(open.retranscribe && open.openTranscript && open.openFolder && open.deleteRecording && open.rebuild &&
                open.replaceWord && open.share);

    // The same meeting as above with only the last argument changed: what would alter the meeting
    // goes away, what merely reads it stays.
    auto busy = MeetingRules::buttons(done, std::nullopt, done.dir, true);
    EXPECT_FALSE(busy.finish || busy.retranscribe || busy.deleteRecording || busy.rebuild || busy.replaceWord);
    EXPECT_TRUE(busy.openFolder && busy.share && busy.openTranscript);

    // This meeting has a transcript but no mic.caf, and a new transcript can't be made without
    // sound.
    EXPECT_FALSE(MeetingRules::buttons(silent, std::nullopt, silent.dir, false).retranscribe);

    auto waiting = MeetingRules::buttons(requested, std::nullopt, requested.dir, false);
    EXPECT_TRUE(waiting.waiting);
    EXPECT_FALSE(waiting.retranscribe);

    // The requested version: nothing to open or rebuild yet.
    auto request = MeetingRules::buttons(done, asked, done.dir, false);
    // The item passed in is the finished meeting, for which all of these but finish were offered
    // above. The version on show is what takes them away.
    EXPECT_FALSE(request.openTranscript || request.rebuild || request.replaceWord || request.finish);
    // A greyed-out Rebuild says why; a usable or busy one says nothing.
    EXPECT_EQ(request.rebuildWhyNot, "The summary is written from the new transcript once it is made.");
    EXPECT_EQ(MeetingRules::buttons(damagedItem, std::nullopt, damaged, false).rebuildWhyNot,
              "There is no transcript to summarise yet.");
    // An empty reason while Rebuild is offered, and also below while work runs, although the
    // button is off there.
    EXPECT_EQ(open.rebuildWhyNot, "");
    EXPECT_EQ(busy.rebuildWhyNot, "");

    // An older version: rebuild follows the meeting's own transcript, replacing needs the current one.
    auto earlier = MeetingRules::buttons(done, older, older.dir, false);
    // The finished meeting still has its own transcript, so a summary can be rebuilt even while an
    // older version is on show.
    EXPECT_TRUE(earlier.rebuild);
    EXPECT_FALSE(earlier.replaceWord);
    EXPECT_FALSE(earlier.openTranscript);  // that folder holds nothing here

    // A meeting waiting for its transcript: Finish processing once a run has failed.
    auto pending = done;
    // Only the copy in memory is changed, not the folder, so the states below can be set one by
    // one without writing files.
    pending.transcript = SessionInventory::Step::pending();
    EXPECT_FALSE(MeetingRules::buttons(pending, std::nullopt, std::nullopt, false).finish);
    // The trouble is the only difference from the call above, so it is what brings Finish
    // processing, and running work takes it away again.
    pending.transcriptTrouble = TranscriptionTrouble::of("the request to https://h timed out");
    EXPECT_TRUE(MeetingRules::buttons(pending, std::nullopt, std::nullopt, false).finish);
    EXPECT_FALSE(MeetingRules::buttons(pending, std::nullopt, std::nullopt, true).finish);

    // A damaged record with its Markdown: open, but neither rebuild nor replace.
    auto broken = MeetingRules::buttons(damagedItem, std::nullopt, damaged, false);
    EXPECT_TRUE(broken.openTranscript);
    // Both need the record itself, which can't be read; the Markdown is only good for reading.
    EXPECT_FALSE(broken.rebuild || broken.replaceWord);
}

// A new transcript asked for and not yet made: beside the greyed
// Re-transcribe, what it waits for and what starts it; Finish processing is
// there to press, whichever version the page shows.
TEST(MeetingRules, AWaitingRequestSaysWhatItWaitsForAndWhatStartsIt) {
    // Takes one request through its stages in the same folder. Each stage adds or removes a single
    // circumstance, so the sentence that changes can be put down to it.
    Folders f;
    auto dir = f.add({"meeting", "Meeting"});
    ASSERT_EQ(MeetingRules::markForRetranscription(dir, std::nullopt), std::nullopt);
    // Scans again on every call, which is why the state can be changed between two calls and the
    // new sentence read at once.
    auto shown = [&] { return MeetingRules::buttons(f.item(dir), std::nullopt, dir, false); };

    auto queued = shown();
    // A waiting request and Finish processing go together here: pressing it is what starts the
    // run.
    EXPECT_TRUE(queued.waiting && queued.finish);
    EXPECT_FALSE(queued.retranscribe);
    EXPECT_EQ(queued.retranscribeWhyNot, "A new transcript is waiting its turn; Finish processing starts it.");

    // Its run found no model that works here: that, and what helps.
    TranscriptionTrouble trouble = TranscriptionTrouble::of(
        UnpublishedModel::englishSentence(UnpublishedModel::Which::parakeetV3));
    // The cause is worked out from the text of the sentence. If it weren't recognised, the rest of
    // this stage would test some other trouble, so the test stops here.
    ASSERT_EQ(trouble.cause, TranscriptionTrouble::Cause::modelNotPublished);
    // Two keys are written together: that the run was put off, and why. The next stage removes
    // only the second.
    SessionState::update(platform::OpenFolder(dir), {{"transcription_deferred", nlohmann::json(true)},
                               {std::string(TranscriptionTrouble::recordKey), trouble.recorded()}});
    auto deferred = shown();
    EXPECT_TRUE(deferred.finish);
    // The reason is the trouble's own sentence after a fixed beginning, so its advice reaches the
    // user unchanged.
    EXPECT_EQ(deferred.retranscribeWhyNot, "A new transcript is asked for and waits. " + trouble.sentence());
    EXPECT_NE(deferred.retranscribeWhyNot.find("Finish processing"), std::string::npos) << deferred.retranscribeWhyNot;
    // An empty value removes the key. The request is still put off but without a known cause,
    // which leads to the general sentence.
    SessionState::update(platform::OpenFolder(dir), {{std::string(TranscriptionTrouble::recordKey), std::nullopt}});
    EXPECT_EQ(shown().retranscribeWhyNot,
              "A new transcript is asked for and waits until this computer can make it; Finish processing tries again.");

    // Being made now.
    {
        // The meeting is still marked as put off at this point, so a claim has to take precedence
        // over that mark.
        Claim claim(dir);
        EXPECT_EQ(shown().retranscribeWhyNot, "A new transcript of this recording is being made.");
    }

    // Transcription switched off: what turns it back on.
    f.home.write(".config/vesk-scribwell/config.json", R"({"transcription": {"enabled": false}})");
    // The mark is cleared so that the switch in the configuration is the only thing left holding
    // the request back.
    SessionState::update(platform::OpenFolder(dir), {{"transcription_deferred", std::nullopt}});
    auto off = shown();
    // Finishing would need the transcription that is switched off, so it isn't offered although a
    // request waits.
    EXPECT_FALSE(off.finish);
    EXPECT_EQ(off.retranscribeWhyNot,
              "A new transcript is asked for; it is made once \u201cTranscribe recordings\u201d is on again in Settings.");
}

// Compares a meeting with a title and a proper list of attendees to one with neither, and looks
// for pieces of text instead of the whole export.
TEST(MeetingRules, TheExportTakesTheCalendarsParticipantsAndFallsBackToTheFolderName) {
    Folders f;
    auto with = f.item(f.add({"with", "Planning", std::nullopt, 600, std::nullopt, true, 2, true, std::nullopt,
                              R"(,"calendar":{"attendees":["Bob Smith","Eve Stone"]})"}));
    // The attendees are a plain string here instead of a list, and there is no title.
    auto odd = f.item(f.add({"odd", std::nullopt, std::nullopt, 600, std::nullopt, true, 2, true, std::nullopt,
                             R"(,"calendar":{"attendees":"Bob"})"}));
    std::string text = MeetingRules::exportText(with, false);
    EXPECT_NE(text.find("Planning"), std::string::npos);
    EXPECT_NE(text.find("Bob Smith, Eve Stone"), std::string::npos);
    EXPECT_NE(text.find("Ship the plan on Friday."), std::string::npos);
    // The second argument decides whether the transcript is included: its lines are missing with
    // false and present with true.
    EXPECT_EQ(text.find("Line 3 about"), std::string::npos);
    EXPECT_NE(MeetingRules::exportText(with, true).find("Line 3 about"), std::string::npos);

    std::string plain = MeetingRules::exportText(odd, false);
    // With no title to show, the name of the folder takes its place.
    EXPECT_NE(plain.find("odd"), std::string::npos);
    // A value of the wrong type is passed over; it must neither appear as a participant nor make
    // the export fail.
    EXPECT_EQ(plain.find("Bob"), std::string::npos);
}

// Why "Send…" couldn't make its file, in words, with the place as the user
// reads it (inside the home: "~/…").
TEST(MeetingRules, ASendThatCannotMakeItsFileNamesThePlaceAndTheReason) {
    // The place lies inside this temporary home, which is what lets the sentence shorten it to
    // "~/scratch".
    testsupport::TempHome home;
    const fs::path place = home.path() / "scratch";
    struct Case {
        std::errc reason;
        const char* says;
    };
    // Two different errors share the words about not being allowed. An error without words of its
    // own, such as io_error, falls back to the system's message in quotation marks.
    for (const auto& c : std::vector<Case>{{std::errc::operation_not_permitted, "Vesk isn't allowed to write there"},
                                           {std::errc::permission_denied, "Vesk isn't allowed to write there"},
                                           {std::errc::read_only_file_system, "that place can only be read"},
                                           {std::errc::no_space_on_device, "the disk is full"},
                                           {std::errc::io_error, "the system says \u201cinput/output error\u201d"}})
        EXPECT_EQ(MeetingRules::sendRefusal(place, std::make_error_code(c.reason)),
                  std::string("The file to send couldn't be made in ~/scratch: ") + c.says +
                      ". Save as Markdown\u2026 puts it in a folder you choose instead.");
    // std::errc has no name for a used-up disk quota, so the code is built from the errno value.
    // For the user it means the same as a full disk.
    EXPECT_EQ(MeetingRules::sendRefusal(place, std::error_code(EDQUOT, std::generic_category())),
              "The file to send couldn't be made in ~/scratch: the disk is full. Save as Markdown\u2026 puts it in a "
              "folder you choose instead.");
    // Stays in force until the end of the test, so it comes last; the checks above expect English.
    interface_language::Scope russian{InterfaceLanguage::russian};
    EXPECT_EQ(MeetingRules::sendRefusal(place, std::make_error_code(std::errc::operation_not_permitted)),
              "Файл для отправки не удалось создать в ~/scratch: Vesky не может туда писать. «Сохранить как "
              "Markdown\u2026» сохранит его в папку, которую вы выберете.");
}

TEST(MeetingRules, DeliveryKeysAreSavedOnlyWhereTheConfigurationReadsThem) {
    // Starts with a webhook already saved, so that clearing the field has something to remove.
    Folders f(R"({"delivery": {"webhook_url": "https://old.example/hook"}})");
    fs::path keys = Config::keysDir();

    // Cleared fields remove their keys; the check box is removed, not written false;
    // a token of spaces is not a token.
    MeetingRules::DeliveryForm form{"  ", "  -100200 ", "   ", "https://notion.example/Page-abc", "secret_notion", false};
    EXPECT_EQ(MeetingRules::saveDelivery(form), std::nullopt);
    auto config = nlohmann::json::parse(*platform::readFile(Config::path()));
    EXPECT_FALSE(config["delivery"].contains("webhook_url"));
    // Spaces around a value are dropped: "  -100200 " is saved as "-100200", and as text, not as a
    // number.
    EXPECT_EQ(config["delivery"]["telegram_chat_id"], "-100200");
    EXPECT_FALSE(config["delivery"].contains("include_transcript"));
    EXPECT_FALSE(fs::exists(keys / "telegram"));
    EXPECT_EQ(platform::readFile(keys / "notion"), "secret_notion");
    struct stat info {};
    ASSERT_EQ(::stat((keys / "notion").c_str(), &info), 0);
    // The mask keeps the nine permission bits. 0600 lets only the owner read and write the file,
    // as it holds a token.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A token file the configuration names elsewhere is the user's: nothing is written there or here.
    fs::path own = f.home.path() / "secrets/telegram-token";
    Config::update(Config::Key::deliveryTelegramKeyPath, nlohmann::json(own.string()));
    // The form is used again with these two fields changed, so the rest of its values are saved a
    // second time.
    form.telegramToken = "123:bot";
    form.includeTranscript = true;
    auto problem = MeetingRules::saveDelivery(form);
    ASSERT_TRUE(problem);
    // The message has to name the file the user must see to, but never the token, which could
    // otherwise end up on a screen or in a log.
    EXPECT_NE(problem->find("secrets/telegram-token"), std::string::npos) << *problem;
    EXPECT_EQ(problem->find("123:bot"), std::string::npos);
    EXPECT_FALSE(fs::exists(own));
    EXPECT_FALSE(fs::exists(keys / "telegram"));
    // Only the token was held back: the other settings of the form are saved although a problem is
    // reported.
    EXPECT_EQ(nlohmann::json::parse(*platform::readFile(Config::path()))["delivery"]["include_transcript"], true);

    // Named inside the keys folder: written there.
    Config::update(Config::Key::deliveryTelegramKeyPath, nlohmann::json((keys / "bot").string()));
    // The same form as before; only the place named in the configuration has changed, and now the
    // save goes through.
    EXPECT_EQ(MeetingRules::saveDelivery(form), std::nullopt);
    EXPECT_EQ(platform::readFile(keys / "bot"), "123:bot");
    // Read back through the configuration, which shows that the token was written where later
    // deliveries look for it.
    EXPECT_EQ(Config::delivery().telegramKey, "123:bot");
}

TEST(MeetingRules, TheAskPageReadsTheMeetingsOfItsScopeThatHaveSomethingToRead) {
    // Five meetings that differ in their folder and in what they have to read. They are first
    // narrowed by scope and then by content, in two separate steps.
    Folders f;
    f.add({"work", "Work plan", std::nullopt, 600, "Work"});
    f.add({"weekly", "Weekly", std::nullopt, 600, "Work/Weekly", false, 2, false});
    f.add({"shop", "Workshop", std::nullopt, 600, "Workshop"});
    f.add({"loose", std::nullopt, std::nullopt, 600});
    f.add({"notes-only", "Notes only", std::nullopt, 600, "Work", false, 2, false, "- a note"});
    auto everything = SessionInventory::scan(f.root);
    // Compares by folder name in a set, so the order of the results doesn't matter.
    auto names = [](const std::vector<MeetingRules::AskMeeting>& list) {
        std::set<std::string> set;
        for (const auto& m : list) set.insert(m.dir.filename().string());
        return set;
    };
    auto work = MeetingRules::inScope(everything, std::string("Work"));
    // "Work" takes in the subfolder "Work/Weekly" but not "Workshop", so whole parts of the folder
    // path are compared, not just the first letters.
    EXPECT_EQ(names(work), (std::set<std::string>{"work", "weekly", "notes-only"}));
    // All five are in scope when none is given, including the one in no folder and the two with
    // nothing to read.
    EXPECT_EQ(MeetingRules::inScope(everything, std::nullopt).size(), 5u);

    // Only meetings with a transcript or a summary; a missing title is the folder's name;
    // the transcript reads with the speakers' names.
    auto sources = MeetingRules::askSources("plan", MeetingRules::inScope(everything, std::nullopt),
                                            std::chrono::system_clock::now());
    std::set<std::string> titles;
    for (const auto& s : sources) {
        titles.insert(s.title);
        // Fatal, because the next line reads through the optional. The name "Ann" stands where the
        // transcript itself has only a speaker's label.
        ASSERT_TRUE(s.transcript);
        EXPECT_EQ(s.transcript->segments.front().speaker, "Ann");
    }
    // Five meetings in scope leave three: "Weekly" and "Notes only" drop out, as notes alone don't
    // count as something to read.
    EXPECT_EQ(titles, (std::set<std::string>{"Work plan", "Workshop", "loose"}));
}
