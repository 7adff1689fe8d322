// The Supertonic-3 engine end to end on generated models: the store's
// all-or-nothing load, bucket table and compute units, "tts.json" handling,
// downloads of the models and of voice styles from a loopback hub, the
// synthesizer's duration, steps, padding and trimming, and the manager's
// chunks and silences.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "Brookvoice/TTS/Supertonic3/Supertonic3Error.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3Manager.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3ModelStore.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3ResourceDownloader.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3Synthesizer.h"
#include "platform/dispatch/Tasks.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/Hub/FakeHub.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/Brookvoice/TTS/Supertonic3/Supertonic3Fixtures.h"
#include "tests/support/EnvironmentHome.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
namespace fs = std::filesystem;
using Units = platform::ml::MLComputeUnits;
using Kind = Supertonic3Error::Kind;
using VE = Supertonic3VectorEstimator;
using Q = Supertonic3Quantization;

// Files offered by Home::publish are registered under this name, and it has to equal the
// repository the downloader asks for, or nothing published is found.
constexpr const char* hubRepo = "Ostrelind/supertonic-3-coreml";

// Returns the thrown Supertonic3Error for a closer look. The return after the failure mark lets
// the remaining checks of a test run on.
template <class F>
Supertonic3Error supertonicError(F&& f) {
    try {
        f();
    } catch (const Supertonic3Error& e) {
        return e;
    }
    ADD_FAILURE() << "no Supertonic3Error";
    return Supertonic3Error::notInitialized();
}

// Reads in binary so that the bytes stay as they are. A file that cannot be opened gives an empty
// string and no error.
std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A temporary home whose hub is on 127.0.0.1.
struct Home {
    // Must stay above home: members are initialised in the order of their declaration, and the
    // initialiser of home asks the hub for its address.
    hubtest::FakeHub hub;
    testsupport::EnvironmentHome home{{{"XDG_CACHE_HOME", ".cache"}}, {{"REGISTRY_URL", hub.baseUrl()}}};
    // The cache location used when a call names no folder of its own.
    fs::path models() const { return home.path() / ".cache" / "brookvoice" / "Models"; }
    // Offers every file of a folder on the hub under the repository's paths.
    void publish(const fs::path& folder) {
        // The hub path is the path below the given folder, for example "voice_styles/M1.json", so
        // the layout on disk is also the layout on the hub.
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                hub.addFile(hubRepo, fs::relative(entry.path(), folder).string(), fileText(entry.path()));
    }
};

// Characters of "<en>" + text + "</en>" as the duration predictor counts them.
float taggedLength(const std::string& prepared) { return float(prepared.size() + 9); }

