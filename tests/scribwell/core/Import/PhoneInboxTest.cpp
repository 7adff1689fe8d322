#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

#include "ImportFixtures.h"
#include "platform/fs/JsonText.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Import/LivePhoneInboxFiles.h"
#include "scribwell/core/Import/MediaNormalizer.h"
#include "scribwell/core/Import/PhoneInbox.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/support/OddFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scribwell::LivePhoneInboxFiles;
using scribwell::MediaImportCoordinator;
using scribwell::PhoneInbox;
using scribwell::RecordingTime;
using Time = PhoneInbox::Time;

namespace {

const Time start = scribwell::parseIsoDate("2026-03-14T09:00:00Z").value();
// The start time the fixture's lookup gives for any file, an hour before the clock's start, so a
// request carrying it can't have taken it from the clock.
const RecordingTime::Found found{scribwell::parseIsoDate("2026-03-14T08:00:00Z").value(), RecordingTime::Source::fileName};

// Subfolders are listed along with files. A missing folder gives an empty set and no exception,
// because errors go to the error code and end the loop.
std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> result;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        result.insert(it->path().filename().string());
    return result;
}

// An inbox over a real folder in a home of its own, with a hand-moved clock.
struct Inbox {
    // The order of the members matters: folder is built from dir, and both of the inbox's
    // callbacks read members declared above it. The callbacks hold this, so an Inbox has to stay
    // where it was constructed.
    testsupport::TempHome dir;
    fs::path folder = dir / "Sync" / "Vesk";
    Time now = start;
    // Called when the inbox asks for a file's start time, which lets a test change the folder in
    // the middle of a pass.
    std::function<void(const fs::path&)> duringTimeLookup;
    PhoneInbox inbox{std::make_shared<LivePhoneInboxFiles>(), "phone", [this] { return now; },
                     [this](const fs::path& file, Time) {
                         if (duringTimeLookup) duringTimeLookup(file);
                         return found;
                     }};
    Inbox() { fs::create_directories(folder); }

    PhoneInbox::Report pass(bool mayImport = true) { return inbox.pass(folder, mayImport); }
    fs::path add(const std::string& name, const std::string& bytes = "audio") { return dir.write("Sync/Vesk/" + name, bytes); }
};

MediaImportCoordinator::Result failed(const fs::path& source, const std::string& message) {
    MediaImportCoordinator::Result r;
    r.failures.push_back({source, message});
    return r;
}

// A folder whose files are still coming down from the sync service: the
// download states a local folder never has.
struct SyncingFiles : scribwell::PhoneInboxFiles {
    std::vector<scribwell::PhoneInboxEntry> entries;
    // Empty means that the free space is unknown, which is not the same as zero.
    std::optional<int64_t> free;
    // Downloads are only recorded here; an entry's status changes when the test replaces entries.
    std::vector<fs::path> requested;
    void prepare(const fs::path&) override {}
    std::vector<scribwell::PhoneInboxEntry> list(const fs::path&) override { return entries; }
    void startDownload(const fs::path& file) override { requested.push_back(file); }
    void move(const fs::path&, const fs::path&) override {}
    std::optional<int64_t> freeBytes(const fs::path&) override { return free; }
};

}  // namespace

