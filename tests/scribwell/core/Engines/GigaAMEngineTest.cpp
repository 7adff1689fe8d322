#include "scribwell/core/Engines/GigaAMEngine.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

#include "platform/crypto/Sha256.h"
#include "platform/dispatch/Tasks.h"
#include "platform/media/AudioFileWriter.h"
#include "scribwell/core/Config/Home.h"
#include "tests/scribwell/core/Engines/CountingModelServer.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
namespace fs = std::filesystem;

namespace {

// 16 kHz mono: `loud` chunks of 0.3 amplitude or silence, sample-exact.
fs::path writeSamples(const fs::path& path, const std::vector<float>& samples) {
    auto writer = platform::AudioFileWriter::create(path, platform::AudioFileWriter::Format::wav16, 16000, 1);
    // With no samples the write is skipped but the file is still closed, giving audio with no
    // frames.
    if (!samples.empty()) writer->write(samples.data(), static_cast<int64_t>(samples.size()));
    writer->close();
    return path;
}

// Puts a model in place whose size and SHA-256 match the manifest, so preparing it needs no
// download.
struct Fixture {
    // Must stay ahead of modelDir, whose initialiser uses it: members are initialised in
    // declaration order.
    testsupport::TempDir dir;
    VerifiedModelStore::Manifest manifest;
    fs::path modelDir = dir / "gigaam";

    Fixture() {
        fs::create_directories(modelDir);
        std::string model = "GGUF tiny model";
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before an engine reads it.
        std::ofstream(modelDir / "g.gguf") << model;
        manifest = {"gigaam-test", "g.gguf", std::string(40, '0'), "http://127.0.0.1:1/unused",
                    static_cast<int64_t>(model.size()), platform::Sha256::hex(model)};
    }
    GigaAMEngine engine(double chunk = 20, std::function<void(const GigaAMEngine::Progress&)> progress = {}) {
        return GigaAMEngine(GigaAMModelStore(modelDir, manifest), std::make_unique<GigaAMCPPRuntime>(STAND_IN_RUNNER), chunk,
                            std::move(progress));
    }
};

TEST(GigaAMEngine, ChunksOfTwentySecondsBecomeOneSegmentEachAndBlankChunksNone) {
    Fixture f;
    std::vector<double> fractions;
    auto engine = f.engine(20, [&](const GigaAMEngine::Progress& p) {
        // Progress is a variant; its other alternatives are ignored here.
        if (auto* t = std::get_if<GigaAMEngine::Transcribing>(&p)) fractions.push_back(t->fraction);
    });
    EXPECT_EQ(engine.name(), "gigaam");
    EXPECT_EQ(engine.model(), "gigaam-test");
    // 20 s at 16000 samples per second.
    EXPECT_EQ(engine.maximumSamples(), 320000);
    // 700000 samples make three chunks: 0 to 320000 loud, 320000 to 640000 silent, and a loud rest
    // of 60000, which is 3.75 s.
    std::vector<float> samples(700000, 0.0f);
    for (size_t i = 0; i < 320000; ++i) samples[i] = 0.3f * static_cast<float>(std::sin(i * 0.05));
    for (size_t i = 640000; i < 700000; ++i) samples[i] = 0.3f * static_cast<float>(std::sin(i * 0.05));
    auto audio = writeSamples(f.dir / "mic.wav", samples);

    engine.prepare();
    engine.prepare();  // finds the session, opens nothing new
    auto segments = engine.transcribe(audio);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0], (TranscriptSegment{0, 20, "loud", std::nullopt}));
    // Times count from the start of the file, skipped chunks included: 640000 / 16000 = 40 and
    // 700000 / 16000 = 43.75.
    EXPECT_EQ(segments[1], (TranscriptSegment{40, 43.75, "loud", std::nullopt}));
    EXPECT_EQ(fractions.size(), 4u);  // one per chunk, blank ones too, then 1.0
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

    auto empty = writeSamples(f.dir / "empty.wav", {});
    fractions.clear();
    try {
        engine.transcribe(empty);
        ADD_FAILURE();
    } catch (const GigaAMEngineError& e) {
        EXPECT_TRUE(e.isPermanent());
    }
}

