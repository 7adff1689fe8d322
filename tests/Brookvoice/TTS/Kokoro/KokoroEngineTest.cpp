// The Kokoro engine end to end on generated stage models: the downloader
// against a loopback hub, the store's all-or-nothing load, the seven-stage
// chain and the manager's passes, voices, lexicons and WAV output.
#include <gtest/gtest.h>

#include <fstream>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Hub/AssetDownloader.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinG2P.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneManager.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneModelStore.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneResourceDownloader.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneSynthesizer.h"
#include "Brookvoice/TTS/KokoroAneError.h"
#include "platform/dispatch/Tasks.h"
#include "platform/env/Environment.h"
#include "platform/ml/MLError.h"
#include "tests/Brookvoice/Hub/FakeHub.h"
#include "tests/Brookvoice/TTS/Kokoro/KokoroFixtures.h"
#include "tests/Brookvoice/TTS/MandarinFixtures.h"
#include "tests/Brookvoice/support/TinyModel.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
namespace fs = std::filesystem;
using kokorotest::samplesPerFrame;

// Runs f and hands back the KokoroAneError it throws, so that a test can check its kind, detail,
// count or text in one expression. Any other exception passes through to the test. If nothing is
// thrown, the failure is recorded and a placeholder error returned, so the checks that follow
// still have an object to read.
template <class F>
KokoroAneError kokoroError(F&& f) {
    try {
        f();
    } catch (const KokoroAneError& e) {
        return e;
    }
    ADD_FAILURE() << "no KokoroAneError";
    return KokoroAneError::downloadFailed("none");
}

// Log lines handed to the system log, by category.
struct LogCapture {
    std::vector<std::pair<std::string, std::string>> lines;
    // Guards lines, which the observer fills and count reads, in case a line is logged from
    // another thread. It also makes the type uncopyable, which suits an object whose address the
    // observer holds.
    std::mutex mutex;
    LogCapture() {
        AppLogger::setSystemLogObserver([this](auto, std::string_view, std::string_view category, std::string_view m) {
            std::lock_guard lock(mutex);
            lines.emplace_back(std::string(category), std::string(m));
        });
    }
    // The observer points at this object, so it has to be detached before the members go.
    ~LogCapture() { AppLogger::setSystemLogObserver({}); }
    int count(const std::string& category, const std::string& prefix) {
        std::lock_guard lock(mutex);
        int n = 0;
        // rfind with position 0 can match only at the start, so this is a prefix test. Callers can
        // leave off the variable end of a message, such as the error text after an opening
        // bracket.
        for (auto& [c, m] : lines)
            if (c == category && m.rfind(prefix, 0) == 0) ++n;
        return n;
    }
};

// A home folder, a loopback hub and the environment pointing at both.
struct Home {
    testsupport::TempDir home;
    hubtest::FakeHub hub;
    // Last of the members, so it is destroyed first: the environment stops naming the hub and the
    // folder before either of them goes.
    std::optional<platform::Environment::Scope> scope;
    // CI is on unless a test asks otherwise. The body runs after the members are built, so the hub
    // already has its address when the map is filled.
    explicit Home(bool ci = true) {
        platform::Environment::Map env{{"HOME", home.path().string()}, {"REGISTRY_URL", hub.baseUrl()},
                                       {"XDG_CACHE_HOME", (home.path() / ".cache").string()}};
        if (ci) env["CI"] = "";
        scope.emplace(env);
    }
    fs::path models() const { return home.path() / ".cache" / "brookvoice" / "Models"; }
    fs::path repo(const std::string& variant) const { return kokorotest::repoFolder(models(), variant); }
    // The English lexicon's folder, which lies beside the variants' model folders and not inside
    // one.
    fs::path kokoro() const { return models() / "kokoro"; }
};