// The size changes 20 seconds in, which starts the count again: at 49 seconds it has held for 29,
// at 50 for the full 30, and thirty seconds exactly is enough.
TEST(PhoneInbox, AFileIsHandedOutOnceItsSizeHasHeldForThirtySeconds) {
    Inbox t;
    const fs::path memo = t.add("memo.m4a", "12345");
    EXPECT_TRUE(t.pass().requests.empty()) << "just seen";
    t.now += 20s;
    t.add("memo.m4a", "1234567");  // still growing
    EXPECT_TRUE(t.pass().requests.empty());
    t.now += 29s;
    EXPECT_TRUE(t.pass().requests.empty());
    t.now += 1s;
    // A pass that may not import has to leave the file ready, since the next one, at the same
    // moment on the clock, is expected to hand it out.
    EXPECT_TRUE(t.pass(false).requests.empty()) << "not while recording";
    auto report = t.pass();
    ASSERT_EQ(report.requests.size(), 1u);
    const auto& request = report.requests[0];
    EXPECT_EQ(request.source, memo);
    EXPECT_EQ(request.started, found.date);
    EXPECT_EQ(request.startedSource, "filename");
    EXPECT_EQ(request.origin, "phone");
    EXPECT_FALSE(request.title || request.app || request.originId);
    EXPECT_TRUE(request.attendees.empty());
    // The file is still in the folder and has long settled, but it was handed out and no result
    // has come back, so it must not be imported twice.
    t.now += 60s;
    EXPECT_TRUE(t.pass().requests.empty()) << "in flight";
    // This is the earlier report, with one request in it: handing out a file is no reason for a
    // note.
    EXPECT_FALSE(PhoneInbox::note(report));
}

TEST(PhoneInbox, FilesArrivingDuringAPassWaitTheirTurn) {
    Inbox t;
    t.add("a.m4a");
    t.pass();
    t.now += 60s;
    // The new file appears while a.m4a is being looked up, after the pass has begun, and so must
    // not slip into that pass's requests.
    t.duringTimeLookup = [&](const fs::path&) { t.add("b.m4a"); };
    auto first = t.pass();
    ASSERT_EQ(first.requests.size(), 1u);
    EXPECT_EQ(first.requests[0].source.filename(), "a.m4a");
    t.duringTimeLookup = nullptr;
    t.now += 10s;
    EXPECT_TRUE(t.pass().requests.empty()) << "b.m4a is new";
    t.now += 30s;
    // b.m4a has now been listed at one size for thirty seconds. a.m4a is still in flight, as it
    // was never settled, so there is one request and not two.
    auto second = t.pass();
    ASSERT_EQ(second.requests.size(), 1u);
    EXPECT_EQ(second.requests[0].source.filename(), "b.m4a");
}

TEST(PhoneInbox, SettlingFilesImportedAndFailedFiles) {
    Inbox t;
    const fs::path talk = t.add("talk.m4a");
    const fs::path bad = t.add("bad.m4a");
    const fs::path dup = t.add("dup.m4a");
    t.pass();
    t.now += 120s;
    ASSERT_EQ(t.pass().requests.size(), 3u);

    MediaImportCoordinator::Result result;
    result.imported.push_back({talk, t.dir / "session"});
    result.duplicates.push_back({dup, t.dir / "older"});
    result.failures.push_back({bad, "bad.m4a has no audio track"});
    // The inbox never handed this path out, so settle has to pass its failure through without a
    // retry or a filing message.
    result.failures.push_back({t.dir / "by hand.m4a", "by hand.m4a has no audio track"});
    auto settled = t.inbox.settle(result);
    EXPECT_EQ(settled.imported, result.imported);
    EXPECT_EQ(settled.duplicates, result.duplicates);
    ASSERT_EQ(settled.failures.size(), 2u);
    EXPECT_EQ(settled.failures[0].message, "bad.m4a has no audio track. Will try once more in a few minutes.");
    EXPECT_EQ(settled.failures[1], result.failures[1]) << "a file imported by hand is left as it was";
    // A duplicate is filed like an imported file, since its recording is already in a session. The
    // failed file stays in the inbox for its second try.
    EXPECT_EQ(names(t.folder / "Готово"), (std::set<std::string>{"talk.m4a", "dup.m4a"}));
    EXPECT_EQ(names(t.folder), (std::set<std::string>{"Готово", "bad.m4a"}));

    // The retry waits until ten minutes after the file was first seen.
    t.now = start + 599s;
    EXPECT_TRUE(t.pass().requests.empty());
    // The ten minutes run from the first sighting at start, not from the failure at 120 seconds,
    // so the wait after the failure is 480 seconds. The limit itself counts as reached.
    t.now = start + 600s;
    ASSERT_EQ(t.pass().requests.size(), 1u);
    // A second failure is final: the file moves to the folder for failures and the message says
    // where, instead of promising another try.
    auto again = t.inbox.settle(failed(bad, "bad.m4a has no audio track"));
    const std::string place = "~/Sync/Vesk/Не вышло";
    EXPECT_EQ(again.failures[0].message, "bad.m4a has no audio track. The file is in " + place + ".");
    EXPECT_EQ(names(t.folder / "Не вышло"), (std::set<std::string>{"bad.m4a"}));

    // A second recording under a name already filed gets a free one.
    const fs::path talk2 = t.add("talk.m4a", "another");
    t.pass();
    t.now += 30s;
    ASSERT_EQ(t.pass().requests.size(), 1u);
    MediaImportCoordinator::Result second;
    second.imported.push_back({talk2, t.dir / "session 2"});
    t.inbox.settle(second);
    EXPECT_EQ(names(t.folder / "Готово"), (std::set<std::string>{"talk.m4a", "talk 2.m4a", "dup.m4a"}));
    // The contents show which file was renamed: the newcomer took the number and the one filed
    // earlier kept its name.
    EXPECT_EQ(testsupport::readText(t.folder / "Готово" / "talk 2.m4a"), "another");
}

