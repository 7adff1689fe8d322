// The model catalogue: repositories, file names, registry URLs and proxies,
// and the texts of download errors.
#include <gtest/gtest.h>

#include "Brookvoice/Hub/DomainError.h"
#include "Brookvoice/Hub/DownloadError.h"
#include "Brookvoice/Hub/LocalMirror.h"
#include "Brookvoice/Hub/ModelNames.h"
#include "Brookvoice/Hub/ModelRegistry.h"
#include "Brookvoice/Hub/Repo.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/Hub/LogCapture.h"

using namespace brookvoice;
using NameSet = ModelNames::NameSet;

TEST(Repo, TableRowsThatBreakThePattern) {
    struct Row {
        Repo repo;
        std::string remotePath;
        std::optional<std::string> subPath;
        std::string folderName;
    };
    const Row rows[] = {
        {Repo::vad, "Ostrelind/silero-vad-coreml", std::nullopt, "silero-vad"},
        {Repo::parakeetV2, "Ostrelind/parakeet-tdt-0.6b-v2-coreml", std::nullopt, "parakeet-tdt-0.6b-v2"},
        {Repo::parakeetCtc110m, "Ostrelind/parakeet-ctc-110m-coreml", std::nullopt, "parakeet-ctc-110m-coreml"},
        {Repo::parakeetTdtCtc110m, "Ostrelind/parakeet-tdt-ctc-110m-coreml", std::nullopt, "parakeet-tdt-ctc-110m"},
        {Repo::parakeetJa, "Ostrelind/parakeet-0.6b-ja-coreml", std::nullopt, "parakeet-ja"},
        {Repo::nemotronMultilingual, "Ostrelind/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", std::nullopt,
         "nemotron-multilingual"},
        {Repo::nemotronStreaming560, "Ostrelind/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms",
         "nemotron-streaming/560ms"},
        {Repo::parakeetEou320, "Ostrelind/parakeet-realtime-eou-120m-coreml", "320ms", "parakeet-eou-streaming/320ms"},
        {Repo::kokoro, "Ostrelind/kokoro-82m-coreml", std::nullopt, "kokoro"},
        {Repo::kokoroAneZh, "Ostrelind/kokoro-82m-coreml", "ANE-zh", "kokoro-82m-coreml/ANE-zh"},
        {Repo::lseendCallHome, "Ostrelind/ls-eend-coreml", "optimized/ch", "ls-eend/ch"},
        {Repo::styletts2, "Ostrelind/StyleTTS-2-coreml", "iteration_3/compiled", "styletts2"},
        {Repo::cohereTranscribeCoreml, "Ostrelind/cohere-transcribe-03-2026-coreml", "q8", "cohere-transcribe/q8"},
        {Repo::diarizer, "Ostrelind/speaker-diarization-coreml", std::nullopt, "speaker-diarization"},
        {Repo::pocketTts, "Ostrelind/pocket-tts-coreml", std::nullopt, "pocket-tts"},
        {Repo::multilingualG2p, "Ostrelind/riravez-o2z-evu5-duzavi", std::nullopt, "charsiu-g2p-byt5"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.repo.rawValue());
        EXPECT_EQ(row.repo.remotePath(), row.remotePath);
        EXPECT_EQ(row.repo.subPath(), row.subPath);
        EXPECT_EQ(row.repo.folderName(), row.folderName);
    }
    EXPECT_EQ(Repo(Repo::parakeetEou160).name(), "parakeet-realtime-eou-120m-coreml/160ms");
}