TEST(Supertonic3ModelStore, AllOrNothingLoadsBucketsAndUnload) {
    Home h;
    // The store gets the root and looks for its files in the "supertonic-3" folder below it.
    const fs::path root = h.home.path() / "root", repo = root / "supertonic-3";
    supertonictest::writeRepository(repo);
    Supertonic3ModelStore store(root, Units::all);
    // Before the first load the file and model getters throw, while config() already answers with
    // the defaults.
    EXPECT_EQ(supertonicError([&] { store.unicodeIndexerURL(); }).kind(), Kind::notInitialized);
    EXPECT_EQ(supertonicError([&] { store.vectorEstimator(10); }).kind(), Kind::notInitialized);
    EXPECT_EQ(store.config(), Supertonic3Config::defaults());

    // A model that cannot be loaded: nothing is kept, the next call loads again.
    std::ofstream(repo / "Vocoder.mlmodelc" / "model.pt") << "garbage";
    // The text encoder's own bundle is intact, but after the vocoder fails it must not be
    // available either. That is what the two notInitialized checks below show.
    const auto corrupt = supertonicError([&] { store.loadIfNeeded(); });
    EXPECT_EQ(corrupt.kind(), Kind::corruptedModel);
    EXPECT_EQ(corrupt.detail(), "Vocoder.mlmodelc");
    EXPECT_FALSE(store.isLoaded());
    EXPECT_EQ(supertonicError([&] { store.textEncoder(); }).kind(), Kind::notInitialized);
    EXPECT_EQ(supertonicError([&] { store.unicodeIndexerURL(); }).kind(), Kind::notInitialized);
    // Writing the repository again replaces the broken vocoder, and the same store object can then
    // load.
    supertonictest::writeRepository(repo);
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(store.unicodeIndexerURL(), repo / "unicode_indexer.json");
    EXPECT_EQ(store.durationPredictor()->configuration().computeUnits, Units::all);

    // A loaded store looks at no file again.
    fs::remove_all(repo / "TextEncoder.mlmodelc");
    // Would fail if the store read the folder again, since the text encoder has just been removed.
    // The files are put back afterwards because a later part of the test reloads after unload().
    store.loadIfNeeded();
    supertonictest::writeRepository(repo);

    // The bucket table; each bucket loads once.
    const std::pair<std::int64_t, std::int64_t> buckets[] = {{1, 128}, {128, 128}, {129, 256}, {512, 512}};
    // A length is raised to the smallest bucket that holds it: 128 still fits in 128, and 129
    // moves up to 256.
    for (auto [length, bucket] : buckets) {
        const auto choice = store.vectorEstimator(length);
        EXPECT_EQ(choice.paddedLength, bucket) << length;
        EXPECT_EQ(choice.model->folder().filename(), "VectorEstimator_L" + std::to_string(bucket) + "_int4.mlmodelc");
        // The store was made with Units::all, but the bucketed estimator is narrowed to the CPU
        // and the Neural Engine.
        EXPECT_EQ(choice.model->configuration().computeUnits, Units::cpuAndNeuralEngine);
    }
    // Both lengths fall in the bucket of 256, and the equal pointers show that the model was kept
    // and not loaded twice.
    EXPECT_EQ(store.vectorEstimator(200).model, store.vectorEstimator(256).model);
    const auto tooLong = supertonicError([&] { store.vectorEstimator(513); });
    EXPECT_EQ(tooLong.kind(), Kind::inferenceFailed);
    EXPECT_STREQ(tooLong.what(),
                 "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE bucket 512; "
                 "use a dynamic VectorEstimator");

    // A bucket whose file is gone fails, and loads once it is back.
    store.unload();
    // unload() drops the shared models but keeps the known folder. That is why a bucket can still
    // be asked for below without another loadIfNeeded(), and why the error there is about the
    // missing file and not about initialisation.
    EXPECT_EQ(supertonicError([&] { store.vocoder(); }).kind(), Kind::notInitialized);
    EXPECT_EQ(store.repoDir(), repo);
    fs::rename(repo / "VectorEstimatorVariants" / "VectorEstimator_L256_int4.mlmodelc", root / "aside");
    // The failed lookup is not remembered. Once the bundle is back in place, the same length
    // succeeds.
    const auto missing = supertonicError([&] { store.vectorEstimator(200); });
    EXPECT_EQ(missing.kind(), Kind::modelFileNotFound);
    EXPECT_EQ(missing.detail(), "VectorEstimatorVariants/VectorEstimator_L256_int4.mlmodelc");
    fs::rename(root / "aside", repo / "VectorEstimatorVariants" / "VectorEstimator_L256_int4.mlmodelc");
    EXPECT_EQ(store.vectorEstimator(200).paddedLength, 256);
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    // With the files on disk, no step of this test may have reached the hub.
    EXPECT_TRUE(h.hub.requests().empty());
}

