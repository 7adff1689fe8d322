// `sessions`, `format-transcripts`, `process` and `doctor`, run as the real
// executable against temporary homes and recordings roots.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <nlohmann/json.hpp>

#include "Child.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/commandline/Commands/FormatTranscripts.h"
#include "scribwell/core/Audio/TrackCompressor.h"
#include "scribwell/core/Companion/MeetingChat.h"
#include "scribwell/core/Companion/TranscriptEdits.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/RecordingManifest.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/Transcript.h"
#include "tests/scribwell/core/Engines/TinyWhisperModel.h"
#include "tests/scribwell/core/Recording/ForeignFolders.h"
#include "tests/scribwell/core/Transcription/SessionFixture.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/MeetingRecord.h"
#include "tests/support/PulseServer.h"
#include "tests/support/OddFiles.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace scribwell;

namespace {

struct Home {
    testsupport::TempDir dir;
    fs::path root = dir / "Recordings";
    Home() { fs::create_directories(root); }
    void config(const std::string& text) const { dir.write(".config/vesk-scribwell/config.json", text); }
    // A meeting with its record: `meta`, with the keys every record has
    // where it lacks them, its start taken from a name like
    // "2026-01-02_10-00" (listed as "2026-01-02 10:00", the commands' time
    // being UTC).
    fs::path session(const std::string& name, const std::string& meta) const {
        auto record = nlohmann::json::parse(meta, nullptr, false);
        if (record.is_object() && !record.contains("started") && name.size() >= 16 && name[4] == '-' && name[10] == '_')
            record["started"] = name.substr(0, 10) + "T" + name.substr(11, 2) + ":" + name.substr(14, 2) + ":00Z";
        dir.write("Recordings/" + name + "/meta.json", record.is_object() ? testsupport::meetingRecord(record).dump(2) : meta);
        return root / name;
    }
    std::optional<std::string> pulseServer;
    QProcessEnvironment environment() const {
        auto environment = apptest::environmentFor(dir.path());
        environment.insert("TZ", "UTC");
        return environment;
    }
    apptest::Outcome run(const std::vector<std::string>& words) const {
        QStringList arguments;
        for (const auto& w : words) arguments << QString::fromStdString(w);
        auto environment = this->environment();
        if (pulseServer) environment.insert("PULSE_SERVER", QString::fromStdString(*pulseServer));
        return apptest::run(arguments, environment);
    }
    // Runs under a sandbox's filter that answers the system call `number` with `error`.
    apptest::Outcome runWithCallRefused(long number, int error, const std::vector<std::string>& words) const {
        QStringList arguments{QString::number(number), QString::number(error),
                              QString::fromStdString(apptest::executable().string())};
        for (const auto& w : words) arguments << QString::fromStdString(w);
        return apptest::run(arguments, environment(), REFUSE_CALL);
    }
    // Runs as another user than the one who owns the home (the nobody
    // account) when the tests run as root, whom no folder's mode keeps out;
    // as the test's own user otherwise.
    apptest::Outcome runAsAnotherUser(const std::vector<std::string>& words) const {
        if (::geteuid() != 0) return run(words);
        QStringList arguments{"--reuid=65534", "--regid=65534", "--clear-groups",
                              QString::fromStdString(apptest::executable().string())};
        for (const auto& w : words) arguments << QString::fromStdString(w);
        return apptest::run(arguments, environment(), "/usr/bin/setpriv");
    }
    // Runs with no room for a byte in any file, as on a full disk.
    apptest::Outcome runOnAFullDisk(const std::vector<std::string>& words) const {
        QStringList arguments{"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\"",
                              QString::fromStdString(apptest::executable().string())};
        for (const auto& w : words) arguments << QString::fromStdString(w);
        return apptest::run(arguments, environment(), "/bin/sh");
    }
};

std::string transcriptJSON(const std::string& engine) {
    Transcript t;
    t.engine = engine;
    t.model = "m";
    t.created_at = "2026-01-01T10:00:00Z";
    t.segments = {{"A", 0, 1500, "Hello there."}, {"B", 1500, 3000, "Hi."}};
    return t.encoded();
}

constexpr const char* quiet = R"({"speaker_names": {"enabled": false}, "summary": {"enabled": false}})";

TEST(SessionsCommand, listsTheRootOldestFirstWithTotals) {
    Home home;
    home.config(quiet);
    home.session("2026-01-02_10-00", R"({"duration_seconds": 119, "title": "Standup"})");
    home.session("2026-01-01_10-00", R"({"transcription_failed": "no audio"})");
    home.session(".hidden", "{}");
    home.dir.write("Recordings/notes/readme.txt", "not a session");
    const auto r = home.root.string();

    auto all = home.run({"sessions"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "2026-01-01 10:00\n    transcript: failed  names: off  summary: off\n    " + r +
                           "/2026-01-01_10-00\n\n"
                           "2026-01-02 10:00 1m Standup\n    transcript: pending  names: off  summary: off\n    " +
                           r + "/2026-01-02_10-00\n\n2 session(s), 1 with work outstanding.\n");

    auto pending = home.run({"sessions", "--pending"});
    EXPECT_EQ(pending.out.find("2026-01-01_10-00"), std::string::npos);
    EXPECT_NE(pending.out.find("1 session(s), 1 with work outstanding.\n"), std::string::npos);

    Home empty;
    empty.config(quiet);
    EXPECT_EQ(empty.run({"sessions"}).out, "No recordings in " + empty.root.string() + ".\n");
    EXPECT_EQ(empty.run({"sessions", "--pending"}).out, "Nothing outstanding.\n");
    // --out overrides the configured root.
    EXPECT_EQ(empty.run({"sessions", "--out", r}).out, all.out);
}

// With transcription off, a meeting's archive is all it still waits for
// once it has stopped: a meeting a quit stopped before its archive began,
// or one whose archive waits, has work outstanding and says so; one
// archived, and a folder of the user's own, have none.
TEST(SessionsCommand, aMeetingWhoseArchiveIsOwedHasWorkOutstanding) {
    Home home;
    home.config(R"({"transcription": {"enabled": false}, "speaker_names": {"enabled": false}, "summary": {"enabled": false}})");
    // Stopped by a quit while transcription was off: the stop marked its
    // archive owed. One stopped while transcription was on waits for its
    // transcript, not for an archive, whatever the setting says now.
    const auto stopped = home.session("2026-02-01_10-00", R"({"started": "2026-02-01T10:00:00Z", "stop_reason": "app-quit",
        "archive": "owed", "files": {"mic": "mic.caf", "system": "system.caf"}})");
    const auto earlier = home.session("2026-02-01_09-00", R"({"started": "2026-02-01T09:00:00Z", "stop_reason": "manual",
        "files": {"mic": "mic.caf", "system": "system.caf"}})");
    home.session("2026-02-01_11-00", R"({"started": "2026-02-01T11:00:00Z", "compressed": true, "on_stop_hook": "fired",
        "files": {"mic": "audio.m4a", "system": "audio.m4a"}})");
    const auto waiting = home.session("2026-02-01_12-00", R"({"started": "2026-02-01T12:00:00Z", "archive": "owed",
        "on_stop_hook": "owed", "files": {"mic": "mic.caf", "system": "system.caf"}})");
    home.dir.write("Recordings/2026-02-01_12-00/transcript.json", transcriptJSON("whisper"));
    home.dir.write("Recordings/survey/meta.json", R"({"project": "survey", "rows": 120})");

    const auto pending = home.run({"sessions", "--pending"});
    EXPECT_EQ(pending.status, 0) << pending.err;
    for (const auto& dir : {stopped, waiting})
        EXPECT_NE(pending.out.find("summary: off  archive: owed\n    " + dir.string() + "\n"), std::string::npos)
            << pending.out;
    EXPECT_TRUE(pending.out.ends_with("\n2 session(s), 2 with work outstanding.\n")) << pending.out;
    EXPECT_EQ(pending.out.find(earlier.string()), std::string::npos) << pending.out;

    // With transcription on, both stopped meetings wait for their
    // transcript, and the marked archive stays owed.
    home.config(quiet);
    const auto on = home.run({"sessions", "--pending"});
    EXPECT_NE(on.out.find("transcript: pending  names: off  summary: off  archive: owed\n    " + stopped.string() + "\n"),
              std::string::npos)
        << on.out;
    EXPECT_NE(on.out.find("transcript: pending  names: off  summary: off\n    " + earlier.string() + "\n"),
              std::string::npos)
        << on.out;
    EXPECT_NE(on.out.find("archive: owed\n    " + waiting.string() + "\n"), std::string::npos) << on.out;
}

