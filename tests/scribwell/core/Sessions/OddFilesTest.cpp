// A meeting folder's files are plain files that anyone can replace: a named
// pipe, a link to a device or out of the folder, a folder or a huge file in
// a file's place counts as no file for every reader here, and none of them
// holds a reader up.
#include <gtest/gtest.h>

#include <fstream>

#include "SessionTestSupport.h"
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