TEST(Supertonic3ModelStore, VectorEstimatorChoicesAndComputeUnits) {
    Home h;
    const fs::path root = h.home.path();
    supertonictest::writeRepository(root / "supertonic-3");
    struct Case {
        VE option;
        Units units;
        std::string file;
        Units estimatorUnits;
    };
    // Units::all becomes CPU and GPU for the int8 estimator, whereas the narrower settings in the
    // other two cases are kept as given.
    const Case cases[] = {
        {VE::dynamic(Q::int8), Units::all, "VectorEstimator_int8.mlmodelc", Units::cpuAndGPU},
        {VE::dynamic(Q::int4), Units::cpuOnly, "VectorEstimator_int4.mlmodelc", Units::cpuOnly},
        {VE::fp16Dynamic(), Units::cpuAndNeuralEngine, "VectorEstimator.mlmodelc", Units::cpuAndNeuralEngine},
    };
    for (const Case& c : cases) {
        Supertonic3ModelStore store(root, c.units, c.option);
        store.loadIfNeeded();
        // An estimator without buckets takes the length as it is: 1000 stays 1000, although it is
        // above the largest bucket of 512.
        const auto choice = store.vectorEstimator(1000);
        EXPECT_EQ(choice.paddedLength, 1000);
        EXPECT_EQ(choice.model->folder().filename(), c.file);
        EXPECT_EQ(choice.model->configuration().computeUnits, c.estimatorUnits);
        // The narrowing concerns the estimator alone, and the vocoder runs on the units the store
        // was given.
        EXPECT_EQ(store.vocoder()->configuration().computeUnits, c.units);
    }
    // A bucketed estimator would otherwise use the Neural Engine, but a request for the CPU alone
    // is respected.
    EXPECT_EQ(Supertonic3ModelStore(root, Units::cpuOnly).vectorEstimatorUnits(), Units::cpuOnly);
}

TEST(Supertonic3ModelStore, ConfigurationFromTtsJson) {
    Home h;
    struct Case {
        std::string json;
        Supertonic3Config expected;
        std::string warning;  // the start of the reason, or empty for none
    };
    const Supertonic3Config custom{{22050, 256}, {4, 12}};
    // Unknown keys are ignored. A missing key, a key in another spelling or a value of 0 discards
    // the whole document: the third case has a valid sample rate of 22050 and still ends with all
    // the defaults.
    const Case cases[] = {
        {custom.encode(), custom, ""},
        {R"({"ae": {"sample_rate": 22050, "base_chunk_size": 256, "extra": 1},
             "ttl": {"chunk_compress_factor": 4, "latent_dim": 12}, "other": true})",
         custom, ""},
        {R"({"ae": {"sample_rate": 22050, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4}})",
         Supertonic3Config::defaults(), "the key \"latent_dim\" is missing"},
        {R"({"ae": {"sampleRate": 22050, "baseChunkSize": 256}, "ttl": {"chunkCompressFactor": 4, "latentDim": 12}})",
         Supertonic3Config::defaults(), "the key \"sample_rate\" is missing"},
        {R"({"ae": {"sample_rate": 22050, "base_chunk_size": 0}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 12}})",
         Supertonic3Config::defaults(), "the value of \"base_chunk_size\" is not positive"},
        {"not json", Supertonic3Config::defaults(), "the document is not valid JSON"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh folder and a new store, so no configuration carries over from the
        // case before.
        testsupport::TempDir root;
        supertonictest::writeRepository(root.path() / "supertonic-3", {.ttsJson = c.json});
        // Must exist before loadIfNeeded(), which is where the warning is written.
        hubtest::LogCapture logs;
        Supertonic3ModelStore store(root.path(), Units::cpuOnly);
        // A bad tts.json does not stop the load; it costs a warning and the custom values.
        store.loadIfNeeded();
        EXPECT_EQ(store.config(), c.expected) << c.json;
        const auto warnings = logs.startingWith("Failed to decode tts.json (");
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty()) << c.json;
        } else {
            // An assertion that ends the test, because the next line reads the first element.
            ASSERT_EQ(warnings.size(), 1u) << c.json;
            EXPECT_EQ(warnings[0], "Failed to decode tts.json (" + c.warning + "); using compile-time defaults");
        }
    }
}