// `sessions` and MCP list every folder whose record is a JSON object, the
// user's own among them, as it stands: one that is not the program's says
// that nothing is done to it, and has no step pending and no work
// outstanding. A folder whose record is anything else (an array, a named
// pipe, which holds nothing up) is listed as unreadable, or damaged.
// Reading changes nothing.
TEST(SessionsCommand, everyFolderWithARecordIsListedAndOnlyTheProgramsOwnHaveWorkOutstanding) {
    Home home;
    home.config(quiet);
    const std::string theirs = "  (not a recording of this app: nothing is done to it)";
    const std::string none = "    transcript: off  names: off  summary: off";
    struct Case {
        std::string name;
        std::optional<std::string> meta;  // none: a named pipe
        std::string listed;                // the lines `sessions` prints before the folder's path
        std::string state;                 // what MCP says
        nlohmann::json described;          // keys MCP gives beside it
    };
    const std::vector<Case> cases = {
        {"2025.01.02-0900 A", R"({"duration_seconds": 119})", "2025.01.02-0900 A 1m\n" + none + theirs, "finished",
         {{"duration_seconds", 119}, {"transcript", "off"}}},
        {"2025.01.03-0900 B", R"({"started": "2025-01-03T09:00:00.250Z", "files": {}})",
         "2025.01.03-0900 B\n" + none + theirs, "finished", {{"transcript", "off"}}},
        {"2025.01.04-0900 C", "[1, 2]", "2025.01.04-0900 C\n    unreadable: its meta.json can't be read (it is no JSON object)",
         "damaged", nlohmann::json::object()},
        {"2025.01.05-0900 D", R"({"started": "2025-01-05T09:00:00Z", "title": "Weekly", "duration_seconds": 1800, "trigger": "manual"})",
         "2025-01-05 09:00 30m Weekly\n" + none + theirs, "finished",
         {{"title", "Weekly"}, {"started", "2025-01-05T09:00:00Z"}, {"duration_seconds", 1800}, {"transcript", "off"}}},
        {"2025.01.06-0900 E", std::nullopt, "2025.01.06-0900 E\n    unreadable: its meta.json can't be read (", "damaged",
         nlohmann::json::object()},
        {"2025.01.07-0900 F", testsupport::meetingRecordText(R"({"title": "Ours"})"),
         "2026-01-01 09:00 Ours\n    transcript: pending  names: off  summary: off", "finished",
         {{"title", "Ours"}, {"transcript", "pending"}}},
    };
    std::vector<std::string> names;
    for (const auto& c : cases) {
        names.push_back(c.name);
        if (c.meta)
            home.dir.write("Recordings/" + c.name + "/meta.json", *c.meta);
        else {
            fs::create_directories(home.root / c.name);
            ASSERT_EQ(::mkfifo((home.root / c.name / "meta.json").c_str(), 0600), 0);
        }
        home.dir.write("Recordings/" + c.name + "/notes.md", "agenda");
    }
    const auto before = foreigntest::contentsOf(home.root, names);

    const auto listed = home.run({"sessions"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    size_t at = 0;
    for (const auto& c : cases) {
        const auto found = listed.out.find(c.listed, at);
        EXPECT_NE(found, std::string::npos) << c.name << "\n" << listed.out;
        if (found != std::string::npos) at = found;
        if (c.meta) {
            EXPECT_NE(listed.out.find(c.listed + "\n    " + (home.root / c.name).string() + "\n\n"), std::string::npos) << c.name;
        }
    }
    EXPECT_TRUE(listed.out.ends_with("\n\n2 more folder(s) waiting or unreadable.\n4 session(s), 1 with work outstanding.\n"))
        << listed.out;
    const auto pending = home.run({"sessions", "--pending"});
    // Only what has work outstanding: neither the user's own nor the
    // folders that can't be read.
    EXPECT_EQ(pending.out, "2026-01-01 09:00 Ours\n    transcript: pending  names: off  summary: off\n    " +
                               (home.root / "2025.01.07-0900 F").string() + "\n\n1 session(s), 1 with work outstanding.\n");

    QStringList mcp{"-c", "printf '%s\\n' \"$1\" | exec \"$0\" mcp", QString::fromStdString(apptest::executable().string()),
                    R"({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "list_meetings"}})"};
    const auto served = apptest::run(mcp, home.environment(), "/bin/sh");
    EXPECT_EQ(served.status, 0) << served.err;
    const auto reply = nlohmann::json::parse(served.out, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << served.out;
    const auto page = nlohmann::json::parse(reply["result"]["content"][0]["text"].get<std::string>());
    ASSERT_EQ(page["meetings"].size(), cases.size()) << page.dump(2);
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[cases.size() - 1 - i];  // newest first
        const auto& meeting = page["meetings"][i];
        EXPECT_EQ(meeting["id"], c.name);
        EXPECT_EQ(meeting["state"], c.state) << c.name;
        for (const auto& [key, value] : c.described.items()) EXPECT_EQ(meeting[key], value) << c.name << " " << key;
        // A listed folder that is not the program's says so.
        const bool ours = c.name.ends_with("F");
        EXPECT_EQ(meeting.value("note", "").find("is not a recording of the app's own") != std::string::npos,
                  !ours && c.state == "finished")
            << meeting.dump();
    }
    EXPECT_EQ(foreigntest::contentsOf(home.root, names), before);
}

// A recordings folder that can't be read (a file stands where a folder of
// its path belongs) is a failure with its reason, never "No recordings";
// one that isn't there yet holds none.
TEST(SessionsCommand, aRecordingsFolderThatCannotBeReadFailsWithTheReason) {
    Home home;
    home.config(quiet);
    home.dir.write("blocked", "a file, not a folder");
    const std::string root = (home.dir / "blocked" / "Recordings").string();
    for (const char* flag : {"", "--pending"}) {
        std::vector<std::string> words{"sessions", "--out", root};
        if (*flag) words.push_back(flag);
        auto listed = home.run(words);
        EXPECT_EQ(listed.status, 1) << flag;
        EXPECT_EQ(listed.out, "") << flag;
        EXPECT_EQ(listed.err, "Error: The recordings folder " + root + " cannot be read: Not a directory.\n") << flag;
    }
    // A folder of another user's that this one may not open.
    fs::permissions(home.dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::permissions(home.root, fs::perms::owner_all);
    if (::geteuid() != 0) fs::permissions(home.root, fs::perms::none);
    auto refused = home.runAsAnotherUser({"sessions", "--out", home.root.string()});
    fs::permissions(home.root, fs::perms::owner_all);
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "Error: The recordings folder " + home.root.string() + " cannot be read: Permission denied.\n");

    const std::string nowhere = (home.dir / "nowhere").string();
    auto none = home.run({"sessions", "--out", nowhere});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "No recordings in " + nowhere + ".\n");
}

// Meetings that have no record to list yet, or can't be read, are listed
// with what keeps them out, never left out as if the root held nothing: a
// stop of a copy still running whose record waits for room on the disk, a
// recording whose recovery waits (what stands under its record's name can't
// be moved aside yet), and, for another user, the folders he may not open.
// A record cut short is listed as one that can't be read.
TEST(SessionsCommand, meetingsThatWaitOrCannotBeReadAreListedWithWhy) {
    Home home;
    home.config(quiet);
    // The running copy is this test's own process.
    auto waiting = RecordingManifest::thisOwner();
    waiting["phase"] = "waiting";
    waiting["meta"] = {{"title", "Held"}, {"stop_reason", "manual"}};
    home.dir.write("Recordings/2026-01-01_10-00/.recording.json", waiting.dump());
    home.dir.write("Recordings/2026-01-01_10-00/mic.caf", std::string(4096, 'a'));
    const auto stuck = home.root / "2026-01-02_10-00";
    home.dir.write("Recordings/2026-01-02_10-00/.recording.json",
                   R"({"started": "2026-01-02T10:00:00Z", "title": "Stuck", "files": {"mic": "mic.m4a"}})");
    home.dir.write("Recordings/2026-01-02_10-00/mic.m4a", std::string(4096, 'a'));
    ASSERT_EQ(::mkfifo((stuck / "meta.json").c_str(), 0600), 0);
    for (int n = 1; n <= 999; ++n)
        home.dir.write("Recordings/2026-01-02_10-00/meta.json.unreadable" + (n == 1 ? std::string() : "-" + std::to_string(n)), "");
    home.session("2026-01-03_10-00", R"({"title": "Plan"})");
    home.session("2026-01-04_10-00", R"({"title": "Cut)");
    const auto r = home.root.string();

    auto listed = home.run({"sessions"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "2026-01-01_10-00\n    waiting: its record waits for room on the disk\n    " + r +
                              "/2026-01-01_10-00\n\n"
                              "2026-01-02_10-00\n    waiting for its recovery: cut off before its record was written\n    " + r +
                              "/2026-01-02_10-00\n\n"
                              "2026-01-03 10:00 Plan\n    transcript: pending  names: off  summary: off\n    " + r +
                              "/2026-01-03_10-00\n\n"
                              "2026-01-04_10-00\n    unreadable: its meta.json can't be read (it is no JSON, or cut short)\n    " +
                              r + "/2026-01-04_10-00\n\n"
                              "3 more folder(s) waiting or unreadable.\n1 session(s), 1 with work outstanding.\n");
    EXPECT_NE(listed.err.find("the meta.json in 2026-01-02_10-00 is no record"), std::string::npos) << listed.err;
    // With work outstanding the folders that wait for the program are listed
    // beside it, and the one that can't be read is not: nothing is owed it.
    // With none, that is the answer, and they are only counted. The totals,
    // which scripts read, stay the last line.
    auto pending = home.run({"sessions", "--pending"});
    EXPECT_EQ(pending.out.rfind("2026-01-01_10-00\n    waiting: its record waits for room on the disk\n", 0), 0u) << pending.out;
    EXPECT_EQ(pending.out.find("2026-01-04_10-00"), std::string::npos) << pending.out;
    EXPECT_TRUE(pending.out.ends_with("/2026-01-03_10-00\n\n2 more folder(s) waiting.\n1 session(s), 1 with work outstanding.\n"))
        << pending.out;
    fs::remove_all(home.root / "2026-01-03_10-00");
    pending = home.run({"sessions", "--pending"});
    EXPECT_EQ(pending.out, "Nothing outstanding.\n2 more folder(s) waiting.\n0 session(s), 0 with work outstanding.\n");

    // Folders another user keeps to himself, in a root this one may list.
    fs::permissions(home.dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::permissions(home.root, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    for (const auto& entry : fs::directory_iterator(home.root)) fs::permissions(entry.path(), fs::perms::owner_all);
    if (::geteuid() != 0) GTEST_SKIP() << "needs another user than the one who owns the folders";
    auto other = home.runAsAnotherUser({"sessions", "--out", r});
    EXPECT_EQ(other.status, 0) << other.err;
    std::string expected;
    for (const char* name : {"2026-01-01_10-00", "2026-01-02_10-00", "2026-01-04_10-00"})
        expected += std::string(name) + "\n    unreadable: Permission denied\n    " + r + "/" + name + "\n\n";
    EXPECT_EQ(other.out, expected + "3 more folder(s) waiting or unreadable.\n0 session(s), 0 with work outstanding.\n");
}

// A recording a crash left unfinished is finished before the listing.
TEST(SessionsCommand, aRecordingLeftUnfinishedIsFinishedBeforeItIsListed) {
    Home home;
    home.config(quiet);
    home.session("2026-01-01_10-00", R"({"title": "Done"})");
    home.dir.write("Recordings/2026-01-02_10-00/.recording.json",
                   R"({"started": "2026-01-02T10:00:00Z", "title": "Cut off", "files": {"mic": "mic.m4a"}})");
    home.dir.write("Recordings/2026-01-02_10-00/mic.m4a", std::string(4096, 'a'));

    auto listed = home.run({"sessions"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find(" Cut off\n    transcript: pending"), std::string::npos) << listed.out;
    EXPECT_TRUE(listed.out.ends_with("\n\n2 session(s), 2 with work outstanding.\n")) << listed.out;
    EXPECT_TRUE(fs::exists(home.root / "2026-01-02_10-00" / "meta.json"));
    EXPECT_FALSE(fs::exists(home.root / "2026-01-02_10-00" / ".recording.json"));
}

// The listing and `process` recover only what the program made, known by
// its manifest: folders of the user's own, whatever their files are called,
// in the recordings folder or beside a meeting given to `process`, stay
// exactly as they were; those with a record of their own are listed as
// they stand, with nothing outstanding, the rest not at all. A recording that recovery
// found without audio keeps the user's notes and is settled: the next
// listing says nothing of it and writes nothing.
TEST(SessionsCommand, foldersOfTheUsersOwnStayAsTheyWereAndARecoveredOneIsSettled) {
    Home home;
    home.config(quiet);
    const auto inRoot = foreigntest::makeForeignFolders(home.root);
    const fs::path copies = home.dir / "Copies";
    const auto beside = foreigntest::makeForeignFolders(copies);
    const fs::path copy =
        home.dir.write("Copies/a meeting copy/meta.json", R"({"title": "Copy", "started": "2026-01-02T10:00:00Z", "files": {}})")
            .parent_path();
    home.dir.write("Copies/a meeting copy/transcript.json", transcriptJSON("whisper"));
    const auto rootBefore = foreigntest::contentsOf(home.root, inRoot);
    const auto besideBefore = foreigntest::contentsOf(copies, beside);
    // A recording killed before its first sound, beside the user's notes.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const fs::path killed = home.root / "2026.01.04-0900";
    home.dir.write("Recordings/2026.01.04-0900/.recording.json",
                   nlohmann::json{{"started", "2026-01-04T09:00:00Z"}, {"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}}, {"pid", gone}}
                       .dump());
    home.dir.write("Recordings/2026.01.04-0900/mic.caf", "");
    home.dir.write("Recordings/2026.01.04-0900/system.caf", "");
    home.dir.write("Recordings/2026.01.04-0900/notes.md", "agenda");
    const std::string theirs = "    transcript: off  names: off  summary: off  (not a recording of this app: nothing is done to it)\n    ";
    const std::string none =
        "2026.01.05-0900 Survey\n" + theirs + (home.root / "2026.01.05-0900 Survey").string() + "\n\n" +
        "2026.01.06-0900 Export\n    unreadable: its meta.json can't be read (it is no JSON object)\n    " +
        (home.root / "2026.01.06-0900 Export").string() + "\n\n" + "2026.01.07-0900 Budget 0m Budget\n" + theirs +
        (home.root / "2026.01.07-0900 Budget").string() + "\n\n" +
        "1 more folder(s) waiting or unreadable.\n2 session(s), 0 with work outstanding.\n";
    const std::set<std::string> listedNames = {"2026.01.05-0900 Survey", "2026.01.06-0900 Export", "2026.01.07-0900 Budget"};

    auto first = home.run({"sessions"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, none);
    EXPECT_NE(first.err.find("interrupted session 2026.01.04-0900 has no audio — removing it\n"), std::string::npos) << first.err;
    EXPECT_FALSE(fs::exists(killed / ".recording.json"));
    EXPECT_EQ(testsupport::readText(killed / "notes.md"), "agenda");
    const auto settled = foreigntest::contentsOf(killed);

    auto second = home.run({"sessions"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, none);
    EXPECT_EQ(second.err.find("2026.01.04-0900"), std::string::npos) << second.err;
    EXPECT_EQ(foreigntest::contentsOf(killed), settled);

    auto processed = home.run({"process", copy.string()});
    EXPECT_EQ(processed.status, 0) << processed.err;
    EXPECT_TRUE(processed.out.ends_with("\n\nNothing to do — everything that can be done is done.\n")) << processed.out;
    // Named to `process` itself, a folder of the user's own is refused as
    // no recording, and so is what the link leads to.
    for (const auto& name : inRoot) {
        const auto refused = home.run({"process", (home.root / name).string()});
        EXPECT_NE(refused.status, 0) << name << refused.out;
        EXPECT_NE(refused.err.find("doesn't look like a recording"), std::string::npos) << name << refused.err;
    }

    EXPECT_EQ(foreigntest::contentsOf(home.root, inRoot), rootBefore);
    EXPECT_EQ(foreigntest::contentsOf(copies, beside), besideBefore);
    for (const auto* run : {&first, &second, &processed})
        for (const auto& name : inRoot) {
            if (run != &processed && listedNames.count(name)) continue;
            EXPECT_EQ(run->out.find(name), std::string::npos) << run->out;
            EXPECT_EQ(run->err.find(name), std::string::npos) << run->err;
        }
}

TEST(SessionsCommand, aBadFolderNeverStopsTheListingAndNoTitleSteersTheTerminal) {
    Home home;
    home.config(quiet);
    // A FIFO where "meta.json" or "speakers.json" should be hung the listing;
    // a title from a calendar file could clear the screen or retitle the window.
    fs::create_directories(home.root / "2026-01-01_10-00");
    ASSERT_EQ(::mkfifo((home.root / "2026-01-01_10-00/meta.json").c_str(), 0600), 0);
    home.session("2026-01-02_10-00", R"({"title": "\u001b[2J\u001b]0;owned\u0007Stand\u009b2Jup\r"})");
    home.dir.write("Recordings/2026-01-02_10-00/transcript.json", transcriptJSON("whisper"));
    ASSERT_EQ(::mkfifo((home.root / "2026-01-02_10-00/speakers.json").c_str(), 0600), 0);
    home.session("2026-01-03_10-00", R"({"title": "Retro"})");
    home.dir.write("Recordings/2026-01-03_10-00/transcript.json", std::string(100000, '[') + std::string(100000, ']'));

    auto listed = home.run({"sessions"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // The line break at its end is a space, as in transcript.md.
    EXPECT_NE(listed.out.find("2026-01-02 10:00 Standup \n    transcript: done (whisper)"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("2026-01-03 10:00 Retro\n    transcript: pending"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("2 session(s)"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(listed.out.find('\r'), std::string::npos);
}

// Titles come from calendar files and "meta.json". Each one prints on the
// first line of its meeting: a line break in it is a space, as in
// transcript.md, and a control character is left out.
TEST(SessionsCommand, aTitleHoldingLineBreaksOrControlsStaysOnItsLineHereAndInProcess) {
    const struct {
        const char* name;
        std::string title;
        std::string shown;
    } cases[] = {
        {"line feed", "Stand\nup", "Stand up"},
        {"carriage return", "Stand\rup", "Stand up"},
        {"both", "Stand\r\n\r\nup\n", "Stand  up "},
        {"next line", "Stand\u0085up", "Stand up"},
        {"line separator", "Stand\u2028up", "Stand up"},
        {"paragraph separator", "Stand\u2029up", "Stand up"},
        {"vertical tab, form feed, separators", "Stand\v\f\x1c\x1d\x1eup", "Stand     up"},
        {"tab", "Stand\tup", "Stand up"},
        {"other C0 controls", std::string("Stand\0\x01\a\b\x7fup", 12), "Standup"},
        {"C1 controls", "Stand\u0080\u0099up", "Standup"},
    };
    Home home;
    home.config(quiet);
    std::vector<std::pair<std::string, std::string>> expected;  // folder name, first line
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "2026-01-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + "_10-00";
        const auto dir = home.session(name, nlohmann::json{{"title", cases[i].title}}.dump());
        home.dir.write("Recordings/" + name + "/transcript.json", transcriptJSON("whisper"));
        expected.emplace_back(name, "2026-01-" + name.substr(8, 2) + " 10:00 " + cases[i].shown);

        auto processed = home.run({"process", dir.string()});
        EXPECT_EQ(processed.status, 0) << cases[i].name << processed.err;
        EXPECT_EQ(processed.out.substr(0, processed.out.find('\n')), expected.back().second) << cases[i].name;
        EXPECT_TRUE(processed.out.ends_with("\n    transcript: done (whisper)  names: off 0/2  summary: off\n\n"
                                            "Nothing to do — everything that can be done is done.\n"))
            << cases[i].name << processed.out;
        EXPECT_EQ(std::count(processed.out.begin(), processed.out.end(), '\n'), 4) << cases[i].name << processed.out;
    }

    auto listed = home.run({"sessions"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::string all;
    for (const auto& [name, first] : expected)
        all += first + "\n    transcript: done (whisper)  names: off 0/2  summary: off\n    " + (home.root / name).string() +
               "\n\n";
    EXPECT_EQ(listed.out, all + std::to_string(expected.size()) + " session(s), 0 with work outstanding.\n");
}

// A folder's name is anyone's text (a calendar's title, a synced folder): a
// line break or a tab in it is shown escaped, so each path is one line.
TEST(SessionsCommand, aFolderNameWithLineBreaksOrTabsPrintsOnePathPerLine) {
    Home home;
    home.config(quiet);
    const std::string listedName = "2026-01-01_10-00 Stand\nup\tnow\u202E";
    // A backslash of a name is doubled: this one is told from the one above.
    const std::string backslashName = "2026-01-01_10-00 Stand\\nup\\tnow\\u202E";
    home.session(backslashName, R"({"title": "Standup"})");
    home.session(listedName, R"({"title": "Standup"})");
    // One without a record yet is listed by its name: its record waits for room.
    const std::string waitingName = "2026-01-02_10-00 bad\r\nname\x1b[2J";
    auto waiting = RecordingManifest::thisOwner();
    waiting["phase"] = "waiting";
    waiting["meta"] = {{"title", "Held"}, {"stop_reason", "manual"}};
    home.dir.write("Recordings/" + waitingName + "/.recording.json", waiting.dump());
    home.dir.write("Recordings/" + waitingName + "/mic.caf", std::string(4096, 'a'));

    auto listed = home.run({"sessions"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    const std::string root = home.root.string();
    EXPECT_EQ(listed.out,
              "2026-01-01 10:00 Standup\n    transcript: pending  names: off  summary: off\n    " + root +
                  "/2026-01-01_10-00 Stand\\nup\\tnow\\u202E\n\n"
                  "2026-01-01 10:00 Standup\n    transcript: pending  names: off  summary: off\n    " + root +
                  "/2026-01-01_10-00 Stand\\\\nup\\\\tnow\\\\u202E\n\n"
                  "2026-01-02_10-00 bad\\r\\nname\\x1B[2J\n    waiting: its record waits for room on the disk\n    " +
                  root + "/2026-01-02_10-00 bad\\r\\nname\\x1B[2J\n\n"
                  "1 more folder(s) waiting or unreadable.\n2 session(s), 2 with work outstanding.\n");
}

// An odd entry in a meeting folder is no file: one in place of the record
// makes the meeting one whose record can't be read.
TEST(SessionsCommand, anOddFileIsListedAsNoFile) {
    testsupport::TempDir outside;
    for (const auto& odd : testsupport::oddFiles()) {
        Home home;
        home.config(R"({"summary": {"backend": "auto"}})");
        // One meeting whose record is odd; one whose other files are.
        const auto lost = home.session("2026-01-01_10-00", R"({"title": "Lost"})");
        const auto plain = home.session("2026-01-02_10-00", R"({"title": "Plain"})");
        const std::string listedWithout = home.run({"sessions"}).out;
        home.dir.write("Recordings/2026-01-02_10-00/summary.md", "# Summary");
        testsupport::placeOddFile(odd, lost, "meta.json", outside.path(), 64 << 20, R"({"title": "Found"})");
        for (const char* name : {"transcript.json", "speakers.json", "summary.md", "transcribe.requested"})
            testsupport::placeOddFile(odd, plain, name, outside.path(), 64 << 20,
                                      std::string(name) == "transcript.json" ? transcriptJSON("whisper") : "{}");
        auto listed = home.run({"sessions"});
        EXPECT_EQ(listed.status, 0) << odd.label << listed.err;
        const auto without = [&](std::string text) {
            // The listing without the odd record's meeting.
            const auto at = text.find("2026-01-01 10:00 Lost");
            if (at != std::string::npos) text.erase(at, text.find("\n\n", at) + 2 - at);
            return text;
        }(listedWithout);
        // The odd record's meeting is listed as one that can't be read, with
        // why, and nothing of what the odd entry leads to.
        const std::string unreadable = "2026-01-01_10-00\n    unreadable: its meta.json can't be read (";
        ASSERT_EQ(listed.out.rfind(unreadable, 0), 0u) << odd.label << "\n" << listed.out;
        EXPECT_EQ(listed.out.find("Found"), std::string::npos) << odd.label;
        EXPECT_EQ(listed.out.substr(listed.out.find("\n\n") + 2),
                  std::regex_replace(without, std::regex("2 session\\(s\\), 2"),
                                     "1 more folder(s) waiting or unreadable.\n1 session(s), 1"))
            << odd.label;
    }
}

// Older container runtimes and sandbox profiles answer openat2 with EPERM
// or EACCES: the meetings are still there, found by walking their folders.
TEST(SessionsCommand, aSandboxThatRefusesOpenat2StillSeesTheMeetings) {
    Home home;
    home.config(quiet);
    home.session("2026-01-01_10-00", R"({"duration_seconds": 119, "title": "Standup"})");
    home.dir.write("Recordings/2026-01-01_10-00/transcript.json", transcriptJSON("whisper"));
    const std::string plain = home.run({"sessions"}).out;
    ASSERT_NE(plain.find("2026-01-01 10:00 1m Standup\n    transcript: done (whisper)"), std::string::npos) << plain;
    for (int refusal : {EPERM, EACCES}) {
        auto listed = home.runWithCallRefused(SYS_openat2, refusal, {"sessions"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out, plain) << std::strerror(refusal);
    }
}

// Only meetings of the program's: a folder of the user's own, or one behind a
// link, is never written to, whatever its transcript says.
TEST(FormatTranscripts, rewritesOnlyStaleCloudTranscriptsAndReportsBrokenOnes) {
    Home home;
    for (const char* name : {"a", "b", "c", "d", ".e"}) home.session(name, "{}");
    home.dir.write("Recordings/f/transcript.json", transcriptJSON("assemblyai"));
    home.dir.write("Recordings/g/meta.json", R"({"project": "survey"})");
    home.dir.write("Recordings/g/transcript.json", transcriptJSON("assemblyai"));
    home.dir.write("Elsewhere/h/meta.json", testsupport::meetingRecordText("{}"));
    home.dir.write("Elsewhere/h/transcript.json", transcriptJSON("assemblyai"));
    fs::create_directory_symlink(home.dir / "Elsewhere/h", home.root / "h");
    home.dir.write("Recordings/a/transcript.json", transcriptJSON("assemblyai"));
    home.dir.write("Recordings/b/transcript.json", transcriptJSON("elevenlabs"));
    home.dir.write("Recordings/b/transcript.md", Transcript::decode(transcriptJSON("elevenlabs")).rendered("b", {}));
    home.dir.write("Recordings/c/transcript.json", transcriptJSON("whisper"));
    home.dir.write("Recordings/d/transcript.json", "{ broken");
    home.dir.write("Recordings/.e/transcript.json", transcriptJSON("assemblyai"));
    home.dir.write("Recordings/plain.txt", "x");
    home.config(R"({"recordings_dir": ")" + home.root.string() + R"("})");
    const auto r = home.root.string();

    auto dry = home.run({"format-transcripts", "--dry-run"});
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(dry.out, r + "/a/transcript.md\n1 transcript(s) would be reformatted.\n");
    EXPECT_TRUE(dry.err.starts_with("Vesk: skipped " + r + "/d: ")) << dry.err;
    EXPECT_TRUE(dry.err.ends_with("\nVesk: 1 session(s) could not be reformatted.\n")) << dry.err;
    EXPECT_FALSE(fs::exists(home.root / "a/transcript.md"));

    auto real = home.run({"format-transcripts"});
    EXPECT_EQ(real.out, r + "/a/transcript.md\n1 transcript(s) reformatted.\n");
    EXPECT_EQ(testsupport::readText(home.root / "a/transcript.md"),
              Transcript::decode(transcriptJSON("assemblyai")).rendered("a", {}));
    EXPECT_FALSE(fs::exists(home.root / "c/transcript.md"));
    EXPECT_FALSE(fs::exists(home.root / ".e/transcript.md"));
    for (const char* name : {"f", "g", "h"}) EXPECT_FALSE(fs::exists(home.root / name / "transcript.md")) << name;

    fs::remove_all(home.root / "d");
    auto again = home.run({"format-transcripts"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "0 transcript(s) reformatted.\n");

    auto missing = home.run({"format-transcripts", "--out", (home.dir / "nowhere").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_TRUE(missing.err.starts_with("Error: ")) << missing.err;
}

// The acts that write into a meeting (its conversation saved, a word of its
// transcript corrected, its Markdown rebuilt, its audio archived) write
// through the folder they judged. Should another take the meeting's name
// between the judgement and the write (a link to a folder of the user's, or
// that folder itself, with a record, a transcript and audio of its own),
// every write lands in the folder judged, wherever that went, and the
// user's folder stays as it was.
TEST(MeetingWrites, aFolderSwappedAfterItIsJudgedIsNeverWrittenThrough) {
    const std::string transcript = transcriptJSON("assemblyai");
    const std::vector<MeetingChat::Message> chat = {{MeetingChat::Message::Role::person, "What was decided?"}};
    using Swap = std::function<void()>;
    // What an archive made through the folder judged leaves there.
    const auto archived = [](const fs::path& judged) {
        EXPECT_EQ(testsupport::readText(judged / "audio.m4a"), "the archive");
        EXPECT_FALSE(fs::exists(judged / "mic.caf"));
        EXPECT_FALSE(fs::exists(judged / "audio.tmp.m4a"));
        EXPECT_EQ(nlohmann::json::parse(testsupport::readText(judged / "meta.json"))["files"]["mic"], "audio.m4a");
    };
    struct Act {
        const char* what;
        // Swaps the folder where the act would write next.
        std::function<void(const OurMeeting& judged, const Swap& swap)> run;
        // What the act left in the folder it judged.
        std::function<void(const fs::path& judged)> done;
    } acts[] = {
        {"its conversation saved",
         [&](const OurMeeting& judged, const Swap& swap) {
             swap();
             MeetingChat::save(chat, judged.folder());
         },
         [&](const fs::path& judged) { EXPECT_EQ(MeetingChat::load(judged), chat); }},
        {"a word corrected",
         [](const OurMeeting& judged, const Swap& swap) {
             swap();
             EXPECT_EQ(TranscriptEdits::replace("hello", "Howdy", judged.folder()), 1u);
         },
         [&](const fs::path& judged) {
             EXPECT_EQ(Transcript::read(judged)->segments[0].text, "Howdy there.");
             EXPECT_EQ(testsupport::readText(judged / TranscriptEdits::originalFileName), transcript);
             EXPECT_NE(testsupport::readText(judged / "transcript.md").find("Howdy there."), std::string::npos);
         }},
        {"its Markdown rebuilt",
         [](const OurMeeting& judged, const Swap& swap) {
             swap();
             EXPECT_TRUE(FormatTranscripts::reformatMeeting(judged.folder(), false));
         },
         [&](const fs::path& judged) {
             EXPECT_EQ(testsupport::readText(judged / "transcript.md"),
                       Transcript::decode(transcript).rendered("2026-01-05_09-00", {}));
         }},
        {"its audio archived",
         [](const OurMeeting& judged, const Swap& swap) {
             // The encoder writes the archive beside the tracks; the swap
             // comes before it is put in place and the record amended.
             const auto result = TrackCompressor::compress(
                 judged, [&](const auto&, const auto&, const fs::path& to) {
                     std::ofstream(to) << "the archive";
                     swap();
                     return std::string("1.0 MB → 0.1 MB");
                 });
             EXPECT_EQ(result, TrackCompressor::Result::done);
         },
         archived},
        {"its audio archived, the folder swapped before the encoder writes",
         [](const OurMeeting& judged, const Swap& swap) {
             const auto result = TrackCompressor::compress(
                 judged, [&](const auto&, const auto&, const fs::path& to) {
                     swap();
                     std::ofstream(to) << "the archive";
                     return std::string("1.0 MB → 0.1 MB");
                 });
             EXPECT_EQ(result, TrackCompressor::Result::done);
         },
         archived},
    };
    for (const auto& act : acts) {
        for (const bool link : {true, false}) {
            SCOPED_TRACE(std::string(act.what) + (link ? ", a link to the user's folder" : ", the user's folder itself"));
            testsupport::TempDir top;
            const fs::path dir = top / "2026-01-05_09-00", user = top / "Survey", moved = top / "moved";
            top.write("2026-01-05_09-00/meta.json",
                      R"({"started": "2026-01-05T09:00:00Z", "files": {"mic": "mic.caf"}, "title": "Plan"})");
            top.write("2026-01-05_09-00/transcript.json", transcript);
            top.write("2026-01-05_09-00/mic.caf", "the meeting's microphone");
            top.write("Survey/meta.json", R"({"project": "survey", "files": {"mic": "mic.caf"}})");
            top.write("Survey/transcript.json", transcript);
            top.write("Survey/transcript.md", "the survey's notes\n");
            top.write("Survey/chat.json", "[]");
            top.write("Survey/mic.caf", "the survey's interview");
            top.write("Survey/audio.m4a", "the survey's audio");
            const auto before = foreigntest::contentsOf(user);

            const auto judged = OurMeeting::judge(dir);
            ASSERT_TRUE(judged);
            act.run(*judged, [&] {
                foreigntest::swapIn(dir, user, moved, link);
            });
            act.done(moved);
            EXPECT_EQ(foreigntest::contentsOf(link ? user : dir), before);
        }
    }
}

TEST(ProcessCommand, refusesWhatItCannotDoWithTheRightStatus) {
    Home home;
    home.config(quiet);
    const auto done = home.session("done", "{}");
    home.dir.write("Recordings/done/transcript.json", transcriptJSON("whisper"));
    const auto failed =
        home.session("failed", R"({"transcription_failed": "the engine crashed", "files": {"mic": "mic.caf"}})");
    home.dir.write("Recordings/failed/mic.caf", "audio");
    const auto pending = home.session("pending", R"({"files": {"mic": "mic.caf"}})");
    home.dir.write("Recordings/pending/mic.caf", "audio");
    const auto gone = home.session("gone", R"({"files": {"mic": "mic.caf"}})");
    const auto outside = home.session("outside", R"({"files": {"mic": "mic.caf", "system": "../survey/data.csv"}})");
    home.dir.write("Recordings/outside/mic.caf", "audio");

    auto none = home.run({"process", home.root.string()});
    EXPECT_EQ(none.status, 64);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("Error: " + home.root.string() + " doesn't look like a recording — no meta.json in it."),
              std::string::npos)
        << none.err;

    auto nothing = home.run({"process", (home.root / "x/../done").string()});
    EXPECT_EQ(nothing.status, 0) << nothing.err;
    EXPECT_TRUE(nothing.out.ends_with("\n\nNothing to do — everything that can be done is done.\n")) << nothing.out;

    // Another live process (this test) holds the claim.
    ASSERT_TRUE(SessionClaim::create(SessionClaim::claimFile(done), SessionClaim::Stage::transcribe));
    auto busy = home.run({"process", done.string()});
    EXPECT_EQ(busy.status, 1);
    EXPECT_NE(busy.out.find("\n\nAnother Vesk (pid " + std::to_string(::getpid()) + ") is already transcribing"),
              std::string::npos)
        << busy.out;
    fs::remove(SessionClaim::claimFile(done));

    auto retired = home.run({"process", failed.string()});
    EXPECT_EQ(retired.status, 1);
    EXPECT_NE(retired.out.find("This session was retired without a transcript: the engine crashed\n"
                               "Transcribe it from its audio anyway with `scribwell process --again`."),
              std::string::npos)
        << retired.out;

    // No engine can run here (no model on disk): the failure is reported, never a success.
    auto transcribe = home.run({"process", pending.string()});
    EXPECT_EQ(transcribe.status, 1);
    EXPECT_NE(transcribe.out.find("\nTranscribing from the audio — this takes a while, and prints nothing until it's "
                                  "done.\n\nTranscription failed: "),
              std::string::npos)
        << transcribe.out;
    EXPECT_TRUE(transcribe.out.ends_with("See transcribe.log for detail.\n"));

    auto audioGone = home.run({"process", gone.string()});
    EXPECT_EQ(audioGone.status, 1);
    EXPECT_TRUE(audioGone.out.ends_with("\n\nThis session can't be transcribed: the recording is no longer in the folder.\n"))
        << audioGone.out;
    // A track named outside the folder is named, not taken for a missing recording.
    auto elsewhere = home.run({"process", outside.string()});
    EXPECT_EQ(elsewhere.status, 1);
    EXPECT_TRUE(elsewhere.out.ends_with("\n\nThis session can't be transcribed: its meta.json names a track outside its "
                                        "folder (\"../survey/data.csv\").\n"))
        << elsewhere.out;

    home.config(R"({"transcription": {"enabled": false}})");
    auto off = home.run({"process", pending.string()});
    EXPECT_EQ(off.status, 1);
    EXPECT_NE(off.out.find("Transcription is off in the config"), std::string::npos) << off.out;

    home.config("{ broken");
    auto unreadable = home.run({"process", done.string()});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_NE(unreadable.out.find("config.json can't be read ("), std::string::npos) << unreadable.out;
}

TEST(ProcessCommand, writesTheSummaryOfADoneSessionThroughTheConfiguredBackend) {
    testsupport::LoopbackServer server;
    std::atomic<int> chats = 0;
    server.server().Post("/api/chat", [&](const httplib::Request&, httplib::Response& res) {
        ++chats;
        res.set_content(R"({"message": {"role": "assistant", "content": "## Summary\n\nThey greeted each other."}})",
                        "application/json");
    });
    server.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"models": [{"name": "m"}]})", "application/json");
    });
    server.start();
    Home home;
    home.config(R"({"speaker_names": {"enabled": false}, "summary": {"enabled": true, "backend": "ollama",
                   "ollama_model": "m", "ollama_base_url": "http://127.0.0.1:)" +
                std::to_string(server.port()) + R"("}})");
    const auto dir = home.session("2026-01-01_10-00", R"({"duration_seconds": 60})");
    home.dir.write("Recordings/2026-01-01_10-00/transcript.json", transcriptJSON("whisper"));

    auto outcome = home.run({"process", dir.string()});
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_GE(chats.load(), 1);
    EXPECT_NE(outcome.out.find("summary: pending"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("summary: done"), std::string::npos) << outcome.out;
    EXPECT_TRUE(outcome.out.ends_with("\n\nSee transcribe.log for detail.\n")) << outcome.out;
}

TEST(ProcessCommand, whatThisComputerCouldNotWriteIsReportedAndFails) {
    testsupport::LoopbackServer server;
    std::atomic<int> chats = 0;
    server.server().Post("/api/chat", [&](const httplib::Request&, httplib::Response& res) {
        ++chats;
        res.set_content(R"({"message": {"role": "assistant", "content": "## New summary"}})", "application/json");
    });
    server.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"models": [{"name": "m"}]})", "application/json");
    });
    server.start();
    Home home;
    home.config(R"({"speaker_names": {"enabled": false}, "summary": {"enabled": true, "backend": "ollama",
                   "ollama_model": "m", "ollama_base_url": "http://127.0.0.1:)" +
                std::to_string(server.port()) + R"("}})");
    const auto dir = home.session("s", R"({"summary_stale": true, "files": {"mic": "mic.caf"}})");
    home.dir.write("Recordings/s/transcript.json", transcriptJSON("whisper"));
    home.dir.write("Recordings/s/mic.caf", "audio");
    home.dir.write("Recordings/s/summary.md", "the old summary\n");

    // The claim can't be written: no "nothing to do", no success.
    auto noClaim = home.runOnAFullDisk({"process", dir.string()});
    EXPECT_EQ(noClaim.status, 1) << noClaim.out << noClaim.err;
    EXPECT_NE(noClaim.out.find("\nCouldn't start on the names and summary: can't write " + dir.string() +
                               "/.transcribing.json: File too large\nSee transcribe.log for detail.\n"),
              std::string::npos)
        << noClaim.out;
    EXPECT_EQ(noClaim.out.find("Nothing to do"), std::string::npos);

    // A new transcript can't be asked for: not transcribed as "already transcribed" with success.
    auto again = home.runOnAFullDisk({"process", "--again", dir.string()});
    EXPECT_EQ(again.status, 1) << again.out << again.err;
    EXPECT_NE(again.out.find("\nCouldn't ask for a new transcript: can't write "), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("Transcribing"), std::string::npos) << again.out;
    EXPECT_FALSE(fs::exists(dir / "transcribe.requested"));

    // The earlier summary can't be kept in the history (a file stands where
    // its folder goes): the summary is not replaced, and no back-end is blamed.
    home.dir.write("Recordings/s/summary-history", "not a folder");
    auto unkept = home.run({"process", dir.string()});
    EXPECT_EQ(unkept.status, 1) << unkept.out << unkept.err;
    EXPECT_GE(chats.load(), 1);
    EXPECT_NE(unkept.out.find("\nCouldn't save the summary: couldn't create " + dir.string() + "/summary-history"),
              std::string::npos)
        << unkept.out;
    EXPECT_EQ(testsupport::readText(dir / "summary.md"), "the old summary\n");
    auto meta = nlohmann::json::parse(testsupport::readText(dir / "meta.json"));
    EXPECT_EQ(meta["summary_status"], "deferred");
    EXPECT_FALSE(meta.contains("summary_failed_for"));
    EXPECT_FALSE(meta.contains("summary_deferrals"));
}

// whisper.cpp writes dozens of lines of its own while a model loads: they
// belong to the meeting's log, and never fill the terminal of `process`.
TEST(ProcessCommand, theSpeechLibrarysOwnLinesGoToTheMeetingsLogNotTheTerminal) {
    Home home;
    // English: a random model finds no language, and would decode every language it tried.
    home.config(R"({"transcription": {"engine": "whisper", "language": "en", "split_voices": false},
                   "offline_echo_cancellation": false,
                   "speaker_names": {"enabled": false}, "summary": {"enabled": false}})");
    const fs::path model = home.dir / ".local/share/Vesk ScribWell/models/whisper/ggml-large-v3-turbo-q5_0.bin";
    fs::create_directories(model.parent_path());
    testsupport::writeTinyWhisperModel(model);
    const auto dir = home.session("2026-01-01_10-00", R"({"files": {"mic": "mic.wav"}, "duration_seconds": 2})");
    pipelinetest::writeTone(dir / "mic.wav", 2, {0.4f});

    auto environment = apptest::environmentFor(home.dir.path());
    // Decoding threads that spin while they wait take many times longer on a busy machine.
    environment.insert("OMP_WAIT_POLICY", "PASSIVE");
    QStringList arguments{"process", QString::fromStdString(dir.string())};
    auto outcome = apptest::run(arguments, environment, apptest::executable(), 90000);
    // The random model may recognise nothing; either way the model was loaded and run.
    EXPECT_NE(outcome.out.find("\nTranscribing from the audio"), std::string::npos) << outcome.out << outcome.err;
    for (const std::string* printed : {&outcome.out, &outcome.err}) {
        EXPECT_EQ(printed->find("whisper_"), std::string::npos) << *printed;
        EXPECT_EQ(printed->find("ggml_"), std::string::npos) << *printed;
    }
    const std::string log = testsupport::readText(dir / "transcribe.log");
    EXPECT_NE(log.find(" whisper_init_from_file_with_params_no_state: loading model from"), std::string::npos) << log;
    EXPECT_NE(log.find(" whisper_model_load: n_vocab       = 51864\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" transcribing mic.wav (whisper)"), std::string::npos) << log;
}

TEST(DoctorCommand, printsEveryCheckAndFailsOnlyOnAFailure) {
    testsupport::LoopbackServer server;
    server.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"models": [{"name": "m"}]})", "application/json");
    });
    server.start();
    Home home;
    const std::string summary = R"("summary": {"backend": "ollama", "ollama_model": "m", "ollama_base_url": "http://127.0.0.1:)" +
                                std::to_string(server.port()) +
                                R"("}, "speaker_names": {"backend": "summary"}, "auto_record": {"enabled": false})";
    home.config("{" + summary + R"(, "transcription": {"enabled": false}})");
    auto noSound = home.run({"doctor"});
    // Without a sound server the microphone check fails; everything else passes or warns.
    EXPECT_EQ(noSound.status, 1);
    EXPECT_NE(noSound.out.find("✓ recording: ok\n✓ config: ok\n✗ microphone: no sound server answers\n    → "),
              std::string::npos)
        << noSound.out;
    // The report ends by naming where the program keeps its log.
    EXPECT_TRUE(noSound.out.ends_with("\nlog: " + (home.dir / ".local/share/Vesk ScribWell/scribwell.log").string() + "\n"))
        << noSound.out;

    if (testsupport::PulseServer::available()) {
        testsupport::PulseServer sound;
        home.pulseServer = sound.address();
        auto passing = home.run({"doctor"});
        EXPECT_EQ(passing.status, 0) << passing.out;
        EXPECT_NE(passing.out.find("✓ recording: ok\n✓ config: ok\n✓ microphone: ok\n    → default input: "),
                  std::string::npos)
            << passing.out;
        EXPECT_NE(passing.out.find(" (mic)\n! system audio: not tested yet\n"
                                   "    → run `scribwell setup` to play a test tone\n"),
                  std::string::npos)
            << passing.out;
        EXPECT_NE(passing.out.find("✓ recordings folder: ok\n! transcription: disabled in config\n✓ auto-record: ok\n"
                                   "✓ summary: ok\n"),
                  std::string::npos)
            << passing.out;
        EXPECT_EQ(passing.out.find("speaker names"), std::string::npos);

        home.pulseServer.reset();
    }

    home.dir.write("blocker", "a file");
    home.config("{" + summary + R"(, "recordings_dir": ")" + (home.dir / "blocker/Recordings").string() + R"("})");
    auto failing = home.run({"doctor"});
    EXPECT_EQ(failing.status, 1);
    EXPECT_NE(failing.out.find("✗ recordings folder: can't create " + (home.dir / "blocker/Recordings").string() +
                               "\n    → check permissions on the parent directory\n"),
              std::string::npos)
        << failing.out;
}

}  // namespace
