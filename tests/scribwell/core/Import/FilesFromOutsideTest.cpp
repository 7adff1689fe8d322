// Files from outside as real users have them: joined from pieces of other
// channels, ending the process that reads them, or still being filled.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "ImportFixtures.h"
#include "platform/fs/JsonText.h"
#include "platform/media/AudioFile.h"
#include "scribwell/core/Import/FilesBeingRead.h"
#include "scribwell/core/Import/LivePhoneInboxFiles.h"
#include "scribwell/core/Import/MediaImportCoordinator.h"
#include "scribwell/core/Import/MediaNormalizer.h"
#include "scribwell/core/Import/PhoneInbox.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/support/JoinedAudio.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scribwell::ImportRequest;
using scribwell::LivePhoneInboxFiles;
using scribwell::MediaImportCoordinator;
using scribwell::PhoneInbox;
using scribwell::RecordingTime;
using Time = PhoneInbox::Time;

namespace {

const Time firstLook = scribwell::parseIsoDate("2026-03-14T09:00:00Z").value();
const RecordingTime::Found foundStart{scribwell::parseIsoDate("2026-03-14T08:00:00Z").value(), RecordingTime::Source::fileName};

std::set<std::string> namesIn(const fs::path& folder, std::string_view prefix = {}) {
    std::set<std::string> result;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(prefix)) result.insert(it->path().filename().string());
    return result;
}

// The real converter, counting the files it is asked to look into.
struct CountingConverter final : scribwell::MediaNormalizing {
    scribwell::MediaNormalizer real;
    std::atomic<int> probes{0};
    Probe probe(const fs::path& file) override {
        ++probes;
        return real.probe(file);
    }
    Normalized normalize(const fs::path& source, const fs::path& output, const Progress& progress,
                         std::stop_token stop) override {
        return real.normalize(source, output, progress, stop);
    }
};

// A phone inbox over the folder the sync app fills in a home of its own,
// with a hand-moved clock, and the import it hands its files to.
struct InboxAndImport {
    testsupport::TempHome home;
    scribwell::interface_language::Scope english{scribwell::InterfaceLanguage::english};
    fs::path folder = home / "Sync" / "Vesk";
    fs::path marks = home / "marks";
    Time now = firstLook;
    std::shared_ptr<CountingConverter> converter = std::make_shared<CountingConverter>();
    std::atomic<int> timeLookups{0};
    PhoneInbox inbox{std::make_shared<LivePhoneInboxFiles>(), "phone", [this] { return now; },
                     [this](const fs::path&, Time) {
                         ++timeLookups;
                         return foundStart;
                     },
                     marks};
    std::optional<MediaImportCoordinator> coordinator;
    InboxAndImport() { fs::create_directories(folder); }

    // The program starting: its import is made.
    void startImport() { coordinator.emplace(home / "Recordings", converter, [this] { return now; }, marks); }
    // One look at the inbox, whose files go to the import and are settled.
    MediaImportCoordinator::Result pass() {
        auto report = inbox.pass(folder, true);
        return inbox.settle(coordinator->importFiles(report.requests, {}));
    }
};

// What a meeting's audio holds: its samples (one channel) and rate.
struct Heard {
    std::vector<float> samples;
    double rate = 0;
    double seconds() const { return double(samples.size()) / rate; }
};
Heard heard(const fs::path& file) {
    auto audio = platform::AudioFile::open(file);
    EXPECT_EQ(audio->channels(), 1);
    Heard result{{}, audio->sampleRate()};
    std::vector<float> block(4096);
    while (int64_t got = audio->read(block.data(), 4096)) result.samples.insert(result.samples.end(), block.begin(), block.begin() + got);
    return result;
}

}  // namespace