TEST(PhoneInbox, ALateFailureIsFiledAtOnceAndInRussian) {
    scribwell::interface_language::Scope russian(scribwell::InterfaceLanguage::russian);
    Inbox t;
    const fs::path memo = t.add("memo.m4a");
    t.pass();
    // At 700 seconds the ten minutes for a retry are already over, so the first failure is also
    // the last.
    t.now += 700s;
    ASSERT_EQ(t.pass().requests.size(), 1u);
    auto settled = t.inbox.settle(failed(memo, "memo.m4a has no audio track"));
    // The reason arrives as finished text and stays as it was; settle adds its own sentence in the
    // interface language. The folder has its Russian name in either language.
    EXPECT_EQ(settled.failures[0].message, "memo.m4a has no audio track. Файл лежит в ~/Sync/Vesk/Не вышло.");
}

TEST(PhoneInbox, StoppedRunsAndFilesThatCannotMoveAreLeftAlone) {
    Inbox t;
    const fs::path a = t.add("a.m4a");
    const fs::path b = t.add("b.m4a");
    t.pass();
    t.now += 60s;
    ASSERT_EQ(t.pass().requests.size(), 2u);
    // "Готово" is taken by a plain file, so nothing can be filed there.
    t.dir.write("Sync/Vesk/Готово", "in the way");
    MediaImportCoordinator::Result result;
    result.imported.push_back({a, t.dir / "session"});
    // A cancelled run says nothing about b.m4a, which is in none of the result's lists.
    result.cancelled = true;
    testing::internal::CaptureStderr();
    t.inbox.settle(result);
    const std::string log = testing::internal::GetCapturedStderr();
    // The move fails without an exception: settle logs it and returns, and a.m4a stays in the
    // inbox.
    EXPECT_EQ(log.rfind("phone inbox: can't move a.m4a to Готово: ", 0), 0u) << log;
    t.inbox.leaveUnsettledAlone();  // b.m4a was handed out and never settled
    t.now += 3600s;
    // Two passes a minute apart, because a file taken for a new one would be seen in the first and
    // handed out in the second. Neither may come back: a.m4a is imported already and b.m4a was
    // given up.
    t.pass();
    t.now += 60s;
    EXPECT_TRUE(t.pass().requests.empty());
    EXPECT_TRUE(fs::exists(a) && fs::exists(b));
}

