#include "scribwell/core/Resolver/EngineResolver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>

#include "platform/dispatch/Tasks.h"
#include "platform/media/AudioFileWriter.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

using namespace scribwell;
using Choice = EngineResolver::EngineChoice;

namespace {

// Counts calls instead of transcribing. The count goes up before onPrepare runs, so a preparation
// that throws is counted too.
struct FakeEngine : TranscriptionEngine {
    std::string engineName;
    TranscriptionInput kind;
    std::function<void()> onPrepare;
    int prepares = 0, releases = 0;
    FakeEngine(std::string n, TranscriptionInput k) : engineName(std::move(n)), kind(k) {}
    const std::string& name() const override { return engineName; }
    const std::string& model() const override { return engineName; }
    TranscriptionInput input() const override { return kind; }
    void prepare(std::stop_token) override {
        ++prepares;
        if (onPrepare) onPrepare();
    }
    std::vector<TranscriptSegment> transcribe(const std::filesystem::path&, std::stop_token) override { return {}; }
    void release() override { ++releases; }
};

// A temp home with its own config.json and one session folder.
struct World {
    testsupport::TempHome dir;
    // Built from dir, so it has to be declared after it: members are initialised in declaration
    // order.
    std::filesystem::path session = dir / "Recordings" / "2026-12-13 10-00 Standup";
    // Holds the newest engine for each name; a rebuild replaces the entry. buildOrder keeps a line
    // for each build, so its size tells how many engines were made, including dropped ones.
    std::map<std::string, std::shared_ptr<FakeEngine>> built;
    std::vector<std::string> buildOrder;
    bool key = true, models = true, reachable = true;
    std::function<void(FakeEngine&)> customise;

    // The record starts without an engine name, so the setting decides until record() writes one.
    World() { dir.write("Recordings/2026-12-13 10-00 Standup/meta.json", "{}"); }
    // Replaces the whole file. The resolver picks up a new setting on its next engine() call, so
    // tests may change it while a resolver is in use.
    void setting(const std::string& json) { dir.write(".config/vesk-scribwell/config.json", json); }
    void record(const std::string& json) { dir.write("Recordings/2026-12-13 10-00 Standup/meta.json", json); }

    // The callbacks capture this and read the flags when called, so a flag changed after the
    // resolver is built still counts. The World must outlive any resolver that uses them.
    EngineResolver::Environment environment() {
        EngineResolver::Environment e;
        e.localModels = [this] { return models; };
        e.hasKey = [this](const std::string&) { return key; };
        e.reachable = [this](const std::string&) { return reachable; };
        auto make = [this](const std::string& name, TranscriptionInput input) {
            auto engine = std::make_shared<FakeEngine>(name, input);
            // Runs before the resolver sees the engine, which lets a test plant an onPrepare that
            // throws.
            if (customise) customise(*engine);
            built[name] = engine;
            buildOrder.push_back(name);
            return engine;
        };
        e.cloudEngine = [make](const std::string& n) { return make(n, TranscriptionInput::multichannel); };
        e.localEngine = [make](const std::string& n) { return make(n, TranscriptionInput::perTrack); };
        return e;
    }
};

// A cloud engine named in the setting stays the choice even without a key, as in the openai row. A
// device engine without models gives way to the cloud if there is a key (gigaam) and is
// unavailable if not (parakeet). Only "auto" with both a key and models yields
// cloudWithLocalFallback; assemblyai with both is plain cloud.
TEST(EngineResolver, TheDecisionTable) {
    struct Row {
        std::string configured;
        bool key, models;
        Choice expected;
    } rows[] = {
        {"openai", false, false, Choice::cloud},          {"assemblyai", true, true, Choice::cloud},
        {"whisper", false, true, Choice::local},          {"gigaam", true, false, Choice::cloud},
        {"parakeet", false, false, Choice::unavailable},  {"auto", true, true, Choice::cloudWithLocalFallback},
        {"foo", true, false, Choice::cloud},              {"auto", false, true, Choice::local},
        {"auto", false, false, Choice::unavailable},      {"Whisper", false, true, Choice::local},
    };
    for (const auto& r : rows)
        EXPECT_EQ(EngineResolver::resolveEngine(r.configured, r.key, r.models), r.expected) << r.configured;
}

TEST(EngineResolver, TheSessionRecordThenTheSettingChooseTheEngine) {
    World w;
    w.setting(R"({"transcription": {"engine": "auto"}})");
    w.record(R"({"transcription_engine": "whisper"})");
    EngineResolver resolver(w.environment());
    EXPECT_EQ(resolver.engine(w.session)->name(), "whisper");

    // An unknown name in the record is ignored silently; the setting decides.
    w.record(R"({"transcription_engine": "foo"})");
    w.setting(R"({"transcription": {"engine": "gigaam"}})");
    // Only one stderr capture can be open at a time, so each is read back before the next begins.
    testing::internal::CaptureStderr();
    EXPECT_EQ(EngineResolver::configuredEngine(w.session), "gigaam");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // An unknown name in the setting warns, then the automatic rules apply.
    w.setting(R"({"transcription": {"engine": "foo", "local_engine": "whisper", "cloud": "openai"}})");
    // The record still says "foo" and is passed over. Without a key the automatic rules go to the
    // device, so local_engine decides and "openai" is not used.
    w.key = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolver.engine(w.session)->name(), "whisper");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: unknown transcription engine \"foo\" \u2014 choosing automatically\n");
}