// A stereo recording followed, byte for byte, by a mono one (joined files,
// a broadcast), in MP3 and in ADTS AAC, dropped into the phone inbox: each
// becomes a meeting holding the whole file, the mono part at its length.
TEST(FilesFromOutside, FilesThatChangeTheirChannelsPartWayAreImportedWhole) {
    using testsupport::JoinedAudio;
    InboxAndImport t;
    t.startImport();
    const std::vector<JoinedAudio> files{{JoinedAudio::Format::mp3}, {JoinedAudio::Format::adts, 1.5, 1.0, 48000, 22050}};
    std::set<std::string> dropped;
    std::map<fs::path, const JoinedAudio*> made;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = "2026-03-14 11.0" + std::to_string(i) + (i == 0 ? " joined.mp3" : " joined.aac");
        made[files[i].make(t.folder, name)] = &files[i];
        dropped.insert(name);
    }
    t.pass();
    t.now += 31s;
    const auto result = t.pass();
    for (const auto& failure : result.failures) ADD_FAILURE() << failure.message;
    ASSERT_EQ(result.imported.size(), files.size());
    EXPECT_EQ(namesIn(t.folder / PhoneInbox::doneFolder), dropped);
    for (const auto& imported : result.imported) {
        const JoinedAudio& joined = *made.at(imported.source);
        SCOPED_TRACE(joined.label());
        const auto& session = imported.session;
        const Heard audio = heard(session / "source.m4a");
        const double whole = joined.stereoSeconds + joined.monoSeconds;
        EXPECT_NEAR(audio.seconds(), whole, 0.15);
        EXPECT_EQ(platform::readJsonFile(session / "meta.json").value()["duration_seconds"], 3);
        // The stereo part, then the mono part's 1 kHz tone to the end.
        const auto first = testsupport::stretchOf(audio.samples, 1, 0, audio.rate, 0.2, joined.stereoSeconds - 0.2);
        const auto second = testsupport::stretchOf(audio.samples, 1, 0, audio.rate, joined.stereoSeconds + 0.2, whole - 0.1);
        EXPECT_NEAR(first.crossingsPerSecond, 880, 30);
        EXPECT_NEAR(second.crossingsPerSecond, 2000, 60);
        EXPECT_GT(second.level, 0.05);
    }
}