TEST(PhoneInbox, WaitingFilesAreRequestedReportedAndMeasured) {
    auto files = std::make_shared<SyncingFiles>();
    Time now = start;
    PhoneInbox inbox(files, "phone", [&] { return now; }, [](const fs::path&, Time) { return found; });
    using Status = scribwell::PhoneInboxEntry::Status;
    files->entries = {{"/in/big.m4a", Status::waiting, 300'000'000}, {"/in/bigger.mp3", Status::waiting, 500'000'000},
                      {"/in/here.m4a", Status::delivered, 10}};
    files->free = 100'000'000;
    // Importing is off, yet the downloads are still requested.
    auto report = inbox.pass("/in", false);
    EXPECT_EQ(report.downloading, (std::vector<std::string>{"big", "bigger"}));
    EXPECT_TRUE(report.stalled.empty());
    // Each file is measured alone against the free space: 500 MB less the 100 MB free leaves 400
    // MB. Adding both files up would give 700 MB.
    EXPECT_EQ(report.shortfall, 400'000'000) << "the larger need, not the sum";
    EXPECT_EQ(files->requested.size(), 2u);
    // The report also has downloads to tell of, but the lack of space goes before them.
    EXPECT_EQ(PhoneInbox::note(report),
              "A recording from the phone needs another 400 MB on this computer. Free some space and I'll carry on by myself.");

    // Exactly fifteen minutes after the files were first seen waiting, which is enough to call
    // them stalled.
    now += 900s;
    files->free.reset();
    report = inbox.pass("/in", true);
    EXPECT_EQ(report.stalled, (std::vector<std::string>{"big", "bigger"}));
    // With the free space unknown no shortfall can be worked out, so none is claimed.
    EXPECT_FALSE(report.shortfall);
    // The request is for here.m4a, delivered and unchanged since the first pass. Files still
    // waiting are not handed out.
    EXPECT_EQ(report.requests.size(), 1u);
    // Two files have stalled, but the note names the first alone.
    EXPECT_EQ(PhoneInbox::note(report),
              "\u201Cbig\u201D has not come down from the sync service for 15 minutes. Check the internet and free space; "
              "I'll carry on by myself.");
    files->entries = {{"/in/fresh.m4a", Status::waiting, 1000}};
    now += 1s;
    report = inbox.pass("/in", true);
    EXPECT_TRUE(report.stalled.empty()) << "the stall clock starts with each file";
    EXPECT_EQ(PhoneInbox::note(report), "From the phone: downloading \u201Cfresh\u201D");
    {
        scribwell::interface_language::Scope russian(scribwell::InterfaceLanguage::russian);
        // The same report gives a Russian note, so the wording is chosen when note is called and
        // not when the pass is made.
        EXPECT_EQ(PhoneInbox::note(report), "С телефона: скачиваю \u201Efresh\u201C");
        PhoneInbox::Report short_;
        // Sizes are in decimal units, rounded to two places and written with a comma in Russian:
        // 1,234,000,000 bytes become 1,23 ГБ.
        short_.shortfall = 1'234'000'000;
        EXPECT_EQ(PhoneInbox::note(short_),
                  "Для записи с телефона нужно ещё 1,23 ГБ на компьютере. Освободите место, и я продолжу сама.");
    }
}

TEST(PhoneInbox, FolderProblemsComeFirstInTheNote) {
    testsupport::TempHome dir;
    PhoneInbox inbox(std::make_shared<LivePhoneInboxFiles>());
    // The sync folder isn't there: nothing is created.
    auto report = inbox.pass(dir / "Sync" / "Vesk", true);
    ASSERT_TRUE(report.problem);
    EXPECT_EQ(report.problem->kind, PhoneInbox::FolderProblem::Kind::syncFolderOff);
    EXPECT_FALSE(fs::exists(dir / "Sync"));
    // Filled in by hand so that the note has three things to choose from; the folder problem must
    // win.
    report.shortfall = 5;
    report.downloading = {"x"};
    EXPECT_EQ(PhoneInbox::note(report), PhoneInbox::explanation(*report.problem));
    EXPECT_NE(PhoneInbox::note(report)->find("~/Sync"), std::string::npos);

    // A folder elsewhere is created with its parents.
    EXPECT_FALSE(inbox.pass(dir / "phone" / "inbox", true).problem);
    EXPECT_TRUE(fs::is_directory(dir / "phone" / "inbox"));
    // A file where the folder should be can't be read as one.
    dir.write("file", "x");
    report = inbox.pass(dir / "file", true);
    ASSERT_TRUE(report.problem);
    EXPECT_EQ(report.problem->kind, PhoneInbox::FolderProblem::Kind::unavailable);
    EXPECT_EQ(PhoneInbox::note(report)->rfind("The folder can't be read: ", 0), 0u);

    // Root can read a folder whatever its mode, so the check would fail for it. The mode is put
    // back afterwards so that the folder can be cleaned up.
    if (geteuid() != 0) {
        fs::create_directories(dir / "locked");
        ::chmod((dir / "locked").c_str(), 0);
        EXPECT_EQ(inbox.pass(dir / "locked", true).problem->kind, PhoneInbox::FolderProblem::Kind::denied);
        ::chmod((dir / "locked").c_str(), 0700);
    }
    // Building the exception directly covers the mapping to denied for root too.
    auto denied = PhoneInbox::problem(std::make_exception_ptr(fs::filesystem_error(
                                          "x", std::make_error_code(std::errc::permission_denied))),
                                      dir.path());
    EXPECT_EQ(denied.kind, PhoneInbox::FolderProblem::Kind::denied);
    // Both paths lie in the same home, but the one outside the sync folder is written in full.
    EXPECT_EQ(PhoneInbox::place(dir / "elsewhere"), (dir / "elsewhere").string());
    EXPECT_EQ(PhoneInbox::place(dir / "Sync"), "~/Sync");
}

