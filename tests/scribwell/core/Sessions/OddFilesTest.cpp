// A meeting folder's files are plain files that anyone can replace: a named
// pipe, a link to a device or out of the folder, a folder or a huge file in
// a file's place counts as no file for every reader here, and none of them
// holds a reader or a writer up.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "SessionTestSupport.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/SessionInventory.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Sessions/SpeakerNameRecord.h"
#include "scribwell/core/Sessions/Transcript.h"
#include "scribwell/core/Sessions/TranscriptionTrouble.h"
#include "tests/support/OddFiles.h"

using namespace scribwell;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(OddFiles, TheTroubleReaderTakesAnOddLogAsNoLog) {
    sessiontest::TestHome home;
    testsupport::TempDir outside;
    const fs::path dir = home.root() / "2025.03.04-1000";
    fs::create_directories(dir);
    std::ofstream(dir / "meta.json") << "{}";
    const std::string failure = "2025-03-04T10:00:00Z transcription failed: the request to https://h/x timed out\n";
    for (const auto& odd : testsupport::oddFiles()) {
        testsupport::placeOddFile(odd, dir, "transcribe.log", outside.path(), uintmax_t(2) << 30, failure);
        std::optional<TranscriptionTrouble> trouble;
        testsupport::finishesWithin(5s, [&] { trouble = TranscriptionTrouble::read(dir); }, {dir, outside.path()});
        EXPECT_EQ(trouble, std::nullopt) << odd.label;
    }
}

TEST(OddFiles, TheInventoryTakesAnOddFileAsNoFile) {
    sessiontest::TestHome home;
    testsupport::TempDir outside;
    const fs::path dir = home.root() / "2025.03.04-1000";
    const std::string transcript =
        R"({"created_at": "x", "engine": "whisper", "model": "m", "segments": [)"
        R"({"speaker": "me", "start_ms": 0, "end_ms": 1, "text": "Hi."}, {"speaker": "them", "start_ms": 1, "end_ms": 2, "text": "Yo."}]})";
    auto write = [&](const std::set<std::string>& leaveOut) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::pair<const char*, std::string> files[] = {
            {"meta.json", R"({"title": "Plan", "transcription_failed": "boom"})"},
            {"transcript.json", transcript},
            {"speakers.json", R"({"created_at": "x", "speakers": {"me": {"name": "Ann", "source": "manual"}}})"},
            {"summary.md", "# Summary"},
            {"transcribe.requested", "whisper"},
            {"mic.m4a", "audio"},
        };
        for (const auto& [name, text] : files)
            if (!leaveOut.count(name)) std::ofstream(dir / name) << text;
    };
    // `meta.json` names the audio it has.
    for (const char* name : {"meta.json", "transcript.json", "speakers.json", "summary.md", "transcribe.requested"})
        for (const auto& odd : testsupport::oddFiles()) {
            write({name});
            const auto without = SessionInventory::item(dir, {});
            // The odd file's stand-in outside the folder holds what the real one would.
            std::string real;
            write({});
            real = testsupport::readText(dir / name);
            testsupport::placeOddFile(odd, dir, name, outside.path(), 64 << 20, real);
            std::optional<SessionInventory::Item> item;
            testsupport::finishesWithin(5s, [&] { item = SessionInventory::item(dir, {}); }, {dir, outside.path()});
            const std::string where = std::string(name) + ", " + odd.label;
            ASSERT_EQ(item.has_value(), without.has_value()) << where;
            if (!item) continue;
            EXPECT_EQ(item->summaryLine(), without->summaryLine()) << where;
            EXPECT_EQ(item->transcript, without->transcript) << where;
        }
}

// The same odd things under the names the program writes: each write is
// refused or goes around them, nothing waits, nothing lands where a link
// leads, and what stands there stays as it was.
TEST(OddFiles, NoWriterWaitsOnOrWritesThroughAnOddFile) {
    sessiontest::TestHome home;
    testsupport::TempDir outside;
    const fs::path dir = home.root() / "2025.03.04-1000";
    Transcript transcript;
    transcript.created_at = "2025-03-04T10:00:00Z";
    transcript.engine = "whisper";
    transcript.model = "m";
    transcript.segments = {{"me", 0, 1000, "Hi."}};
    SpeakerNameRecord names;
    names.created_at = "2025-03-04T10:00:00Z";
    const std::pair<const char*, std::function<void()>> writers[] = {
        {"transcribe.log", [&] { appendSessionLog("transcribing", platform::OpenFolder(dir)); }},
        {"meta.json", [&] { SessionState::amend(platform::OpenFolder(dir), {{"title", "Plan"}}); }},
        {"transcript.json", [&] { transcript.write(dir); }},
        {"transcript.md", [&] { transcript.writeMarkdown(dir, std::nullopt); }},
        {"speakers.json", [&] { names.write(dir); }},
        {".transcribing.json", [&] { SessionClaim::acquire(dir, SessionClaim::Stage::transcribe); }},
    };
    for (const auto& [name, write] : writers)
        for (const auto& odd : testsupport::oddFiles()) {
            if (odd.kind == testsupport::OddFile::Kind::oversized) continue;  // a plain file, if a big one
            fs::remove_all(dir);
            fs::create_directories(dir);
            testsupport::placeOddFile(odd, dir, name, outside.path());
            const auto before = fs::symlink_status(dir / name).type();
            ::testing::internal::CaptureStderr();
            testsupport::finishesWithin(
                5s,
                [&] {
                    try {
                        write();
                    } catch (const std::exception&) {
                        // Refusing is one right answer; what matters is below.
                    }
                },
                {dir, outside.path()});
            ::testing::internal::GetCapturedStderr();
            const std::string where = std::string(name) + ", " + odd.label;
            EXPECT_EQ(fs::symlink_status(dir / name).type(), before) << where;
            if (odd.kind == testsupport::OddFile::Kind::linkOut) {
                EXPECT_EQ(testsupport::readText(outside.path() / ("outside-" + std::string(name))),
                          "text from outside the folder")
                    << where;
            }
        }
}