TEST(KokoroAneResourceDownloader, FindsFetchesAndRefuses) {
    Home h;
    const fs::path repo = h.repo("english");
    // The complete set is written before the call, so ensureModels has nothing to fetch and the
    // hub must see no request.
    kokorotest::writeRepository(repo, "english");
    LogCapture log;
    EXPECT_EQ(KokoroAneResourceDownloader::ensureModels(KokoroAneVariant::english), repo);
    EXPECT_TRUE(h.hub.requests().empty());
    EXPECT_EQ(log.count("KokoroAneResourceDownloader", "Kokoro models (english) found in cache at " + repo.string()), 1);

    // Voice packs: from the variant's sub-folder, the name reduced to safe characters.
    h.hub.addFile("Ostrelind/kokoro-82m-coreml", "ANE/x.bin", "0123");
    h.hub.addFile("Ostrelind/kokoro-82m-coreml", "ANE-zh/voices/zf_002.bin", "abcd");
    // The dots and the slash are dropped from "../x". The file asked for is ANE/x.bin, and it
    // lands inside the repository folder, not in its parent.
    EXPECT_EQ(KokoroAneResourceDownloader::ensureVoicePack("../x", repo, KokoroAneVariant::english), repo / "x.bin");
    // Mandarin packs sit in a voices sub-folder both on the hub and on disk. Nothing has created
    // that folder in this test, so the call has to.
    EXPECT_EQ(KokoroAneResourceDownloader::ensureVoicePack("zf_002", h.repo("mandarin"), KokoroAneVariant::mandarin),
              h.repo("mandarin") / "voices" / "zf_002.bin");
    EXPECT_EQ(h.hub.requestsTo("/resolve/main/ANE-zh/voices/zf_002.bin").size(), 1u);
    std::ifstream in(repo / "x.bin");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "0123");
    // Nothing is left of "../" once it is reduced, so it is refused as a name. The message quotes
    // the name as it was given.
    EXPECT_STREQ(kokoroError([&] { KokoroAneResourceDownloader::ensureVoicePack("../", repo, KokoroAneVariant::english); })
                     .what(),
                 "KokoroAne download failed: Invalid voice name: ../");
    try {
        KokoroAneResourceDownloader::ensureVoicePack("missing", repo, KokoroAneVariant::english);
        ADD_FAILURE();
    } catch (const AssetDownloader::Error& e) {
        EXPECT_EQ(e.statusCode(), 404);
        EXPECT_STREQ(e.what(), "Unexpected response (status 404) while downloading missing voice pack");
    }
    // The failed fetch must not leave a file under the final name, or a later call would take it
    // for a cached pack.
    EXPECT_FALSE(fs::exists(repo / "missing.bin"));
    // No stray temporaries are left in the folder.
    for (const auto& entry : fs::directory_iterator(repo))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(KokoroAneResourceDownloader, OptionalMandarinAndEnglishAssetsDegrade) {
    Home h;
    const fs::path repo = h.repo("mandarin");
    fs::create_directories(repo / "g2p");
    // Two of the three tables are on disk and the hub has none, so the third alone decides the
    // outcome: no folder is returned, one warning is logged and no partial file stays behind.
    std::ofstream(repo / "g2p" / "jieba_hmm_start.bin") << "s";
    std::ofstream(repo / "g2p" / "jieba_hmm_emit.bin") << "e";
    LogCapture log;
    EXPECT_FALSE(KokoroAneResourceDownloader::ensureMandarinJiebaHmm(repo));
    EXPECT_EQ(log.count("KokoroAneResourceDownloader", "Jieba HMM asset 'jieba_hmm_trans.bin' unavailable ("), 1);
    EXPECT_FALSE(fs::exists(repo / "g2p" / "jieba_hmm_trans.bin"));
    // Once the hub has the table, the same call succeeds, so the earlier failure was not
    // remembered. The hub keeps it under assets, while it is stored locally under g2p.
    h.hub.addFile("Ostrelind/kokoro-82m-coreml", "ANE-zh/assets/jieba_hmm_trans.bin", "t");
    EXPECT_EQ(KokoroAneResourceDownloader::ensureMandarinJiebaHmm(repo), repo / "g2p");

    // The polyphone model's text files arrive, but without its bundle it stays off.
    h.hub.addFile("Ostrelind/kokoro-82m-coreml", "ANE-zh/g2pw/vocab.txt", "v");
    h.hub.addFile("Ostrelind/kokoro-82m-coreml", "ANE-zh/g2pw/POLYPHONIC_CHARS.txt", "p");
    EXPECT_FALSE(KokoroAneResourceDownloader::ensureMandarinG2pw(repo));
    EXPECT_EQ(log.count("KokoroAneResourceDownloader", "g2pW CoreML bundle missing at "), 1);
    // The text files stay on disk although the call as a whole gave nothing.
    EXPECT_TRUE(fs::exists(repo / "g2pw" / "POLYPHONIC_CHARS.txt"));

    // The pinyin tables are required: a failure ends the call.
    EXPECT_THROW(KokoroAneResourceDownloader::ensureMandarinG2P(repo), AssetDownloader::Error);

    // The English lexicon: nothing (with a warning) when unavailable; an
    // existing file costs no request.
    EXPECT_FALSE(KokoroAneResourceDownloader::ensureEnglishLexicon());
    EXPECT_EQ(log.count("KokoroAneResourceDownloader", "English lexicon cache unavailable ("), 1);
    kokorotest::writeLexicon(h.kokoro(), {{"a", {"a"}}}, {});
    // Drops the requests of the failed attempts above, so the last check counts only the two calls
    // made with a lexicon in place.
    h.hub.clearRequests();
    EXPECT_EQ(KokoroAneResourceDownloader::ensureEnglishLexicon(), h.kokoro());
    // Given a base folder, the lexicon is looked for in its kokoro sub-folder, which is also the
    // path returned.
    const fs::path custom = h.home.path() / "custom";
    kokorotest::writeLexicon(custom / "kokoro", {{"a", {"a"}}}, {});
    EXPECT_EQ(KokoroAneResourceDownloader::ensureEnglishLexicon(custom), custom / "kokoro");
    EXPECT_TRUE(h.hub.requests().empty());
}