TEST(LivePhoneInboxFiles, ListsRecordingsAndMovesWithoutOverwriting) {
    testsupport::TempDir dir;
    // Three of these are recordings to the inbox, the upper-case extension included. The text
    // file, the name without an extension and the hidden file are not.
    for (const char* name : {"Voice memo.QTA", "clip.mov", "talk.mp3", "notes.txt", "noextension", ".hidden.m4a"})
        dir.write(std::string("in/") + name, "data");
    // The folder and the link below have fitting extensions, so they can only be left out for not
    // being regular files. Listing the link would also import talk.mp3 twice.
    fs::create_directories(dir / "in" / "sub.m4a");
    fs::create_symlink(dir / "in" / "talk.mp3", dir / "in" / "link.mp3");
    LivePhoneInboxFiles files;
    std::set<std::string> listed;
    for (const auto& entry : files.list(dir / "in")) {
        EXPECT_EQ(entry.status, scribwell::PhoneInboxEntry::Status::delivered);
        EXPECT_EQ(entry.bytes, 4);
        listed.insert(entry.file.filename().string());
    }
    EXPECT_EQ(listed, (std::set<std::string>{"Voice memo.QTA", "clip.mov", "talk.mp3"}));

    dir.write("done/memo.m4a", "1");
    dir.write("done/memo 2.m4a", "2");
    const fs::path memo = dir.write("in/memo.m4a", "3");
    // Both memo.m4a and memo 2.m4a are taken, so counting goes on to 3.
    EXPECT_EQ(LivePhoneInboxFiles::freeName(memo, dir / "done"), dir / "done" / "memo 3.m4a");
    files.move(memo, dir / "done");
    EXPECT_EQ(testsupport::readText(dir / "done" / "memo.m4a"), "1");
    EXPECT_EQ(testsupport::readText(dir / "done" / "memo 3.m4a"), "3");
    EXPECT_FALSE(fs::exists(memo));

    // A long name in a script of two-byte letters stays within the name limit.
    std::string longName;
    // Each letter takes two bytes in UTF-8, so the name is 250 bytes and 254 with its extension,
    // just inside the usual limit of 255.
    for (int i = 0; i < 125; ++i) longName += "ж";
    const fs::path wide = dir.write("in/" + longName + ".m4a", "w");
    dir.write("done/" + longName + ".m4a", "taken");
    files.move(wide, dir / "done");
    // Adding " 2" would make 256 bytes, so one whole letter is dropped: 248 + 2 + 4 = 254. Cutting
    // a single byte would fit as well but leave half a letter.
    EXPECT_TRUE(fs::exists(dir / "done" / (longName.substr(0, 248) + " 2.m4a")));

    EXPECT_FALSE(files.freeBytes(dir / "nowhere"));
    // An empty result becomes 0 here and fails the comparison.
    EXPECT_GT(files.freeBytes(dir.path()).value_or(0), 0);
}