// A file whose reading ended the process (here a converter's own fault,
// in a process of its own) is never read again: at the next start the
// inbox sets it aside, saying why, and a later import refuses it unread.
TEST(FilesFromOutside, AFileThatEndedItsReaderIsSetAsideAtTheNextStartAndNotReadAgain) {
    InboxAndImport t;
    const std::string name = "2026-03-14 11.00 memo.wav";
    const fs::path file = importtest::tone(t.folder / name, 1);

    // The first start: the import ends the process while it reads the file.
    const std::string program = END_WHILE_READING, root = (t.home / "Recordings").string(), marks = t.marks.string(),
                      source = file.string();
    std::vector<char*> arguments{const_cast<char*>(program.c_str()), const_cast<char*>(root.c_str()),
                                 const_cast<char*>(marks.c_str()), const_cast<char*>(source.c_str()), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << "status " << status;
    // What it was reading is known from its mark.
    EXPECT_EQ(namesIn(t.marks, "reading-").size(), 1u);

    // The next start: the mark becomes the file's record; the inbox hands
    // the file on, the import refuses it without reading it, and the inbox
    // sets it aside at once, saying why and where it is.
    t.startImport();
    EXPECT_EQ(namesIn(t.marks, "reading-").size(), 0u);
    EXPECT_EQ(namesIn(t.marks, "ended-").size(), 1u);
    t.pass();
    t.now += 31s;
    const auto result = t.pass();
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(t.converter->probes, 0);
    EXPECT_EQ(t.timeLookups, 0);
    const std::string& message = result.failures[0].message;
    EXPECT_NE(message.find(name + " was being read when Vesk last ended unexpectedly, so it is not read again"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("The file is in ~/Sync/Vesk/" + std::string(PhoneInbox::failedFolder)), std::string::npos)
        << message;
    EXPECT_EQ(namesIn(t.folder / PhoneInbox::failedFolder), std::set<std::string>{name});
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(namesIn(t.home / "Recordings").empty());

    // Picked by hand where it was set aside: still refused, still unread.
    const auto again =
        t.coordinator->importFiles({ImportRequest::manual(t.folder / PhoneInbox::failedFolder / name)}, {});
    ASSERT_EQ(again.failures.size(), 1u);
    EXPECT_FALSE(again.failures[0].worthRetrying);
    EXPECT_EQ(t.converter->probes, 0);
    // Another file reads as ever, and leaves no mark behind.
    const auto other = t.coordinator->importFiles({ImportRequest::manual(importtest::tone(t.home / "other.wav", 1))}, {});
    EXPECT_EQ(other.imported.size(), 1u);
    EXPECT_EQ(namesIn(t.marks, "reading-").size(), 0u);
}

// The mark of a process that still runs is no record: another start made
// meanwhile (a second copy of the program) leaves it, and it goes with the
// reading.
TEST(FilesFromOutside, AMarkOfAProcessThatRunsIsLeftToIt) {
    testsupport::TempDir dir;
    const fs::path file = dir.write("memo.wav", "audio");
    scribwell::FilesBeingRead reading(dir / "marks");
    {
        const auto mark = reading.mark(file);
        EXPECT_EQ(namesIn(dir / "marks", "reading-").size(), 1u);
        scribwell::FilesBeingRead another(dir / "marks");
        EXPECT_EQ(namesIn(dir / "marks", "reading-").size(), 1u);
        EXPECT_FALSE(another.endedAReader(file));
    }
    EXPECT_TRUE(namesIn(dir / "marks").empty());
}

// A file made at its full size and filled in afterwards (a copy, a sync
// app) keeps its size from the start: it is taken up only once no program
// holds it open for writing and its modification time has stood still for
// the inbox's 30 seconds, and then it is imported whole.
TEST(FilesFromOutside, AFileStillBeingFilledIsNotImportedUntilItIsWhole) {
    InboxAndImport t;
    t.startImport();
    testsupport::TempDir scratch;
    std::ifstream in(importtest::tone(scratch / "memo.wav", 4), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = "2026-03-14 11.00 memo.wav";
    const fs::path file = t.folder / name;
    const int writer = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::ftruncate(writer, static_cast<off_t>(bytes.size())), 0);
    const size_t part = bytes.size() * 3 / 10;
    ASSERT_EQ(::pwrite(writer, bytes.data(), part, 0), static_cast<ssize_t>(part));

    // Held open by its writer: never handed to the import, however long it stands.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(t.inbox.pass(t.folder, true).requests.empty());
        t.now += 31s;
    }
    // Nor imported when picked by hand meanwhile.
    const auto picked = t.coordinator->importFiles({ImportRequest::manual(file)}, {});
    ASSERT_EQ(picked.failures.size(), 1u);
    EXPECT_NE(picked.failures[0].message.find(name + " is still being written by another program"), std::string::npos)
        << picked.failures[0].message;

    // Filled and closed; a sync app then gives it the original's time.
    ASSERT_EQ(::pwrite(writer, bytes.data() + part, bytes.size() - part, static_cast<off_t>(part)),
              static_cast<ssize_t>(bytes.size() - part));
    const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    ASSERT_EQ(::futimens(writer, times), 0);
    ::close(writer);
    // Its size never changed, but its time did: the 30 seconds start again.
    EXPECT_TRUE(t.inbox.pass(t.folder, true).requests.empty());
    t.now += 31s;
    const auto result = t.pass();
    for (const auto& failure : result.failures) ADD_FAILURE() << failure.message;
    ASSERT_EQ(result.imported.size(), 1u);
    EXPECT_NEAR(heard(result.imported[0].session / "source.m4a").seconds(), 4, 0.05);
    EXPECT_EQ(namesIn(t.folder / PhoneInbox::doneFolder), std::set<std::string>{name});
}
