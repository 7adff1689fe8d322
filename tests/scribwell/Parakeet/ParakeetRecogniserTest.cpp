// The engine over the speech package's real recogniser, on a tiny bundle in
// the model cache that replays "Hello world".
#include <gtest/gtest.h>

#include "platform/env/Environment.h"
#include "platform/media/AudioFileWriter.h"
#include "scribwell/Config/Home.h"
#include "scribwell/Parakeet/ParakeetEngine.h"
#include "tests/Brookvoice/ASR/TinyAsrBundle.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
namespace fs = std::filesystem;

// Walks the engine through its order of calls: transcribe throws before prepare and again after
// release, and works only in between.
TEST(ParakeetRecogniser, PreparesFromTheCacheAndTranscribesAFile) {
    testsupport::TempDir dir;
    const fs::path data = dir / "data";
    // The environment and Home name the same data folder, the one the bundle is written to below,
    // so the cache is looked for inside the temporary folder.
    platform::Environment::Scope environment({{"XDG_DATA_HOME", data.string()}, {"HOME", dir.path().string()}});
    Home::Scope home(Home{dir.path(), Home::Environment{{"XDG_DATA_HOME", data.string()}}, false, nullptr});

    asrtest::BundleSpec spec;
    spec.script = {{10, 5, 1}, {11, 6, 1}, {20, 7, 2}};
    // The ids 5, 6 and 7 are the middle numbers of the script. U+2581 marks the start of a word,
    // so "Hel", "lo" and "world." join to "Hello world." with one blank and none in front.
    spec.vocabulary = {{5, "\xE2\x96\x81Hel"}, {6, "lo"}, {7, "\xE2\x96\x81world."}};
    asrtest::writeBundle(data / "Brookvoice" / "Models", spec);

    auto samples = asrtest::clockAudio(48000);
    auto audio = dir / "mic.wav";
    auto writer = platform::AudioFileWriter::create(audio, platform::AudioFileWriter::Format::wav16, 16000, 1);
    writer->write(samples.data(), static_cast<int64_t>(samples.size()));
    writer->close();

    ParakeetEngine engine(brookvoice::AsrModelVersion::v2);
    // The bundle is already on disk here, so this shows that transcribe does not load it by
    // itself.
    EXPECT_THROW(engine.transcribe(audio), ParakeetEngineError);
    engine.prepare();
    auto segments = engine.transcribe(audio);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, "Hello world.");
    EXPECT_GT(segments[0].end, segments[0].start);
    engine.release();
    EXPECT_THROW(engine.transcribe(audio), ParakeetEngineError);
}