TEST(Supertonic3ResourceDownloader, FetchesModelsAndVoicesFromTheHub) {
    Home h;
    {
        // The folder is deleted at the end of this block, after its contents went to the hub, so
        // what is found later must have been downloaded. The two voices differ in their values so
        // that one cannot pass for the other.
        testsupport::TempDir published;
        supertonictest::writeRepository(published.path());
        supertonictest::writeVoiceStyle(published.path() / "voice_styles" / "M1.json", 0.01f);
        supertonictest::writeVoiceStyle(published.path() / "voice_styles" / "F1.json", 0.02f);
        h.publish(published.path());
    }

    // The int8 any-length variant: its estimator and the shared files only.
    const fs::path repo = Supertonic3ResourceDownloader::ensureModels(std::nullopt, std::string("dyn-int8"));
    // With no folder given, the files land in the cache below the temporary home.
    EXPECT_EQ(repo, h.models() / "supertonic-3");
    for (const char* name : {"tts.json", "unicode_indexer.json", "TextEncoder.mlmodelc/model.pt",
                             "VectorEstimatorVariants/VectorEstimator_int8.mlmodelc/model.pt"})
        EXPECT_TRUE(fs::exists(repo / name)) << name;
    EXPECT_FALSE(fs::exists(repo / "VectorEstimatorVariants" / "VectorEstimator_L128_int4.mlmodelc"));
    EXPECT_FALSE(fs::exists(repo / "voice_styles"));
    // Forgets the download so that the next check counts the requests of the load alone.
    h.hub.clearRequests();
    // Given no folder, the store resolves the same cache that the downloader has just filled, and
    // loads from there.
    Supertonic3ModelStore store(std::nullopt, Units::cpuOnly, VE::dynamic(Q::int8));
    store.loadIfNeeded();
    EXPECT_TRUE(h.hub.requests().empty());

    // One voice at a time; a present one needs no network.
    const fs::path m1 = Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::m1);
    EXPECT_EQ(m1, repo / "voice_styles" / "M1.json");
    EXPECT_FALSE(fs::exists(repo / "voice_styles" / "F1.json"));
    // The voice was fetched above, so loading it now must read the local file. The value 0.01
    // proves that it is M1.
    h.hub.clearRequests();
    EXPECT_EQ(Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1).dpValues.front(), 0.01f);
    EXPECT_TRUE(h.hub.requests().empty());

    // Two fetches of one voice at once: both get the whole file.
    auto fetch = [] { return Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::f1); };
    // Both tasks start before either result is awaited, so their downloads can overlap. Calling
    // get() in between would run them one after the other.
    auto first = platform::runAsync(fetch), second = platform::runAsync(fetch);
    const fs::path f1 = first.get();
    EXPECT_EQ(second.get(), f1);
    // Comparing the full text catches a file that was cut short or written by both tasks at once.
    EXPECT_EQ(fileText(f1), supertonictest::voiceStyleJson(0.02f));

    // A voice the hub lacks, and a hub that fails.
    const auto absent = supertonicError([] { Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::f2); });
    // F2 was never published. The error speaks of a file still missing after the download, not of
    // a failed request.
    EXPECT_EQ(absent.kind(), Kind::downloadFailed);
    EXPECT_EQ(absent.detail(), "voice F2 missing after download");
    // Returning true means that the request has been answered here, so from now on each request
    // gets status 500.
    h.hub.intercept = [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        return true;
    };
    const auto failed = supertonicError([] { Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::m2); });
    EXPECT_EQ(failed.kind(), Kind::downloadFailed);
    // Only the start is fixed, as the rest of the text describes the failed request.
    EXPECT_EQ(failed.detail().rfind("voice M2: ", 0), 0u) << failed.detail();
    // The folder is new, so no file already present could satisfy the call without the hub.
    const auto models = supertonicError([&] {
        Supertonic3ResourceDownloader::ensureModels(h.home.path() / "elsewhere", std::string("ane-int4"));
    });
    EXPECT_EQ(models.kind(), Kind::downloadFailed);
    // No fetch leaves anything of its own behind.
    for (const auto& entry : fs::directory_iterator(repo))
        EXPECT_NE(entry.path().filename().string().rfind(".fetch-", 0), 0u) << entry.path();
}