TEST(KokoroAneResourceDownloader, DownloadsAnIncompleteModelSetFromTheHub) {
    Home h;
    testsupport::TempDir source;
    kokorotest::writeRepository(source.path(), "english");
    // A model bundle is a folder, so the tree is walked and each regular file is served under its
    // path relative to the repository, below the English variant's ANE folder.
    for (const auto& entry : fs::recursive_directory_iterator(source.path())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        h.hub.addFile("Ostrelind/kokoro-82m-coreml", "ANE/" + fs::relative(entry.path(), source.path()).string(),
                      std::string(std::istreambuf_iterator<char>(in), {}));
    }
    const fs::path base = h.home.path() / "elsewhere";
    kokorotest::writeRepository(kokorotest::repoFolder(base, "english"), "english", "KokoroTail.mlmodelc");
    EXPECT_EQ(KokoroAneResourceDownloader::ensureModels(KokoroAneVariant::english, base),
              kokorotest::repoFolder(base, "english"));
    // Looks for a file inside the bundle, because the bundle folder alone would not show that its
    // contents arrived.
    EXPECT_TRUE(fs::exists(kokorotest::repoFolder(base, "english") / "KokoroTail.mlmodelc" / "model.pt"));
    // With a base folder given, the default folder under the home must not even be created.
    EXPECT_FALSE(fs::exists(h.models()));
}