TEST(GigaAMEngine, LibraryFailuresAndCancellationKeepTheirMeaning) {
    Fixture f;
    {
        // Built outside the try: a zero chunk length is accepted here and refused only by
        // transcribe().
        auto engine = f.engine(0);
        try {
            engine.transcribe(writeSamples(f.dir / "a.wav", std::vector<float>(100, 0.1f)));
            ADD_FAILURE();
        } catch (const GigaAMEngineError& e) {
            EXPECT_STREQ(e.what(), "GigaAM chunk duration must be greater than zero");
        }
    }
    GigaAMCPPRuntime runtime(STAND_IN_RUNNER);
    try {
        runtime.transcribe({0.1f}, {});
        ADD_FAILURE();
    } catch (const GigaAMRuntimeError& e) {
        EXPECT_STREQ(e.what(), "GigaAM used before prepare()");
    }
    runtime.release();  // no session: the library's free gets a null handle

    std::ofstream(f.dir / "not.gguf") << "PK..";
    try {
        runtime.prepare(f.dir / "not.gguf");
        ADD_FAILURE();
    } catch (const GigaAMRuntimeError& e) {
        EXPECT_STREQ(e.what(), "transcribe.cpp could not load GigaAM: not a GGUF model");
    }

    // The same runtime is used again, so a failed load must not keep it from preparing another
    // model.
    runtime.prepare(f.modelDir / "g.gguf");
    try {
        runtime.transcribe({-0.5f, 0.f}, {});
        ADD_FAILURE();
    } catch (const GigaAMRuntimeError& e) {
        EXPECT_STREQ(e.what(), "GigaAM transcription failed: status 42");
    }

    // Cancelling mid-run: the abort callback stops the library, the session stays open.
    std::stop_source stop;
    std::thread canceller([&] {
        // The pause gives the transcription time to start, so that the stop arrives while the
        // library is running.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(runtime.transcribe({0.125f, 0.f}, stop.get_token()), platform::CancelledError);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    // The runtime returns the library's text untouched; the engine trims it, which is why the
    // segments in the first test read "loud".
    EXPECT_EQ(runtime.transcribe(std::vector<float>(1000, 0.2f), {}), "  loud \n");

    GigaAMCPPRuntime missing("/nonexistent/libtranscribe.so");
    // Constructing with a missing library succeeds; the failure comes from prepare().
    EXPECT_THROW(missing.prepare(f.modelDir / "g.gguf"), GigaAMRuntimeError);
}

TEST(GigaAMEngine, WithoutItsRunnerLibraryNothingIsDownloaded) {
    // The model's server answers every request; none may reach it.
    testsupport::CountingModelServer hub;
    // A reference, so the checks below read the server's current count.
    auto& requests = hub.requests;
    testsupport::TempDir dir;
    const auto manifest = hub.manifest("g.gguf");
    GigaAMEngine engine(GigaAMModelStore(dir / "gigaam", manifest),
                        std::make_unique<GigaAMCPPRuntime>("/nonexistent/libtranscribe.so"), 20);
    try {
        engine.prepare();
        ADD_FAILURE() << "prepared without its library";
    } catch (const GigaAMRuntimeError& e) {
        EXPECT_EQ(e.kind(), GigaAMRuntimeError::Kind::libraryUnavailable);
        EXPECT_NE(std::string(e.what()).find("/nonexistent/libtranscribe.so"), std::string::npos) << e.what();
    }
    EXPECT_EQ(requests, 0);
    EXPECT_FALSE(fs::exists(dir / "gigaam" / "g.gguf"));
    EXPECT_FALSE(fs::exists(dir / "gigaam" / "g.gguf.partial"));

    // With the library, the same engine fetches the model and loads it.
    GigaAMEngine working(GigaAMModelStore(dir / "gigaam", manifest), std::make_unique<GigaAMCPPRuntime>(STAND_IN_RUNNER), 20);
    working.prepare();
    // A lower bound, because one download may take more than one request.
    EXPECT_GE(requests, 1);
    EXPECT_TRUE(fs::exists(dir / "gigaam" / "g.gguf"));
}

// The runner library is code the program runs: a library named by a
// relative path (found from wherever the program was started) or in a
// folder others can write is refused with its reason, and never loaded.
TEST(GigaAMEngine, ARunnerLibraryOthersCouldPlaceIsRefused) {
    testsupport::TempDir dir;
    const fs::path open = dir / "open";
    fs::create_directories(open);
    // Both planted files are copies of a library that does load, so a refusal must come from the
    // path or the folder's mode.
    fs::copy_file(STAND_IN_RUNNER, open / "libtranscribe.so");
    // Set explicitly because the umask would reduce the mode given at creation.
    fs::permissions(open, fs::perms(0777));
    fs::create_directories(dir / "cwd");
    fs::copy_file(STAND_IN_RUNNER, dir / "cwd" / "libplanted.so");
    const fs::path started = fs::current_path();
    // From here "./libplanted.so" names a real file. The working directory belongs to the whole
    // process, so it is put back after the loop.
    fs::current_path(dir / "cwd");
    struct Case {
        std::string library, mentions;
    };
    for (const auto& c : {Case{"./libplanted.so", "\"./libplanted.so\" is no absolute path"},
                          Case{"libplanted.so", "\"libplanted.so\" is no absolute path"},
                          Case{(open / "libtranscribe.so").string(), "may be written by others (mode 0777)"}}) {
        SCOPED_TRACE(c.library);
        Home::Scope scope{Home{dir.path(), Home::Environment{{"SCRIBWELL_GIGAAM_LIBRARY", c.library}}, false, nullptr}};
        std::string why;
        EXPECT_FALSE(GigaAMCPPRuntime::libraryLoads(&why));
        EXPECT_NE(why.find(c.mentions), std::string::npos) << why;
        EXPECT_NE(why.find("SCRIBWELL_GIGAAM_LIBRARY"), std::string::npos) << why;
        // Without a path argument the runtime takes the library from the environment in scope.
        GigaAMCPPRuntime runtime;
        try {
            runtime.checkAvailable();
            ADD_FAILURE() << "loaded";
        } catch (const GigaAMRuntimeError& e) {
            EXPECT_EQ(e.kind(), GigaAMRuntimeError::Kind::libraryUnavailable);
            // checkAvailable() must give the same reason as libraryLoads().
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
    }
    fs::current_path(started);
    // Nothing planted was loaded.
    EXPECT_EQ(::dlopen((dir / "cwd" / "libplanted.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    // RTLD_NOLOAD loads nothing: it returns a handle only if the library is already in the
    // process, so null shows it was never left loaded.
    EXPECT_EQ(::dlopen((open / "libtranscribe.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    fs::permissions(open, fs::perms(0700));
    // The same library from a folder only the user can change loads.
    Home::Scope scope{Home{dir.path(), Home::Environment{{"SCRIBWELL_GIGAAM_LIBRARY", STAND_IN_RUNNER}}, false, nullptr}};
    EXPECT_TRUE(GigaAMCPPRuntime::libraryLoads());
}

TEST(GigaAMEngine, DestroyingARuntimeFreesItsOpenSession) {
    Fixture f;
    // This handle keeps the library mapped after the runtime is gone, and refers to the same
    // loaded copy, so both share one counter.
    void* handle = ::dlopen(STAND_IN_RUNNER, RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    auto frees = reinterpret_cast<int (*)()>(::dlsym(handle, "stand_in_frees"));
    // Earlier tests in this process may have freed sessions already, so only the difference
    // counts.
    int before = frees();
    {
        GigaAMCPPRuntime runtime(STAND_IN_RUNNER);
        runtime.prepare(f.modelDir / "g.gguf");
    }
    EXPECT_EQ(frees(), before + 1);
    ::dlclose(handle);
}

}  // namespace