// A loaded store and a synthesizer on top of it, built over freshly written models. The members
// depend on each other in order: root needs the home, and the synthesizer needs the store. The
// synthesizer is optional because it can be made only in the constructor's body, after the files
// exist and are loaded.
struct Engine {
    Home h;
    fs::path root = h.home.path() / "models";
    std::shared_ptr<Supertonic3ModelStore> store;
    std::optional<Supertonic3Synthesizer> synthesizer;
    Engine(VE option, const supertonictest::RepositoryOptions& options = {}) {
        // The files have to be written before loadIfNeeded() looks for them.
        supertonictest::writeRepository(root / "supertonic-3", options);
        store = std::make_shared<Supertonic3ModelStore>(root, Units::cpuOnly, option);
        store->loadIfNeeded();
        // The table maps each ASCII code to itself, so texts in these tests must stay within the
        // first 128 characters.
        std::vector<std::int64_t> indexer;
        for (int i = 0; i < 128; ++i) indexer.push_back(i);
        synthesizer.emplace(store, Supertonic3UnicodeProcessor(indexer));
    }
    // Takes the seconds that each character adds to the predicted duration. Each call overwrites
    // the same file and loads it again.
    Supertonic3VoiceStyle style(float dp) const {
        const fs::path file = h.home.path() / "style.json";
        supertonictest::writeVoiceStyle(file, dp);
        return Supertonic3VoiceStyle::load(file);
    }
};

TEST(Supertonic3Synthesizer, DurationStepsAndSpeed) {
    Engine e(VE::dynamic(Q::int8));
    // "hello." tagged: 15 characters of 0.02 s.
    const auto style = e.style(0.02f);
    // The text gains a full stop before it is measured, so "hello" counts 6 + 9 = 15 characters,
    // or 0.3 s.
    const float d = taggedLength("hello.") * 0.02f;
    auto refined = e.synthesizer->infer("hello", "en", style, 3, 1.0f);
    EXPECT_FLOAT_EQ(refined.duration, d);
    // About 0.3 x 44100 = 13230 samples. The conversion cuts off the fraction, so the expectation
    // repeats the same float arithmetic and does not spell the number out.
    ASSERT_EQ(refined.samples.size(), std::size_t(d * 44100.0f));
    // The sample value reveals the number of refinement steps: 3 steps give 303 here, and 2 steps
    // give 202 in the padding test.
    for (float s : refined.samples) ASSERT_EQ(s, 303.0f);

    // No steps: the noise itself reaches the vocoder, fresh on every call.
    const auto noise = e.synthesizer->infer("hello", "en", style, 0, 1.0f);
    // Refined samples are whole numbers in these models, so a fraction shows that the noise
    // arrived unrefined.
    EXPECT_NE(noise.samples.front(), std::round(noise.samples.front()));
    EXPECT_NE(noise.samples, e.synthesizer->infer("hello", "en", style, 0, 1.0f).samples);

    // Speeds at or below 0.05, or not a number, count as 0.05.
    for (float speed : {0.0f, -1.0f, NAN, 0.05f})
        EXPECT_FLOAT_EQ(e.synthesizer->infer("hello", "en", style, 1, speed).duration, d / 0.05f) << speed;
    // The duration is divided by the speed, so 0.3 s becomes 0.15 s. At the lower limit of 0.05 it
    // becomes 6 s.
    EXPECT_FLOAT_EQ(e.synthesizer->infer("hello", "en", style, 1, 2.0f).duration, d / 2.0f);
    // A predicted 0 s becomes 0.05 s: 2205 samples.
    const auto shortest = e.synthesizer->infer("hello", "en", e.style(0.0f), 1, 1.0f);
    EXPECT_FLOAT_EQ(shortest.duration, 0.05f);
    EXPECT_EQ(shortest.samples.size(), 2205u);

    // Refused before any model runs.
    EXPECT_EQ(supertonicError([&] { e.synthesizer->infer("hello", "en", style, -1, 1.0f); }).kind(),
              Kind::inferenceFailed);
    EXPECT_EQ(supertonicError([&] { e.synthesizer->infer("hello", "xx", style, 1, 1.0f); }).kind(),
              Kind::unsupportedLanguage);
    // Text that is blank after trimming is refused with its own kind of error.
    EXPECT_EQ(supertonicError([&] { e.synthesizer->infer(" \n", "en", style, 1, 1.0f); }).kind(), Kind::emptyText);
    // The synthesizer shares this store and does not keep models of its own, so unloading it here
    // makes the next call fail.
    e.store->unload();
    EXPECT_EQ(supertonicError([&] { e.synthesizer->infer("hello", "en", style, 1, 1.0f); }).kind(),
              Kind::notInitialized);
}

