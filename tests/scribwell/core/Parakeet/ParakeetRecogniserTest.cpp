// The engine over the speech package's real recogniser, on a tiny bundle in
// the model cache that replays "Hello world".
#include <gtest/gtest.h>

#include "platform/env/Environment.h"
#include "platform/media/AudioFileWriter.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/Parakeet/ParakeetEngine.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/Brookvoice/ASR/TinyAsrBundle.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

using namespace scribwell;
namespace fs = std::filesystem;

// Given no recogniser, the engine builds the real one. It is refused audio until prepare() has
// loaded the bundle, even though the bundle is already on disk, and again after release().
TEST(ParakeetRecogniser, PreparesFromTheCacheAndTranscribesAFile) {
    testsupport::TempDir dir;
    const fs::path data = dir / "data";
    // The process environment and the Home scope must name the same data folder, since the bundle
    // is written below it and has to be found there by the speech package.
    platform::Environment::Scope environment({{"XDG_DATA_HOME", data.string()}, {"HOME", dir.path().string()}});
    Home::Scope home(Home{dir.path(), Home::Environment{{"XDG_DATA_HOME", data.string()}}, false, nullptr});

    asrtest::BundleSpec spec;
    spec.script = {{10, 5, 1}, {11, 6, 1}, {20, 7, 2}};
    // The ids 5, 6 and 7 match the middle numbers of the script. The bytes E2 96 81 are the mark
    // that starts a word, so "Hel" and "lo" join into "Hello" and "world." follows after a space.
    spec.vocabulary = {{5, "\xE2\x96\x81Hel"}, {6, "lo"}, {7, "\xE2\x96\x81world."}};
    asrtest::writeBundle(data / "Brookvoice" / "Models", spec);

    auto samples = asrtest::clockAudio(48000);
    auto audio = dir / "mic.wav";
    auto writer = platform::AudioFileWriter::create(audio, platform::AudioFileWriter::Format::wav16, 16000, 1);
    writer->write(samples.data(), static_cast<int64_t>(samples.size()));
    writer->close();

    ParakeetEngine engine(brookvoice::AsrModelVersion::v2);
    EXPECT_THROW(engine.transcribe(audio), ParakeetEngineError);
    engine.prepare();
    auto segments = engine.transcribe(audio);
    // The only full stop is at the end, so both words land in one segment.
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, "Hello world.");
    EXPECT_GT(segments[0].end, segments[0].start);
    engine.release();
    EXPECT_THROW(engine.transcribe(audio), ParakeetEngineError);
}

TEST(ParakeetRecogniser, AModelTheHubCannotGiveIsNamedInPlainWords) {
    testsupport::TempHome dir;
    // A hub that holds nothing in the form this computer's runtime loads.
    testsupport::LoopbackServer hub;
    // The pattern matches every path, so whatever file the engine asks for is answered with 404.
    hub.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    hub.start();
    // HOME is an empty temporary folder, so no cached model can satisfy prepare() and it has to
    // turn to the hub.
    platform::Environment::Scope environment({{"HOME", dir.path().string()}, {"REGISTRY_URL", hub.baseUrl()}});

    ParakeetEngine engine(brookvoice::AsrModelVersion::v3);
    try {
        engine.prepare();
        FAIL() << "prepared without models";
    } catch (const ParakeetEngineError& e) {
        EXPECT_EQ(e.kind(), ParakeetEngineError::Kind::modelNotPublished);
        // Where a supplied copy goes, and no address or host name of the hub.
        EXPECT_STREQ(e.what(), "The Parakeet v3 model is not published for this computer's model runtime; a supplied "
                               "copy goes in ~/.local/share/Brookvoice/Models.");
        EXPECT_TRUE(e.isEnvironmental());
        // The model is recognised from the English error text alone, so the wording of the message
        // and named() have to change together. The Russian sentence is then built from the value
        // found, not from the text.
        EXPECT_EQ(UnpublishedModel::named(e.what()), UnpublishedModel::Which::parakeetV3);
        interface_language::Scope russian(InterfaceLanguage::russian);
        EXPECT_EQ(UnpublishedModel::sentence(UnpublishedModel::Which::parakeetV3),
                  "Модель Parakeet v3 не опубликована для среды выполнения моделей этого компьютера; полученную копию "
                  "положите в ~/.local/share/Brookvoice/Models.");
    }
}