// Each block makes a new resolver, so no held engine or remembered failure carries over from the
// block before.
TEST(EngineResolver, AutomaticModeFallsBackToTheDeviceWhenTheCloudCannotBeUsed) {
    World w;
    w.setting(R"({"transcription": {"engine": "auto", "cloud": "elevenlabs", "local_engine": "gigaam"}})");
    {
        EngineResolver resolver(w.environment());
        // Key and models are both there, so the choice is the cloud with a local fallback; the
        // failed reachability test alone sends it to gigaam.
        w.reachable = false;
        testing::internal::CaptureStderr();
        EXPECT_EQ(resolver.engine(w.session)->name(), "gigaam");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "elevenlabs unreachable \u2014 transcribing locally with gigaam\n");
    }
    {
        w.reachable = true;
        // Here the cloud engine can be reached but fails while preparing, and that too leads to
        // the local engine.
        w.customise = [](FakeEngine& e) {
            if (e.engineName == "elevenlabs") e.onPrepare = [] { throw std::runtime_error("401"); };
        };
        EngineResolver resolver(w.environment());
        EXPECT_EQ(resolver.engine(w.session)->name(), "gigaam");
    }
    {
        w.customise = nullptr;
        EngineResolver resolver(w.environment());
        EXPECT_EQ(resolver.engine(w.session)->name(), "elevenlabs");
    }
    {
        w.key = false;
        w.models = false;
        EngineResolver resolver(w.environment());
        // A plain try block, because the exception's own flags and message are checked;
        // ADD_FAILURE is reached only if nothing was thrown.
        try {
            resolver.engine(w.session);
            ADD_FAILURE();
        } catch (const EngineUnavailable& e) {
            EXPECT_TRUE(e.isEnvironmental());
            EXPECT_FALSE(e.isPermanent());
            EXPECT_NE(std::string(e.what()).find("/.config/vesk-scribwell/keys/assemblyai"), std::string::npos);
        }
    }
}

TEST(EngineResolver, PreparedEnginesAreHeldFailuresRememberedAndOneDeviceEngineLoaded) {
    World w;
    w.setting(R"({"transcription": {"engine": "parakeet"}})");
    std::atomic<int> failuresLeft{1};
    w.customise = [&](FakeEngine& e) {
        if (e.engineName == "parakeet")
            e.onPrepare = [&] {
                // The first preparation sees 1 and throws; the next sees 0 and succeeds.
                if (failuresLeft-- > 0) throw std::runtime_error("model missing");
            };
    };
    EngineResolver resolver(w.environment());
    try {
        resolver.engine(w.session);
        ADD_FAILURE();
    } catch (const EnginePreparationFailed& e) {
        EXPECT_STREQ(e.what(), "parakeet could not be prepared: model missing");
        EXPECT_TRUE(e.isEnvironmental());
    }
    // Remembered: no second preparation until release().
    EXPECT_THROW(resolver.engine(w.session), EnginePreparationFailed);
    // The second call built another parakeet before the remembered failure stopped it. built now
    // points to that one, hence no preparations below.
    EXPECT_EQ(w.buildOrder.size(), 2u);
    EXPECT_EQ(w.built["parakeet"]->prepares, 0) << "the second engine is dropped unprepared";
    resolver.release();

    auto parakeet = resolver.engine(w.session);
    EXPECT_EQ(resolver.engine(w.session), parakeet);  // held: one preparation
    // built holds the third parakeet, the one made after release(). Had the repeated call built a
    // fourth, this would read 0.
    EXPECT_EQ(w.built["parakeet"]->prepares, 1);

    // A held cloud engine stays; the held device engine is released first.
    w.setting(R"({"transcription": {"engine": "openai"}})");
    auto cloud = resolver.engine(w.session);
    // local() takes a device engine by name, whatever the setting says; the setting is still
    // "openai" here.
    auto whisper = resolver.local("whisper");
    EXPECT_EQ(w.built["parakeet"]->releases, 1);
    EXPECT_EQ(resolver.engine(w.session), cloud);
    resolver.release();
    EXPECT_EQ(w.built["whisper"]->releases, 1);
    EXPECT_EQ(w.built["openai"]->releases, 1);

    // A cancelled preparation is not remembered.
    w.customise = [](FakeEngine& e) { e.onPrepare = [] { throw platform::CancelledError(); }; };
    EXPECT_THROW(resolver.local("gigaam"), platform::CancelledError);
    w.customise = nullptr;
    // No release() is needed in between: the next request builds a new engine and prepares it,
    // unlike after the failure above.
    EXPECT_EQ(resolver.local("gigaam")->name(), "gigaam");
}