TEST(Supertonic3Synthesizer, PaddingCroppingAndShortWaveforms) {
    // With base chunks of 1024 one latent frame covers 6144 samples but the
    // vocoder makes 3072 of it, so the waveform is shorter than the duration
    // and comes back whole: its length shows the latent length it got.
    const std::string json = Supertonic3Config{{44100, 1024}, {6, 24}}.encode();
    // The bucketed estimator works on 128 frames and the other two on exactly 100. Equal results
    // from all three show that the padding is removed before the vocoder.
    for (VE option : {VE::aneBucketed(Q::int4), VE::dynamic(Q::int4), VE::fp16Dynamic()}) {
        Engine e(option, {.ttsJson = json});
        // 15 characters × 0.924 s = 13.86 s: 100 latent frames (128 in a bucket).
        const auto result = e.synthesizer->infer("hello", "en", e.style(0.924f), 2, 1.0f);
        // 13.86 s at 44100 Hz are 611226 samples, and divided by 6144 that is 99.5, rounded up to
        // 100 frames.
        EXPECT_FLOAT_EQ(result.duration, 13.86f);
        // The vocoder returns 100 x 3072 = 307200 samples, fewer than the duration asks for, so
        // nothing is trimmed. Padding left in place would show as 128 x 3072 = 393216.
        ASSERT_EQ(result.samples.size(), std::size_t(100 * supertonictest::samplesPerFrame));
        // Checking both ends makes sure that the two steps reached the last frame as well as the
        // first.
        EXPECT_EQ(result.samples.front(), 202.0f);
        EXPECT_EQ(result.samples.back(), 202.0f);
    }
    // A longer latent than the largest bucket fails at the model choice.
    Engine e(VE::aneBucketed(Q::int4), {.ttsJson = json});
    // 15 x 5 s = 75 s are 3307500 samples, or 539 latent frames, which is above the limit of 512.
    const auto tooLong = supertonicError([&] { e.synthesizer->infer("hello", "en", e.style(5.0f), 1, 1.0f); });
    EXPECT_EQ(tooLong.kind(), Kind::inferenceFailed);
    EXPECT_EQ(tooLong.detail(), "vector_estimator");
}

TEST(Supertonic3Synthesizer, ModelsThatBreakTheContract) {
    {
        // The predictor is written without its "duration" output, and the error must name the
        // missing output and the stage.
        Engine e(VE::fp16Dynamic(), {.durationOutput = false});
        EXPECT_STREQ(supertonicError([&] { e.synthesizer->infer("hi", "en", e.style(0.02f), 1, 1.0f); }).what(),
                     "Supertonic3 duration_predictor inference failed: missing 'duration' output");
    }
    {
        Engine e(VE::fp16Dynamic(), {.estimatorKeepsSize = false});
        // The estimator returns 19 frames in place of 18, and 144 x 19 = 2736 is the count in the
        // message. The 18 come from 1.2 x 44100 / 3072 = 17.2, rounded up.
        const auto error = supertonicError([&] { e.synthesizer->infer("hi", "en", e.style(0.1f), 1, 1.0f); });
        EXPECT_EQ(error.kind(), Kind::invalidTensorShape);
        // "<en>hi.</en>": 12 × 0.1 s = 1.2 s, 18 latent frames; one more comes back.
        EXPECT_STREQ(error.what(),
                     "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 144, 18], got count=2736");
    }
    {
        Engine e(VE::fp16Dynamic());
        auto style = e.style(0.02f);
        // The style needs 8 x 16 = 128 values, and removing one leaves the 127 that the message
        // reports. The shape is not enforced when the vector is changed but when the tensor is
        // made for the model.
        style.dpValues.pop_back();
        const auto error = supertonicError([&] { e.synthesizer->infer("hi", "en", style, 1, 1.0f); });
        EXPECT_EQ(error.kind(), Kind::invalidTensorShape);
        EXPECT_EQ(error.detail(), "tensor");
        EXPECT_EQ(std::string(error.what()).rfind("Supertonic3 tensor tensor shape mismatch: expected [1, 8, 16], got len=127 (", 0), 0u)
            << error.what();
    }
}