TEST(PhoneInbox, APhoneRecordingBecomesASessionAndIsFiledAway) {
    Inbox t;
    const fs::path root = t.dir / "Recordings";
    // The coordinator reads the fixture's clock, so inbox and import agree on the time.
    MediaImportCoordinator coordinator(root, std::make_shared<scribwell::MediaNormalizer>(), [&] { return t.now; });
    const fs::path memo = importtest::tone(t.folder / "2026-03-14 11.00 memo.wav", 1);
    t.pass();
    t.now += 31s;
    auto report = t.pass();
    auto settled = t.inbox.settle(coordinator.importFiles(report.requests, {}));
    ASSERT_EQ(settled.imported.size(), 1u);
    auto meta = platform::readJsonFile(settled.imported[0].session / "meta.json").value();
    EXPECT_EQ(meta["import"]["origin"], "phone");
    EXPECT_EQ(meta["import"]["started_source"], "filename");
    // This is the fixture's fixed start time. The 11.00 in the file name isn't parsed in this
    // test.
    EXPECT_EQ(meta["started"], "2026-03-14T08:00:00Z");
    EXPECT_EQ(names(t.folder / "Готово"), (std::set<std::string>{"2026-03-14 11.00 memo.wav"}));
    EXPECT_FALSE(fs::exists(memo));
}

TEST(PhoneInbox, OddFilesArePassedOverAndAHugeFileOfNothingIsGivenUpOn) {
    testsupport::TempDir dir;
    scribwell::interface_language::Scope english(scribwell::InterfaceLanguage::english);
    // The home is pointed at the temporary folder, which makes the Sync folder inside it the sync
    // folder.
    scribwell::Home::Scope home{scribwell::Home{dir.path(), scribwell::Home::Environment{}}};
    testsupport::TempDir outside;
    const fs::path folder = dir / "Sync" / "Vesk";
    fs::create_directories(folder);
    Time now = start;
    // The real look for a start time, which opens the file as an import does.
    PhoneInbox inbox{std::make_shared<LivePhoneInboxFiles>(), "phone", [&] { return now; }, &RecordingTime::resolve};
    MediaImportCoordinator coordinator(dir / "Recordings", std::make_shared<scribwell::MediaNormalizer>(),
                                       [&] { return now; });
    // The odd files get an .m4a name so that their extension can't be what rules them out. The
    // oversized one is placed with a size of 2 GiB.
    for (const auto& odd : testsupport::oddFiles())
        if (odd.kind == testsupport::OddFile::Kind::oversized)
            testsupport::placeOddFile(odd, folder, "huge.mp3", outside.path(), uintmax_t(2) << 30);
        else
            testsupport::placeOddFile(odd, folder, std::string("odd ") + odd.label + ".m4a", outside.path());

    PhoneInbox::Report report;
    MediaImportCoordinator::Result settled;
    // Opening some special files, such as a named pipe without a writer, can block forever, so the
    // passes and the import run under a time limit.
    testsupport::finishesWithin(
        std::chrono::minutes(2),
        [&] {
            inbox.pass(folder, true);
            // One second more than the thirty a size must hold, so a file that counts as a
            // recording is handed out by the second pass.
            now += 31s;
            report = inbox.pass(folder, true);
            settled = inbox.settle(coordinator.importFiles(report.requests, {}));
        },
        {folder, outside.path()});
    // Only the regular file is taken up, and it is refused unread (it is
    // nothing but a hole), saying why.
    ASSERT_EQ(report.requests.size(), 1u);
    EXPECT_EQ(report.requests[0].source, folder / "huge.mp3");
    ASSERT_EQ(settled.failures.size(), 1u);
    // The text is searched for and not compared whole, because settle adds its own sentence about
    // the retry.
    EXPECT_NE(settled.failures[0].message.find("huge.mp3 holds data in only 0% of its size"), std::string::npos)
        << settled.failures[0].message;
}