TEST(Repo, RawValuesRoundTripAndOrderIsFixed) {
    const auto& all = Repo::allCases();
    ASSERT_EQ(all.size(), 32u);
    EXPECT_EQ(all[22], Repo::lseendAmi);
    int withSubPath = 0;
    for (const auto& repo : all) {
        EXPECT_EQ(Repo::fromRawValue(repo.rawValue()), repo);
        EXPECT_EQ(repo.rawValue(), "Ostrelind/" + repo.name());
        if (repo.subPath()) ++withSubPath;
    }
    EXPECT_EQ(withSubPath, 15);
    EXPECT_FALSE(Repo::fromRawValue("Ostrelind/ls-eend-coreml"));  // a remote path, not a raw value
    EXPECT_FALSE(Repo::fromRawValue("ostrelind/silero-vad-coreml"));
    EXPECT_EQ(Repo::fromRawValue("Ostrelind/ls-eend-coreml/optimized/ch"), Repo::lseendCallHome);
}

TEST(ModelNames, RequiredNamesPerRepositoryAndVariant) {
    struct Case {
        Repo repo;
        std::optional<std::string> variant;
        NameSet expected;
    };
    const NameSet v3Int8{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"};
    const Case cases[] = {
        {Repo::parakeetV3, std::nullopt, v3Int8},
        {Repo::parakeetV3, "INT4", v3Int8},  // case-sensitive
        {Repo::parakeetV3, "int4",
         {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetTdtCtc110m, std::nullopt, {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::parakeetJa, std::nullopt,
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}},
        {Repo::diarizer, "Offline", {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
        {Repo::diarizer, "offline",
         {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc", "plda-parameters.json"}},
        {Repo::senseVoiceSmall, "fp16", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::senseVoiceSmall, "fp32", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc"}},
        {Repo::sortformer, "v3/fp16/Sortformer_v2.1.mlmodelc", {"v3/fp16/Sortformer_v2.1.mlmodelc"}},
        {Repo::lseendAmi, "100ms/ls_eend_ami_100ms", {"100ms/ls_eend_ami_100ms.mlmodelc"}},
        {Repo::styletts2, "t512", ModelNames::StyleTTS2::requiredModels()},
        {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
        {Repo::parakeetUnified, "offline-fp16",
         {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json",
          "metadata.json", "parakeet_unified_encoder.mlmodelc"}},
        {Repo::parakeetUnified, "offline",
         {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json",
          "metadata.json", "parakeet_unified_encoder_int8.mlmodelc"}},
        {Repo::parakeetUnified, "streaming-fp16",
         {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json",
          "metadata.json"}},
        {Repo::supertonic3, "dyn-",
         {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc", "tts.json", "unicode_indexer.json",
          "VectorEstimatorVariants/VectorEstimator_.mlmodelc"}},
        {Repo::supertonic3, "ane-int8",
         {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc", "tts.json", "unicode_indexer.json",
          "VectorEstimatorVariants/VectorEstimator_L128_int8.mlmodelc",
          "VectorEstimatorVariants/VectorEstimator_L256_int8.mlmodelc",
          "VectorEstimatorVariants/VectorEstimator_L512_int8.mlmodelc"}},
        {Repo::nemotronStreaming2240, std::nullopt,
         {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
          "decoder_joint.mlmodelc", "tokenizer.json", "metadata.json"}},
        {Repo::kokoroAneZh, std::nullopt,
         {"KokoroAlbert.mlmodelc", "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc", "KokoroProsody.mlmodelc",
          "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc", "KokoroTail.mlmodelc", "vocab.json",
          "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"}},
        {Repo::pocketTts, std::nullopt,
         {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc",
          "constants_bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repo.rawValue() + " / " + c.variant.value_or("<none>"));
        EXPECT_EQ(ModelNames::getRequiredModelNames(c.repo, c.variant), c.expected);
    }
    auto lseend = ModelNames::getRequiredModelNames(Repo::lseendAmi);
    EXPECT_EQ(lseend.size(), 20u);
    EXPECT_TRUE(lseend.count("300ms/ls_eend_dih2_300ms.mlmodelc"));
    EXPECT_EQ(ModelNames::StyleTTS2::allModels().size(), 14u);
    EXPECT_TRUE(ModelNames::StyleTTS2::bucketModels(512).empty());
}

TEST(ModelNames, VariantNameRules) {
    using namespace ModelNames;
    EXPECT_EQ(Supertonic3::vectorEstimatorName(std::nullopt, std::nullopt), "VectorEstimator");
    EXPECT_EQ(Supertonic3::vectorEstimatorName(std::nullopt, 256), "VectorEstimator_L256");
    EXPECT_EQ(Supertonic3::vectorEstimatorName("int8", 128), "VectorEstimator_L128_int8");
    EXPECT_EQ(Supertonic3::vectorEstimatorFileFor(std::nullopt, std::nullopt), "VectorEstimator.mlmodelc");
    EXPECT_EQ(LSEEND::name(LSEEND::Variant::callhome, LSEEND::StepSize::step300ms), "ls_eend_ch_300ms");
    EXPECT_EQ(LSEEND::fileName(LSEEND::Variant::callhome, LSEEND::StepSize::step300ms), "300ms/ls_eend_ch_300ms.mlmodelc");
    EXPECT_EQ(LSEEND::defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
    EXPECT_EQ(LSEEND::repo(LSEEND::Variant::dihard3), Repo::lseendDihard3);
    EXPECT_FALSE(LSEEND::stepFromRaw(0));
    EXPECT_FALSE(LSEEND::stepFromRaw(6));
    EXPECT_EQ(Sortformer::fileName(Sortformer::Variant::efficientV2_1, Sortformer::ModelPrecision::palettized),
              "v3/palettized/SortformerEfficient_v2.1.mlmodelc");
    EXPECT_EQ(Sortformer::offlineBundle(Sortformer::ModelPrecision::fp16), "v3/fp16/SortformerOffline_v2.1.mlmodelc");
    EXPECT_EQ(Sortformer::requiredModels().size(), 7u);
    EXPECT_EQ(ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
              ParakeetUnified::streamingEncoderInt8File);
    EXPECT_EQ(PocketTTS::requiredModels(PocketTtsPrecision::int8).count("flowlm_stepv2.mlmodelc"), 1u);
    EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int4), "EncoderInt4.mlmodelc");
    EXPECT_FALSE(parakeetEncoderPrecisionFromRaw("Int8"));
}

TEST(ModelNames, SortformerConfigurationsAndCompatibility) {
    using namespace ModelNames::Sortformer;
    SortformerConfig noVariant;
    EXPECT_FALSE(bundle(noVariant));
    for (auto variant : allVariants()) {
        auto config = defaultConfiguration(variant);
        EXPECT_EQ(config.modelVariant, variant);
        EXPECT_TRUE(isCompatible(variant, config));
        EXPECT_EQ(bundle(config), fileName(variant));
        auto otherFifo = config;
        otherFifo.fifoLen += 1;
        EXPECT_FALSE(isCompatible(variant, otherFifo));
        auto otherCache = config;
        otherCache.spkcacheLen = 100;
        EXPECT_FALSE(isCompatible(variant, otherCache));
    }
    auto high = defaultConfiguration(Variant::highContextV2_1);
    EXPECT_EQ(high.chunkLen, 340);
    EXPECT_EQ(high.chunkRightContext, 40);
    EXPECT_EQ(high.spkcacheUpdatePeriod, 340);
    EXPECT_FALSE(isCompatible(Variant::fastV2, high));
}

TEST(ModelRegistry, BaseURLOrderAndURLForms) {
    {
        platform::Environment::Scope env({{"REGISTRY_URL", "http://a.test"}, {"MODEL_REGISTRY_URL", "http://b.test"}});
        EXPECT_EQ(ModelRegistry::baseURL(), "http://a.test");
    }
    {
        platform::Environment::Scope env(platform::Environment::Map{{"MODEL_REGISTRY_URL", "http://b.test/"}});
        EXPECT_EQ(ModelRegistry::resolveModel("Ostrelind/kokoro-82m-coreml", "us_lexicon_cache.json"),
                  "http://b.test//Ostrelind/kokoro-82m-coreml/resolve/main/us_lexicon_cache.json");
        EXPECT_EQ(ModelRegistry::apiModels("O/r", "tree/main"), "http://b.test//api/models/O/r/tree/main");
        EXPECT_EQ(ModelRegistry::resolveDatasetBase("O/d"), "http://b.test//datasets/O/d/resolve/main");
    }
    {
        platform::Environment::Scope env(platform::Environment::Map{});
        EXPECT_EQ(ModelRegistry::baseURL(), ModelRegistry::defaultBaseURL);
        EXPECT_EQ(ModelRegistry::apiDatasets("O/d", "x"), std::string(ModelRegistry::defaultBaseURL) + "/api/datasets/O/d/x");
    }
    {
        platform::Environment::Scope env(platform::Environment::Map{{"REGISTRY_URL", ""}});
        try {
            ModelRegistry::resolveModel("O/r", "a b");
            FAIL() << "an empty base gives no URL";
        } catch (const ModelRegistry::Error& e) {
            EXPECT_EQ(e.text(), "/O/r/resolve/main/a b");
            EXPECT_STREQ(e.what(), "Invalid URL construction: /O/r/resolve/main/a b");
        }
    }
}

// A local mirror is named by an absolute file URL of this computer.
TEST(ModelRegistry, AFileURLNamesALocalMirror) {
    const struct {
        std::string base;
        std::optional<std::string> folder;  // absent: refused
    } cases[] = {
        {"file:///srv/models", "/srv/models"},
        {"FILE:///srv/models/", "/srv/models/"},
        {"file://localhost/srv/my%20models", "/srv/my models"},
        {"file:///", "/"},
        {"", std::nullopt},
        {"file://server/srv/models", std::nullopt},
        {"file:/srv/models", std::nullopt},
        {"file:srv/models", std::nullopt},
        {"file:///srv/my models", std::nullopt},  // a space is no URL character
        {"file:///srv/%zz", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        platform::Environment::Scope env(platform::Environment::Map{{"REGISTRY_URL", c.base}});
        if (c.base.find(' ') == std::string::npos) {
            EXPECT_EQ(LocalMirror::localPath(c.base), c.folder);
        }
        if (c.folder) {
            EXPECT_EQ(ModelRegistry::resolveModel("O/r", "f.bin"), c.base + "/O/r/resolve/main/f.bin");
            EXPECT_EQ(ModelRegistry::apiModels("O/r", "tree/main"), c.base + "/api/models/O/r/tree/main");
        } else {
            EXPECT_THROW(ModelRegistry::resolveModel("O/r", "f.bin"), ModelRegistry::Error);
        }
    }
    EXPECT_FALSE(LocalMirror::localPath("file://"));
    EXPECT_FALSE(LocalMirror::localPath("http://localhost/srv"));
}

TEST(ModelRegistry, ASetBaseURLWinsOverTheEnvironmentForGood) {
    // The override lasts for the process: try it in a child.
    EXPECT_EXIT(
        {
            platform::Environment::Scope env(platform::Environment::Map{{"REGISTRY_URL", "http://env.test"}});
            ModelRegistry::setBaseURL("http://mirror.test/hub");
            bool ok = ModelRegistry::baseURL() == "http://mirror.test/hub" &&
                      ModelRegistry::resolveModel("O/r", "f.bin") == "http://mirror.test/hub/O/r/resolve/main/f.bin";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ModelRegistry, ProxySettingsFromTheEnvironment) {
    hubtest::LogCapture log;
    {
        platform::Environment::Scope env({{"https_proxy", "http://proxy.example:3128"}, {"HTTP_PROXY", "http://x:1"}});
        auto settings = ModelRegistry::configureProxySettings();
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->https, (ProxyEntry{true, "proxy.example", 3128}));
        EXPECT_FALSE(settings->http);
        EXPECT_TRUE(log.contains("Configured HTTPS proxy: proxy.example:3128"));
    }
    {
        platform::Environment::Scope env({{"http_proxy", "proxy.example:8080"}, {"https_proxy", "http://user:pw@h"}});
        EXPECT_FALSE(ModelRegistry::configureProxySettings());
        EXPECT_TRUE(log.contains("Invalid HTTP proxy URL: proxy.example:8080"));
        // The proxy's credentials never reach the log.
        EXPECT_TRUE(log.contains("Invalid HTTPS proxy URL: http://***@h"));
    }
    {
        platform::Environment::Scope env(platform::Environment::Map{{"http_proxy", "admin:s3cret@proxy.example"}});
        EXPECT_FALSE(ModelRegistry::configureProxySettings());
        EXPECT_TRUE(log.contains("Invalid HTTP proxy URL: ***@proxy.example"));
    }
    for (const auto& message : log.messages())
        EXPECT_TRUE(message.find("pw@") == std::string::npos && message.find("s3cret") == std::string::npos)
            << "a proxy password was logged: " << message;
    EXPECT_EQ(ModelRegistry::parseProxyURL("socks5://u:p@[::1]:1080/path", "HTTP"), (ProxyEntry{true, "::1", 1080}));
    EXPECT_FALSE(ModelRegistry::parseProxyURL("http://h:1", "SOCKS"));
}

TEST(DownloadError, Texts) {
    // Without a mirror set, the public hub answers.
    platform::Environment::Scope publicHub(platform::Environment::Map{});
    EXPECT_STREQ(DownloadError::modelMissing("Ostrelind/speaker-diarization-coreml", {"FBank.mlmodelc", "plda-parameters.json"}).what(),
                 "Brookvoice offline mode: required models missing for Ostrelind/speaker-diarization-coreml: "
                 "FBank.mlmodelc, plda-parameters.json");
    EXPECT_STREQ(DownloadError::networkDisabled("download(a/b.bin)").what(),
                 "Brookvoice offline mode: download(a/b.bin) blocked");
    EXPECT_STREQ(DownloadError::invalidArtifact("x.bin", "empty file").what(),
                 "Downloaded artifact for x.bin is invalid (empty file); refusing to cache it.");
    EXPECT_STREQ(DownloadError::downloadFailed("x.bin", std::make_exception_ptr(DomainError::http(404))).what(),
                 "Failed to download x.bin: The operation couldn't be completed. (HTTP error 404.)");
    EXPECT_STREQ(DownloadError::rateLimited(429, "Rate limited while listing files (HTTP 429)").what(),
                 "Hugging Face rate limit encountered: Rate limited while listing files (HTTP 429)");
    EXPECT_STREQ(DownloadError::htmlErrorResponse("p", "<html>").what(),
                 "HuggingFace returned HTML instead of JSON for p (rate limit or server issue): <html>");
    EXPECT_STREQ(DownloadError::invalidResponse().what(), "Received an invalid response from Hugging Face.");
    EXPECT_STREQ(DownloadError::modelNotFound("a").what(), "Model file not found: a");

    // With a mirror set, the answers are the mirror's: it is named (without
    // the user information of its URL), the public hub is not.
    platform::Environment::Scope mirror(platform::Environment::Map{{"REGISTRY_URL", "http://ann:secret@mirror.test:8080/hub"}});
    EXPECT_STREQ(DownloadError::invalidResponse().what(),
                 "Received an invalid response from the model mirror http://***@mirror.test:8080/hub.");
    EXPECT_STREQ(DownloadError::rateLimited(429, "Rate limited while listing files (HTTP 429)").what(),
                 "The model mirror http://***@mirror.test:8080/hub is limiting requests: Rate limited while listing "
                 "files (HTTP 429)");
    EXPECT_STREQ(DownloadError::htmlErrorResponse("p", "<html>").what(),
                 "The model mirror http://***@mirror.test:8080/hub returned HTML instead of JSON for p (rate limit or "
                 "server issue): <html>");
}