// Zero runs between the spoken pieces (whose samples are all non-zero).
std::vector<std::size_t> silences(const std::vector<float>& samples) {
    // Collects the lengths of the zero runs in order. For {1, 0, 0, 2, 0} the result is {2, 1}.
    std::vector<std::size_t> runs;
    std::size_t run = 0;
    for (float s : samples) {
        // An exact comparison is right here because inserted silence is exactly zero, while the
        // speech of these models is not.
        if (s == 0.0f) {
            ++run;
        } else if (run) {
            // A run is stored when the first non-zero sample ends it. Neighbouring non-zero
            // samples store nothing, because run is then 0.
            runs.push_back(run);
            run = 0;
        }
    }
    // Silence at the very end has no sample after it to close the run.
    if (run) runs.push_back(run);
    return runs;
}

// A home with a complete custom folder, models and one voice, so that the manager tests need no
// download. The style is filled in the constructor's body because its file must be written first.
// Its 0.02 s per character is the factor behind the durations expected below.
struct ManagerHome {
    Home h;
    fs::path custom = h.home.path() / "custom";
    Supertonic3VoiceStyle style;
    ManagerHome() {
        supertonictest::writeRepository(custom / "supertonic-3");
        supertonictest::writeVoiceStyle(custom / "supertonic-3" / "voice_styles" / "M1.json", 0.02f);
        style = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1, custom);
    }
};

TEST(Supertonic3Manager, LifecycleAndCustomFolder) {
    ManagerHome m;
    // Construction alone loads nothing; the manager is unavailable until initialize().
    Supertonic3Manager manager(m.custom, Units::cpuOnly, VE::dynamic(Q::int4));
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(supertonicError([&] { manager.synthesize("hello", "en", m.style); }).kind(), Kind::notInitialized);

    // Models in a folder of the caller's: everything is found there.
    hubtest::LogCapture logs;
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(logs.contains("Supertonic-3 ready (compute units: cpuOnly)"));
    // Keeps the first store alive for the rest of the test, which the comparisons further down
    // depend on.
    const auto first = manager.store();
    EXPECT_EQ(first->repoDir(), m.custom / "supertonic-3");
    // A second initialize() changes nothing: the manager still holds the same store.
    manager.initialize();
    EXPECT_EQ(manager.store(), first);
    EXPECT_TRUE(m.h.hub.requests().empty());

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    // cleanup() unloads the store itself and does not just let go of it, so other holders of the
    // pointer see it empty too.
    EXPECT_FALSE(first->isLoaded());
    EXPECT_EQ(supertonicError([&] { manager.synthesize("hello", "en", m.style); }).kind(), Kind::notInitialized);
    // Cleaning up twice is allowed, and the manager can be initialised again after it.
    manager.cleanup();
    manager.initialize();
    // A new store is made after cleanup(). Since the old one is still held here, its address
    // cannot be reused, and the comparison is meaningful.
    EXPECT_NE(manager.store(), first);
    EXPECT_GT(manager.synthesize("hello", "en", m.style).samples.size(), 0u);

    // A character table that does not read leaves the manager uninitialised.
    std::ofstream(m.custom / "supertonic-3" / "unicode_indexer.json") << "[1, 2, \"three\"]";
    const auto broken = supertonicError([&] { Supertonic3Manager::downloadAndCreate(m.custom, Units::cpuOnly); });
    EXPECT_EQ(broken.kind(), Kind::unicodeIndexerLoadFailed);
    // Entries are counted from 0, so the string "three" is entry 2.
    EXPECT_EQ(broken.detail(), "entry 2 is not a 64-bit integer");
}

