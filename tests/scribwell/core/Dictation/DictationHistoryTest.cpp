/*
 * Exercises a dictation log kept as one JSON object per line, and the folder of recordings that
 * goes with it. Each test starts from a fresh temporary directory, writes through the history
 * object, then checks both what it reads back and what lies on disk: bytes, modes, file counts.
 * Some tests plant damaged lines, odd files or stray names themselves, since the reader must cope
 * with content it did not write. The last one forks, so two processes share one log by path alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "scribwell/core/Dictation/DictationHistory.h"
#include "tests/support/OddFiles.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A path that can't be read gives 0, which matches none of the modes expected below, so a missing
// file fails the check.
mode_t modeOf(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// i moves the date on by that many seconds; app, raw and audio stay unset.
DictationRecord record(const std::string& text, int i = 0) {
    DictationRecord r;
    r.date = std::chrono::sys_seconds(std::chrono::seconds(1741944413 + i));  // 2025-03-14T09:26:53Z
    r.text = text;
    r.seconds = 2.5;
    r.latencyMS = 320;
    r.engine = "parakeet-tdt-0.6b-v3-coreml";
    r.pasted = true;
    return r;
}

struct HistoryFixture : ::testing::Test {
    testsupport::TempDir dir;
    DictationHistory history{dir / "dictation" / "history.jsonl"};
};

TEST_F(HistoryFixture, AppendsPrivateCompactLinesAndReadsThemNewestFirst) {
    auto first = record("first");
    history.append(first);
    EXPECT_EQ(modeOf(history.file), 0600u);
    EXPECT_EQ(modeOf(history.file.parent_path()), 0700u);
    // Comparing the whole text fixes the stored format: keys in alphabetical order, no spaces,
    // unset optional fields left out, one line feed at the end.
    EXPECT_EQ(testsupport::readText(history.file),
              "{\"date\":\"2025-03-14T09:26:53Z\",\"engine\":\"parakeet-tdt-0.6b-v3-coreml\",\"latencyMS\":320,"
              "\"pasted\":true,\"seconds\":2.5,\"text\":\"first\"}\n");
    auto second = record("second", 1);
    second.app = "Editor";
    second.raw = "second raw";
    history.append(second);
    // Undecodable lines (not JSON, fractional seconds, a wrong type) are skipped; a last line without a line feed counts.
    std::ofstream(history.file, std::ios::app)
        << "not json\n\n"
        << "{\"date\":\"2025-03-14T09:26:53.5Z\",\"engine\":\"e\",\"latencyMS\":1,\"pasted\":true,\"seconds\":1,\"text\":\"x\"}\n"
        << "{\"date\":\"2025-03-14T09:26:53Z\",\"engine\":\"e\",\"latencyMS\":1,\"pasted\":true,\"seconds\":1,\"text\":\"x\",\"app\":5}\n"
        << "{\"date\":\"2025-03-14T09:27:00Z\",\"engine\":\"e\",\"latencyMS\":1,\"pasted\":false,\"seconds\":1,\"text\":\"last\","
           "\"extra\":[1]}";
    auto all = history.all();
    // Two appended records and the final line make three; the unknown key "extra" does not
    // disqualify that line. ASSERT stops on a wrong count before the indexing below.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].text, "last");
    EXPECT_EQ(all[1], second);
    EXPECT_EQ(all[2], first);
    EXPECT_FALSE(all[2].app || all[2].audio || all[2].raw);
    EXPECT_TRUE(DictationHistory{dir / "missing.jsonl"}.all().empty());
}

TEST_F(HistoryFixture, TrimsOnlyPastAQuarterMoreThanTheLimit) {
    DictationHistory small{history.file, 8, 10};  // trims above 10 lines once the file exceeds 512 bytes
    for (int i = 0; i < 10; ++i) small.append(record("entry " + std::to_string(i), i));
    EXPECT_EQ(small.all().size(), 10u);
    // The eleventh line passes 8 plus a quarter, so the file is cut to 8 lines: entries 3 to 10
    // remain. At about 130 bytes a line, the size condition was met long before.
    small.append(record("entry 10", 10));
    auto all = small.all();
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all.front().text, "entry 10");
    EXPECT_EQ(all.back().text, "entry 3");
    EXPECT_EQ(modeOf(small.file), 0600u);

    // Many short lines in a small file are left alone.
    fs::remove(small.file);
    // 20 empty lines and 11 short ones give 31 line feeds in 42 bytes. The appended record makes
    // 32, well past 10 lines, but the file stays under 512 bytes, so no trim happens.
    std::ofstream(small.file) << std::string(20, '\n') + "x\nx\nx\nx\nx\nx\nx\nx\nx\nx\nx\n";
    small.append(record("t"));
    const auto text = testsupport::readText(small.file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 32);
}

TEST_F(HistoryFixture, KeepsRecordingsAndRewritesTheRecognisedEntry) {
    std::vector<float> samples(40000, 0.25f);  // 2.5 s
    const auto name = history.keepAudio(samples);
    const auto file = history.audioFolder() / name;
    // 40000 samples of 4 bytes each, with no header.
    EXPECT_EQ(fs::file_size(file), 160000u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(history.audioFolder()), 0700u);
    EXPECT_EQ(name.size(), 36u + 4u);

    // Shares its date with "before", so the date alone can't identify the entry to rewrite.
    auto waiting = record("");
    waiting.latencyMS = 0;
    waiting.pasted = false;
    waiting.audio = name;
    waiting.app = "Mail";
    history.append(record("before"));
    history.append(waiting);
    history.append(record("after", 2));
    EXPECT_TRUE(history.hasAudio(waiting));
    EXPECT_EQ(history.audioSamples(waiting), samples);

    // The entry keeps its place, date, app and pasted flag while text, raw and engine are
    // replaced; its recording is deleted and the audio name cleared.
    history.recognised(waiting, "recognised", "raw text", "gigaam-v3-e2e-ctc-q8_0");
    auto all = history.all();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].text, "recognised");
    EXPECT_EQ(all[1].raw, "raw text");
    EXPECT_EQ(all[1].engine, "gigaam-v3-e2e-ctc-q8_0");
    EXPECT_EQ(all[1].app, "Mail");
    EXPECT_EQ(all[1].date, waiting.date);
    EXPECT_FALSE(all[1].pasted);
    EXPECT_FALSE(all[1].audio);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(modeOf(history.file), 0600u);
}

TEST_F(HistoryFixture, NamesFromTheFileNeverLeaveTheRecordingsFolder) {
    dir.write("dictation/secret.pcm", "outside");
    dir.write("elsewhere.pcm", "outside");
    history.append(record("x"));
    for (const char* name : {"../secret.pcm", "../../elsewhere.pcm", "..", ".", "", "/etc/passwd"}) {
        auto r = record("");
        r.audio = name;
        EXPECT_FALSE(history.hasAudio(r)) << name;
        EXPECT_FALSE(history.audioSamples(r)) << name;
        // recognised deletes the recording a record names, so each bad name is tried here too; the
        // two files planted above must survive.
        history.recognised(r, "t", std::nullopt, "e");
    }
    EXPECT_TRUE(fs::exists(dir / "dictation/secret.pcm"));
    EXPECT_TRUE(fs::exists(dir / "elsewhere.pcm"));
}

TEST_F(HistoryFixture, AnOddFileInPlaceOfARecordingIsNoRecording) {
    testsupport::TempDir outside;
    auto r = record("");
    r.audio = history.keepAudio(std::vector<float>(16, 0.5f));
    for (const auto& odd : testsupport::oddFiles()) {
        testsupport::placeOddFile(odd, history.audioFolder(), *r.audio, outside.path(), (size_t(1) << 30) + 1);
        // Starts true so that a callback that did not run can't pass for a refusal. The time limit
        // matters because opening some special files, such as a pipe with no writer, can block.
        bool has = true;
        std::optional<std::vector<float>> samples;
        testsupport::finishesWithin(
            5s,
            [&] {
                has = history.hasAudio(r);
                samples = history.audioSamples(r);
            },
            {history.audioFolder(), outside.path()});
        EXPECT_FALSE(has) << odd.label;
        EXPECT_FALSE(samples) << odd.label;
    }
}

TEST_F(HistoryFixture, PrunesTheOldestRecordingAndClears) {
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) {
        names.push_back(history.keepAudio({float(i)}));
        // Ages run from 20 hours down to 11, a clear order that files written moments apart might
        // lack.
        fs::last_write_time(history.audioFolder() / names.back(),
                            fs::file_time_type::clock::now() - std::chrono::hours(20 - i));
    }
    auto oldest = record("");
    oldest.audio = names.front();
    // The eleventh recording pushes out the one with the oldest modification time, leaving 10.
    history.keepAudio({1.0f});
    EXPECT_FALSE(history.hasAudio(oldest));
    EXPECT_EQ(std::distance(fs::directory_iterator(history.audioFolder()), fs::directory_iterator()), 10);

    history.append(record("x"));
    history.clear();
    EXPECT_FALSE(fs::exists(history.file));
    EXPECT_FALSE(fs::exists(history.audioFolder()));
    EXPECT_NO_THROW(history.clear());
    EXPECT_NO_THROW(DictationHistory{dir / "nothing" / "history.jsonl"}.clear());
}

TEST_F(HistoryFixture, TwoProcessesAppendingAtOnceLoseNoLine) {
    DictationHistory small{history.file, 40, 10};
    constexpr int perProcess = 150;
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
        const pid_t pid = ::fork();
        // The child leaves through _exit, which skips destructors and exit handlers, so the
        // fixture is torn down by the parent alone.
        if (pid == 0) {
            for (int i = 0; i < perProcess; ++i) small.append(record("child " + std::to_string(c), i));
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Every trim left exactly the newest 40 whole lines, and nothing appended after the last trim was lost.
    auto all = small.all();
    // A torn or merged line would not decode, and the entry count would fall below the number of
    // line feeds.
    const auto text = testsupport::readText(small.file);
    const auto lines = std::count(text.begin(), text.end(), '\n');
    EXPECT_EQ(size_t(lines), all.size());
    // The children write 300 lines together; a trim leaves 40 and the next one comes above 50, a
    // quarter more.
    EXPECT_GE(all.size(), 40u);
    EXPECT_LE(all.size(), 50u);
}

}  // namespace