// The given engine is prepared on the first request only, and the environment's factories are not
// called at all.
TEST(EngineResolver, AFixedEngineIsAlwaysUsed) {
    World w;
    auto fixed = std::make_shared<FakeEngine>("whisper", TranscriptionInput::perTrack);
    EngineResolver resolver(w.environment(), fixed);
    EXPECT_EQ(resolver.engine(w.session), fixed);
    EXPECT_EQ(resolver.engine(w.session), fixed);
    EXPECT_EQ(fixed->prepares, 1);
    EXPECT_TRUE(w.built.empty());
}

}  // namespace

namespace {

TEST(EngineResolver, TheGigaAMEngineItBuildsReportsOnlyItsTranscribingFraction) {
    testsupport::TempHome dir(Home::Environment{{"SCRIBWELL_GIGAAM_LIBRARY", STAND_IN_RUNNER}});
    // An installed model of the real model's size: a GGUF header, then zeros.
    const auto models = dir / ".local" / "share" / "Vesk ScribWell" / "models" / "gigaam";
    std::filesystem::create_directories(models);
    const auto model = models / "gigaam-v3-e2e-ctc-Q8_0.gguf";
    dir.write(std::filesystem::relative(model, dir.path()).string(), "GGUF");
    // Extends the four bytes already written; the added part reads as zeros, so nothing that large
    // has to be written out.
    ASSERT_EQ(::truncate(model.c_str(), 272151136), 0);
    dir.write(".config/vesk-scribwell/config.json",
              R"({"gigaam_model": {"sha256": "b94a9d23b433ae272179577042a0744a36c19d839f059a21b9c323e13d0ce76b"}})");

    std::vector<double> fractions;
    auto saved = EngineResolver::factories();
    auto factories = saved;
    // Set before prepare(), so a fraction reported during preparation would land in the list as
    // well. The callback refers to a local vector and must be unregistered before that goes away.
    factories.transcribingFraction = [&](double f) { fractions.push_back(f); };
    EngineResolver::registerFactories(factories);

    auto engine = EngineResolver::localEngine("gigaam");
    engine->prepare();
    // 400,000 samples at 16,000 a second are 25 seconds: one full 20-second chunk and a 5-second
    // rest.
    std::vector<float> samples(400000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * static_cast<float>(std::sin(i * 0.05));
    auto writer = platform::AudioFileWriter::create(dir / "mic.wav", platform::AudioFileWriter::Format::wav16, 16000, 1);
    writer->write(samples.data(), static_cast<int64_t>(samples.size()));
    writer->close();
    EXPECT_FALSE(engine->transcribe(dir / "mic.wav").empty());
    engine->release();
    // Comes before the ASSERT below, which leaves the test at once when it fails and would skip
    // the restoring.
    EngineResolver::registerFactories(saved);

    // Two 20-second chunks, then the end; the model was already there, so
    // there was no download, and none would have been reported.
    ASSERT_GE(fractions.size(), 2u);
    EXPECT_GT(fractions.front(), 0.0);
    EXPECT_LT(fractions.front(), 1.0);
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
}

}  // namespace