TEST(Supertonic3Manager, ChunksAndSilences) {
    ManagerHome m;
    // Creates and initialises in one call, so the manager can be used at once.
    auto manager = Supertonic3Manager::downloadAndCreate(m.custom, Units::cpuOnly, VE::fp16Dynamic());
    const auto& style = m.style;
    // Spaces, tabs and empty paragraphs alone leave no chunk to speak, which is an error and not
    // an empty result.
    EXPECT_EQ(supertonicError([&] { manager->synthesize(" \n\n \t", "en", style); }).kind(), Kind::emptyText);
    EXPECT_EQ(supertonicError([&] { manager->synthesize("hello", "xx", style); }).kind(), Kind::unsupportedLanguage);

    // One chunk: exactly the piece, no silence.
    const auto one = manager->synthesize("Hello there.", "en", style, 1, 1.0f);
    // 12 + 9 = 21 characters of 0.02 s make 0.42 s.
    const float d1 = taggedLength("Hello there.") * 0.02f;
    EXPECT_FLOAT_EQ(one.duration, d1);
    EXPECT_EQ(one.samples.size(), std::size_t(d1 * 44100.0f));
    EXPECT_TRUE(silences(one.samples).empty());

    // Three paragraphs with the default silence: two runs of 2205 zeros.
    const std::string three = "Hello there.\n\nSecond one here.\n\nThird.";
    // 16 + 9 = 25 characters give 0.5 s, and 6 + 9 = 15 give 0.3 s. Each paragraph is tagged
    // separately, so the nine extra characters count once per chunk.
    const float d2 = taggedLength("Second one here.") * 0.02f, d3 = taggedLength("Third.") * 0.02f;
    const auto joined = manager->synthesize(three, "en", style, 1, 1.0f);
    EXPECT_EQ(silences(joined.samples), (std::vector<std::size_t>{2205, 2205}));
    // The gap is counted with the chunk that follows it: 0.42 + 0.55 + 0.35 = 1.32 s.
    EXPECT_FLOAT_EQ(joined.duration, d1 + (d2 + 0.05f) + (d3 + 0.05f));
    // Each piece is cut to whole samples before the pieces are joined, so the expectation adds
    // three converted numbers and does not convert the sum.
    EXPECT_EQ(joined.samples.size(), std::size_t(d1 * 44100.0f) + std::size_t(d2 * 44100.0f) +
                                         std::size_t(d3 * 44100.0f) + 2 * 2205);

    // No silence, and a negative one that lowers the duration per gap.
    EXPECT_TRUE(silences(manager->synthesize(three, "en", style, 1, 1.0f, 0.0f).samples).empty());
    // Nothing is inserted for a negative silence, but the reported duration still changes by -0.1
    // s at both gaps: 1.22 - 0.2 = 1.02 s.
    const auto negative = manager->synthesize(three, "en", style, 1, 1.0f, -0.1f);
    EXPECT_TRUE(silences(negative.samples).empty());
    EXPECT_FLOAT_EQ(negative.duration, d1 + d2 + d3 - 0.2f);
    // The last value is finite, but multiplied by the sample rate it exceeds any possible sample
    // count, so it is refused like infinity and NaN.
    for (float bad : {INFINITY, NAN, 1e30f})
        EXPECT_EQ(supertonicError([&] { manager->synthesize(three, "en", style, 1, 1.0f, bad); }).kind(),
                  Kind::inferenceFailed);

    // Korean and Japanese are cut at 57 characters, the rest at 70.
    const std::string sentence = "This sentence is sixty five characters long, give or take a bit.";
    // The sentence has to lie between the two limits, or the languages below could not be told
    // apart. These checks stop the test if someone edits it out of that range.
    ASSERT_GT(sentence.size(), 57u);
    ASSERT_LE(sentence.size(), 70u);
    // One run of silence means that the text was cut into two chunks, and none means that it
    // stayed whole.
    for (auto [language, gaps] : {std::pair{"en", 0u}, {"de", 0u}, {"ko", 1u}, {"ja", 1u}})
        EXPECT_EQ(silences(manager->synthesize(sentence, language, style, 1, 1.0f).samples).size(), gaps) << language;
}

}  // namespace