TEST(KokoroAneModelStore, LoadsAllOrNothingAndCachesVoices) {
    Home h;
    const fs::path repo = h.repo("english");
    kokorotest::writeRepository(repo, "english");
    // No folder is given, so the store uses the default one under the home. The compute units are
    // set to CPU only so that the check on the noise stage below can see them arrive in its
    // configuration.
    KokoroAneModelStore store(std::nullopt, KokoroAneComputeUnits::cpuOnly());
    EXPECT_FALSE(store.isLoaded());
    // Before loadIfNeeded the accessors do not load anything themselves. Each throws an error
    // whose detail names what was asked for.
    EXPECT_EQ(kokoroError([&] { store.model(KokoroAneStage::albert); }).detail(), "KokoroAlbert.mlmodelc");
    EXPECT_EQ(kokoroError([&] { store.vocabulary(); }).detail(), "vocab.json");
    EXPECT_EQ(kokoroError([&] { store.voicePack("af_heart"); }).detail(), "voice pack (repo not initialized)");
    // Here the variant is the ground for refusal, not the missing load.
    EXPECT_EQ(kokoroError([&] { store.mandarinG2PPipeline(); }).detail(),
              "Mandarin G2P requested on a non-mandarin store");

    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(store.model(KokoroAneStage::noise)->configuration().computeUnits, platform::ml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(store.model(KokoroAneStage::noise)->configuration().allowLowPrecisionAccumulationOnGPU);
    // A cached pack survives its file.
    const auto pack = store.voicePack("af_heart");
    // With the file gone, only the copy held by the store can answer the second request.
    fs::remove(repo / "af_heart.bin");
    EXPECT_EQ(store.voicePack("af_heart"), pack);
    store.cleanup();
    EXPECT_FALSE(store.isLoaded());

    // A stage that cannot be loaded, then a malformed vocabulary: the store
    // stays empty each time, and the next call tries again.
    kokorotest::writeVoicePack(repo / "af_heart.bin", 0);
    // The voice pack removed earlier has just been written again, so this stage's program is the
    // only thing wrong with the folder. The platform's own error reaches the caller unwrapped.
    std::ofstream(repo / "KokoroNoise_v2.mlmodelc" / "model.pt") << "not a program";
    EXPECT_THROW(store.loadIfNeeded(), platform::ml::MLError);
    EXPECT_FALSE(store.isLoaded());
    kokorotest::writeRepository(repo, "english");
    // Valid JSON of the wrong shape. The repository was rewritten just before, which repaired the
    // noise stage, so the vocabulary is now the only fault.
    std::ofstream(repo / "vocab.json") << "[1]";
    EXPECT_EQ(kokoroError([&] { store.loadIfNeeded(); }).kind(), KokoroAneError::Kind::vocabParseFailed);
    EXPECT_FALSE(store.isLoaded());
    // The stage files are good this time, yet none is handed out, because the load as a whole
    // failed.
    EXPECT_THROW(store.model(KokoroAneStage::albert), KokoroAneError);

    // A default voice that cannot be had: the error, yet the store is loaded.
    kokorotest::writeRepository(repo, "english");
    fs::remove(repo / "af_heart.bin");
    std::ofstream(repo / "af_heart.bin") << "short";
    EXPECT_EQ(kokoroError([&] { store.loadIfNeeded(); }).kind(), KokoroAneError::Kind::invalidVoicePack);
    EXPECT_TRUE(store.isLoaded());
    // The bad pack is still on disk, but the store counts as loaded, so a second call does not
    // raise its error again.
    EXPECT_NO_THROW(store.loadIfNeeded());
}

TEST(KokoroAneSynthesizer, RunsTheChainAndChecksItsInputs) {
    Home h;
    kokorotest::writeRepository(h.repo("english"), "english");
    KokoroAneModelStore store;
    store.loadIfNeeded();
    // Both style vectors must hold exactly 128 values. The timbre's 0.25 is what the first output
    // sample is compared with, so it has to travel through the whole chain.
    const std::vector<float> s(128, 1.0f), timbre(128, 0.25f);
    const std::vector<std::int32_t> ids{0, 5, 6, 7, 0};

    auto result = KokoroAneSynthesizer::synthesize(ids, s, timbre, 2.0f, store);
    EXPECT_EQ(result.encoderTokens, 5);
    // The generated models give tokens times speed as the frame count: 5 tokens at speed 2 make 10
    // frames.
    EXPECT_EQ(result.acousticFrames, 10);
    // An assertion that ends the test, since front() on an empty vector would be undefined.
    ASSERT_EQ(result.samples.size(), std::size_t(10 * samplesPerFrame));
    EXPECT_EQ(result.samples.front(), 0.25f);
    EXPECT_GE(result.timings.totalMs(), 0);

    // 400 tokens at speed 5 give exactly 2000 frames; 401 are too many,
    // found after postAlbert.
    EXPECT_EQ(KokoroAneSynthesizer::synthesize(std::vector<std::int32_t>(400, 1), s, timbre, 5.0f, store).acousticFrames,
              2000);
    // 401 tokens at speed 5 make 2005 frames, the first token count over the limit at this speed.
    const auto cap = kokoroError([&] {
        KokoroAneSynthesizer::synthesize(std::vector<std::int32_t>(401, 1), s, timbre, 5.0f, store);
    });
    EXPECT_STREQ(cap.what(), "KokoroAne PostAlbert produced T_a=2005 frames > MAX_FRAMES=2000. Chunk the input.");

    // The timbre is empty and thus wrong as well, but the message is about style_s, so that one is
    // checked first.
    EXPECT_STREQ(kokoroError([&] { KokoroAneSynthesizer::synthesize(ids, std::vector<float>(127), {}, 1, store); }).what(),
                 "KokoroAne voice pack is invalid: style_s must be length 128, got 127");
    EXPECT_STREQ(kokoroError([&] { KokoroAneSynthesizer::synthesize(ids, s, std::vector<float>(129), 1, store); }).what(),
                 "KokoroAne voice pack is invalid: style_timbre must be length 128, got 129");
    // The stop is requested before the call, so the chain has to notice it without producing a
    // result.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(KokoroAneSynthesizer::synthesize(ids, s, timbre, 1, store, stop.get_token()), platform::CancelledError);

    // A model that fails names its stage; one without the output names the output.
    testsupport::TempDir broken;
    const fs::path brokenRepo = kokorotest::repoFolder(broken.path(), "english");
    kokorotest::writeRepository(brokenRepo, "english");
    speechtest::TinyModel tail;
    // The tail keeps its input name and only its output is renamed, to "wave". The store therefore
    // loads it, and the error comes when the chain looks for "audio".
    tail.inputs = {{"x_pre", "float32", {1, 2}, {{"shapeRange", {{1, 1}, {1, 5000}}}}}};
    tail.outputs = {{"wave", "float32", {1, 2}, {{"shapeRange", {{1, 1}, {1, 5000}}}}}};
    tail.body = "return {\"wave\": x_pre}";
    tail.write(brokenRepo / "KokoroTail.mlmodelc");
    // A second store on its own base folder, so the first one keeps its working tail for the check
    // after this.
    KokoroAneModelStore other(broken.path());
    other.loadIfNeeded();
    const auto missing = kokoroError([&] { KokoroAneSynthesizer::synthesize(ids, s, timbre, 1, other); });
    EXPECT_STREQ(missing.what(), "KokoroAne stage 'tail' returned unexpected shape (expected MLMultiArray for 'audio', got nil).");
    // An empty token list is not caught by the input checks. It fails inside the first stage,
    // whose name becomes the detail.
    const auto failed = kokoroError([&] { KokoroAneSynthesizer::synthesize({}, s, timbre, 1, store); });
    EXPECT_EQ(failed.kind(), KokoroAneError::Kind::predictionFailed);
    EXPECT_EQ(failed.detail(), "albert");
}

TEST(KokoroAneManager, SpeaksPhonemesInPassesWithVoices) {
    Home h;
    const fs::path repo = h.repo("english");
    kokorotest::writeRepository(repo, "english");
    // A second voice whose values differ from the default's, so the first sample tells which voice
    // was used.
    kokorotest::writeVoicePack(repo / "bf_two.bin", 1.0f);
    KokoroAneManager manager;
    // Constructing the manager loads nothing; the first synthesis below does.
    EXPECT_FALSE(manager.isAvailable());

    // 510 characters: one pass of 512 tokens.
    const std::string exact(510, 'a');
    auto one = manager.synthesizeFromPhonemesDetailed(exact);
    EXPECT_TRUE(manager.isAvailable());
    // The 510 characters gain one id at each end, which makes 512 tokens. At the default speed
    // that is also the number of frames.
    EXPECT_EQ(one.encoderTokens, 512);
    EXPECT_EQ(one.samples.size(), std::size_t(512 * samplesPerFrame));
    // The second argument is the number of characters, not tokens: the voice's values are chosen
    // by the length of the phoneme string.
    EXPECT_EQ(one.samples[0], kokorotest::sampleValue(0, 510));

    // 300 + 1 + 210 = 511 characters, one over the limit. Phonemes handed in directly are refused
    // at that length and not split.
    const std::string tooLong = std::string(300, 'a') + " " + std::string(210, 'b');
    EXPECT_EQ(kokoroError([&] { manager.synthesizeFromPhonemes(tooLong); }).count(), 511);
    // English text whose phonemes are 511 characters (the custom lexicon
    // spells them) goes in two passes, joined with no gap.
    manager.setEnglishCustomLexicon({{"alpha", std::string(300, 'a')}, {"beta", std::string(210, 'b')}});
    EXPECT_EQ(manager.phonemes("alpha beta"), tooLong);
    auto two = manager.synthesizeDetailed("alpha beta");
    // The split falls at the space, which belongs to neither pass. Each part gets its own pair of
    // end ids: 300 + 2 and 210 + 2, together 514 tokens.
    EXPECT_EQ(two.encoderTokens, 302 + 212);
    ASSERT_EQ(two.samples.size(), std::size_t((302 + 212) * samplesPerFrame));
    // The first and last samples differ because each pass picks its voice values by its own
    // length, 300 and then 210, and not by that of the whole text.
    EXPECT_EQ(two.samples.front(), kokorotest::sampleValue(0, 300));
    EXPECT_EQ(two.samples.back(), kokorotest::sampleValue(0, 210));

    // Voices: named per call, or the default after it changes.
    EXPECT_EQ(manager.synthesizeFromPhonemesDetailed("ab", "bf_two").samples[0], kokorotest::sampleValue(1, 2));
    // Replaces the voice used when a call names none, so the call after it and the WAV below speak
    // with bf_two.
    manager.setDefaultVoice("bf_two");
    EXPECT_EQ(manager.synthesizeFromPhonemesDetailed("abc").samples[0], kokorotest::sampleValue(1, 3));
    // The voice is neither on disk nor on the hub, and the downloader's error comes through as it
    // is.
    EXPECT_THROW(manager.synthesizeFromPhonemes("a", "no_such"), AssetDownloader::Error);

    // WAV: English is normalised to full scale.
    const auto wav = manager.synthesizeFromPhonemes("ab");
    // A 44-byte header, then 16-bit samples: "ab" is 2 + 2 = 4 tokens, so 4 frames at two bytes a
    // sample.
    ASSERT_EQ(wav.size(), 44u + 4 * samplesPerFrame * 2);
    // Joins the two little-endian bytes of the first sample after the header.
    EXPECT_EQ(std::int16_t(wav[44] | (wav[45] << 8)), 32767);

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
}

TEST(KokoroAneManager, EnglishTextThroughLexiconsAndOverrides) {
    Home h;
    kokorotest::writeRepository(h.repo("english"), "english");
    LogCapture log;
    KokoroAneManager manager;
    // No lexicon file: the hub has none, so custom entries and the (empty,
    // under CI) fallback serve, and no phonemizer is kept.
    manager.setEnglishCustomLexicon({{"hello", "həlo"}});
    // The lookup ignores case. The word that nothing can pronounce vanishes together with the
    // space before it, while the punctuation stays.
    EXPECT_EQ(manager.phonemes("Hello, unknown!"), "həlo,!");
    EXPECT_FALSE(manager.hasStoredEnglishPhonemizer());
    // With CI set, a lexicon that is merely absent draws no warning from the manager. A broken
    // file does, as the end of this test checks.
    EXPECT_EQ(log.count("KokoroAneManager", "English lexicon unavailable ("), 0);

    kokorotest::writeLexicon(h.kokoro(), {{"hello", {"h", "e", "l", "o"}}, {"world", {"w", "o", "r", "l", "d"}},
                                          {"two", {"t", "u"}}},
                             {{"A", {"e", "i"}}, {"I", {"a", "i"}}});
    manager.setEnglishCustomLexicon({});
    // The digit is spoken as the word "two". "AI" is not among the words, so it is spelled from
    // the letter table, with a space between the letters.
    EXPECT_EQ(manager.phonemes("Hello world 2 AI"), "helo world tu ei ai");
    EXPECT_TRUE(manager.hasStoredEnglishPhonemizer());
    // A new override reaches the next call although a phonemizer was kept.
    manager.setEnglishCustomLexicon({{"world", "wɜld"}});
    // The custom entry wins over the lexicon's own "world", while "hello" still comes from the
    // file.
    EXPECT_EQ(manager.phonemes("hello world"), "helo wɜld");

    // A lexicon file that fails to load: a warning on each call, still speaking.
    std::ofstream(h.kokoro() / "us_lexicon_cache.json") << "{broken";
    // A new manager is needed, because the first one keeps the phonemizer it built from the good
    // file and would not notice the broken one.
    KokoroAneManager fresh;
    fresh.setEnglishCustomLexicon({{"hello", "həlo"}});
    EXPECT_EQ(fresh.phonemes("hello"), "həlo");
    EXPECT_EQ(fresh.phonemes("hello"), "həlo");
    // Two calls, two warnings: the failed load is tried again each time. The count is taken before
    // the synthesis below, which may add its own.
    EXPECT_EQ(log.count("KokoroAneManager", "English lexicon unavailable ("), 2);
    EXPECT_GT(fresh.synthesizeDetailed("hello").samples.size(), 0u);
}

TEST(KokoroAneManager, JapaneseSpeaksOnlyPhonemesUnscaled) {
    Home h;
    kokorotest::writeRepository(h.repo("japanese"), "japanese");
    // Sample values around 3 lie far above full scale, so the conversion to 16 bits has to limit
    // them.
    kokorotest::writeVoicePack(h.repo("japanese") / "voices" / "jf_loud.bin", 3.0f);
    KokoroAneManager manager(KokoroAneVariant::japanese);
    // The voice is named in advance, so it is in place before the first synthesis.
    manager.initialize(std::vector<std::string>{"jf_loud"});
    EXPECT_TRUE(manager.isAvailable());
    const std::string message =
        "KokoroAne input processing failed: Japanese variant has no text G2P frontend; call "
        "synthesizeFromPhonemes(_:voice:speed:) with pre-computed IPA (see #698).";
    // Both ways in from text are refused with the same message. Only ready-made phonemes are
    // spoken.
    EXPECT_EQ(kokoroError([&] { manager.phonemes("konnichiwa"); }).what(), message);
    EXPECT_EQ(kokoroError([&] { manager.synthesize("konnichiwa"); }).what(), message);
    // Unscaled: 0.0 + 1/1024 stays small; a loud voice clips at full scale.
    const auto quiet = manager.synthesizeFromPhonemes("ko");
    // 32767 / 1024 is just under 32 and is cut to 31. Scaling to the peak, as for English, would
    // give 32767 here.
    EXPECT_EQ(std::int16_t(quiet[44] | (quiet[45] << 8)), std::int16_t(32767.0f / 1024.0f));
    const auto loud = manager.synthesizeFromPhonemes("ko", "jf_loud");
    // Limited, not wrapped: an unlimited value near 3 x 32767 would not fit 16 bits.
    EXPECT_EQ(std::int16_t(loud[44] | (loud[45] << 8)), 32767);
}

TEST(KokoroAneManager, MandarinRouteBuildsThePipelineOnce) {
    Home h;
    const fs::path repo = h.repo("mandarin");
    kokorotest::writeRepository(repo, "mandarin");
    fs::create_directories(repo / "g2p");
    // One record each for 你 (U+4F60) and 好 (U+597D). The stream is a temporary, so the file is
    // closed at the end of the statement, before anything reads it.
    std::ofstream(repo / "g2p" / "pinyin_single.bin", std::ios::binary)
        << mandarintest::singleRecord(0x4F60, {"nǐ"}) << mandarintest::singleRecord(0x597D, {"hǎo"});
    std::ofstream(repo / "g2p" / "pinyin_phrases.bin", std::ios::binary)
        << mandarintest::phraseRecord("你好", {"nǐ", "hǎo"});
    // Segmentation tables present but truncated; the polyphone assets are there
    // with a corrupt model.
    for (const char* name : {"jieba_hmm_start.bin", "jieba_hmm_trans.bin", "jieba_hmm_emit.bin"})
        std::ofstream(repo / "g2p" / name) << "xx";
    // An empty bundle folder: it exists, so the polyphone assets count as present, but loading the
    // model fails.
    fs::create_directories(repo / "g2pw" / "g2pw.mlmodelc");
    std::ofstream(repo / "g2pw" / "vocab.txt") << "[PAD]\n";
    std::ofstream(repo / "g2pw" / "POLYPHONIC_CHARS.txt") << "";

    LogCapture log;
    KokoroAneManager manager(KokoroAneVariant::mandarin);
    // The variant is right this time, but no load has set the folder yet, so the detail differs
    // from the English store's.
    EXPECT_EQ(kokoroError([&] { manager.store()->mandarinG2PPipeline(); }).detail(), "Mandarin G2P (repo not initialized)");
    EXPECT_EQ(manager.phonemes("abc ˈə"), "abc ˈə");  // no Han characters: unchanged

    const MandarinCustomLexicon lexicon = MandarinCustomLexicon::parse("你好 ni2 hao3\n");
    manager.setMandarinCustomLexicon(lexicon);
    const std::string spoken = manager.phonemes("你好");
    // Built straight from the two pinyin tables and the lexicon, with no segmentation tables or
    // polyphone model. Equal output means that the manager's pipeline, having lost both, falls
    // back to this plain form.
    const MandarinG2P reference(MandarinPinyinDict::load(repo / "g2p" / "pinyin_single.bin",
                                                         repo / "g2p" / "pinyin_phrases.bin"),
                                lexicon);
    EXPECT_EQ(spoken, reference.phonemize("你好"));
    EXPECT_EQ(log.count("KokoroAneModelStore", "Jieba HMM tables failed to parse ("), 1);
    EXPECT_EQ(log.count("KokoroAneModelStore", "g2pW load failed ("), 1);
    // The counts match the files written above, one phrase and two single characters, and both
    // optional parts are reported off. A single line means that the pipeline was built once.
    EXPECT_EQ(log.count("KokoroAneModelStore",
                        "Loaded Mandarin G2P (phrases=1, singles=2, jieba=false, g2pw=off)"), 1);
    EXPECT_EQ(manager.store()->mandarinG2PPipeline(), manager.store()->mandarinG2PPipeline());

    // The lexicon survives a clean-up and reaches the rebuilt pipeline.
    manager.cleanup();
    EXPECT_EQ(manager.phonemes("你好"), spoken);
    // The capture covers the whole test, so 2 is one build before the clean-up and one after.
    EXPECT_EQ(log.count("KokoroAneModelStore", "Loaded Mandarin G2P"), 2);
    // An empty lexicon takes the earlier entry away again, so the expected phonemes come from the
    // tables alone.
    manager.setMandarinCustomLexicon(MandarinCustomLexicon{});
    EXPECT_EQ(manager.phonemes("你好"),
              MandarinG2P(reference.dict(), MandarinCustomLexicon{}).phonemize("你好"));
}

}  // namespace
