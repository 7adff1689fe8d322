/*
 * Pins down what the analytics code may send: fixed names, coarse buckets and known identifiers in
 * place of raw values. Each test feeds inputs straight to the static functions of Analytics or
 * AnalyticsCatalogue and compares the results with literal strings, so a renamed wire value shows
 * up here as a failure. Free text, local paths and unrecognised model names must come out as
 * nothing or as a generic word such as "custom". The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/dispatch/Tasks.h"
#include "platform/net/HttpClient.h"
#include "scribwell/core/Analytics/Analytics.h"
#include "scribwell/core/Engines/GigaAMEngine.h"
#include "scribwell/core/Engines/WhisperEngine.h"
#include "scribwell/core/LLM/LLMError.h"
#include "scribwell/core/LLM/OpenAICompatible.h"

using namespace scribwell;
using R = Analytics::Reason;

TEST(Analytics, PropertiesRoundTripTheirNames) {
    // The count is pinned, so adding or removing a property fails here until the number is changed
    // on purpose.
    EXPECT_EQ(Analytics::allProperties().size(), 19u);
    // The lookup by name must invert rawValue for each listed property; two properties sharing one
    // raw name would break this for at least one of them.
    for (auto p : Analytics::allProperties()) EXPECT_EQ(Analytics::property(Analytics::rawValue(p)), p);
    EXPECT_EQ(Analytics::rawValue(Analytics::Property::durationBucket), "duration_bucket");
    // Lookup goes by the snake_case wire name, so the C++ spelling of the same property finds
    // nothing.
    EXPECT_FALSE(Analytics::property("durationBucket"));
    EXPECT_EQ(Analytics::rawValue(R::audioTooShort), "audio_too_short");
}

TEST(Analytics, ReducesErrorsToReasons) {
    using platform::NetError;
    using platform::UrlErrorCode;
    // Holds an exception_ptr because the errors have unrelated types, down to a thrown int, and
    // reason() has to sort them all out from that one form.
    struct Case {
        std::exception_ptr error;
        R reason;
        const char* what;
    };
    // The status cases show that order matters: 429 is also an HTTP error of the 4xx range, yet it
    // must give usageLimit, while 499 gives refused and 500 gives httpError. A general status
    // check placed before the one for 429 would break the first case. Failed lookup, failed TLS
    // and no connection all collapse into noNetwork.
    const Case cases[] = {
        {std::make_exception_ptr(LLMError::http(429, "slow down")), R::usageLimit, "429 is a usage limit before http"},
        {std::make_exception_ptr(platform::CancelledError()), R::quit, "cancelled"},
        {std::make_exception_ptr(NetError(UrlErrorCode::timedOut, "t")), R::timedOut, "timeout"},
        {std::make_exception_ptr(NetError(UrlErrorCode::notConnectedToInternet, "n")), R::noNetwork, "offline"},
        {std::make_exception_ptr(NetError(UrlErrorCode::cannotFindHost, "n")), R::noNetwork, "dns"},
        {std::make_exception_ptr(NetError(UrlErrorCode::secureConnectionFailed, "n")), R::noNetwork, "tls"},
        {std::make_exception_ptr(NetError(UrlErrorCode::badServerResponse, "n")), R::unknown, "bad response"},
        {std::make_exception_ptr(OpenAICompatible::EndpointError::invalid("nope")), R::refused, "endpoint"},
        {std::make_exception_ptr(LLMError::http(499, "x")), R::refused, "499"},
        {std::make_exception_ptr(LLMError::redirected("ollama", "http://a", "http://b")), R::refused, "redirected"},
        {std::make_exception_ptr(LLMError::http(500, "x")), R::httpError, "500"},
        {std::make_exception_ptr(LLMError::exit(1, "boom")), R::unknown, "exit"},
        {std::make_exception_ptr(LLMError::emptyResponse("claude")), R::unknown, "empty"},
        {std::make_exception_ptr(std::runtime_error("other")), R::unknown, "other"},
        {std::make_exception_ptr(42), R::unknown, "not an exception"},
    };
    for (const auto& c : cases) EXPECT_EQ(Analytics::reason(c.error), c.reason) << c.what;
}

TEST(Analytics, BucketsDurations) {
    // Lower bounds are inclusive and upper bounds exclusive: 299.9 is still "under_5m" and 300 is
    // already "5_15m". Negative durations land in the lowest bucket. NaN compares false with every
    // number, so it must fall through to the last bucket, "over_2h".
    const std::pair<double, const char*> cases[] = {
        {-5, "under_5m"}, {299.9, "under_5m"}, {300, "5_15m"}, {899.9, "5_15m"}, {900, "15_30m"}, {1800, "30_60m"},
        {3600, "1_2h"},   {7199.9, "1_2h"},    {7200, "over_2h"}, {NAN, "over_2h"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(Analytics::durationBucket(seconds), Analytics::Value(std::string(text))) << seconds;
}

// Two stages are checked: first which settings the catalogue lists and with what kind, then what
// reportableChange makes of a new value for them.
TEST(Analytics, ReportsOnlyFixedValuesOfChoicesAndToggles) {
    auto catalogue = AnalyticsCatalogue::reportableSettings();
    ASSERT_TRUE(catalogue.count("appearance"));
    EXPECT_EQ(catalogue["appearance"], AnalyticsCatalogue::SettingKind::choice({"system", "light", "dark"}));
    EXPECT_EQ(catalogue["menu_bar_icon"], AnalyticsCatalogue::SettingKind::makeToggle());
    // The analytics setting is itself absent from what can be reported.
    EXPECT_FALSE(catalogue.count("analytics"));
    EXPECT_FALSE(catalogue.count("recordings_dir"));  // free text

    // These are named variables because reportableChange takes the new value by pointer, where
    // null stands for no value.
    const nlohmann::json dark = "dark", purple = "purple", yes = true, text = "yes";
    using Change = std::optional<std::pair<std::string, Analytics::Value>>;
    EXPECT_EQ(Analytics::reportableChange({"appearance"}, &dark), Change({"appearance", std::string("dark")}));
    // A value outside the listed choices gives no report at all, so an odd string in the settings
    // isn't passed on.
    EXPECT_EQ(Analytics::reportableChange({"appearance"}, &purple), std::nullopt);
    // With no value, a listed choice is reported as "default", a word that isn't among its three
    // choices.
    EXPECT_EQ(Analytics::reportableChange({"appearance"}, nullptr), Change({"appearance", std::string("default")}));
    EXPECT_EQ(Analytics::reportableChange({"menu_bar_icon"}, &yes), Change({"menu_bar_icon", true}));
    // A toggle accepts a JSON boolean; the string "yes" isn't converted.
    EXPECT_EQ(Analytics::reportableChange({"menu_bar_icon"}, &text), std::nullopt);
    EXPECT_EQ(Analytics::reportableChange({"recordings_dir"}, &text), std::nullopt);
    // An unlisted setting stays silent even when it has no value, so not even the fact that it was
    // reset is reported.
    EXPECT_EQ(Analytics::reportableChange({"recordings_dir"}, nullptr), std::nullopt);
}

TEST(Analytics, NamesOnlyKnownModels) {
    // The ids come from the stores' default manifests, so this test keeps matching when a manifest
    // id changes; the reported names stay literal.
    const std::string whisper = WhisperModelStore::defaultManifest().id, gigaam = GigaAMModelStore::defaultManifest().id;
    // Each row is engine, model text and expected name. The first row names both v2 and v3 and
    // must give "parakeet-v3", so finding v2 in the text can't settle the answer. A model file
    // path becomes "custom", which keeps the path out of the report, and an engine that isn't
    // known gives "unknown" whatever its model.
    const std::tuple<const char*, std::string, const char*> transcription[] = {
        {"parakeet", "parakeet-tdt-0.6b-v2 and 0.6b-v3", "parakeet-v3"},
        {"parakeet", "parakeet-tdt-0.6b-v2", "parakeet-v2"},
        {"parakeet", "mine", "custom"},
        {"openai", "gpt-4o-transcribe-diarize", "gpt-4o-transcribe-diarize"},
        {"openai", "whisper-1", "custom"},
        {"assemblyai", "universal \u00B7 speaker labels", "universal"},
        {"assemblyai", "universal", "universal"},
        {"assemblyai", "universal-2", "custom"},
        {"elevenlabs", "scribe_v2", "scribe_v2"},
        {"whisper", whisper, "whisper-large-v3-turbo"},
        {"whisper", "/home/me/model.bin", "custom"},
        {"gigaam", gigaam, "gigaam-v3"},
        {"mystery", "x", "unknown"},
    };
    for (const auto& [engine, model, name] : transcription)
        EXPECT_EQ(AnalyticsCatalogue::transcriptionModel(engine, model), name) << engine << " " << model;

    // The same idea for summaries, with a model that may be absent. "claude-cli" reports "default"
    // whatever the model says, and "vesky" has a fixed name without one. An unlisted ollama model
    // becomes "custom-local" rather than "custom", and an unknown backend hides even a known model
    // such as gpt-5.
    const std::tuple<const char*, std::optional<std::string>, const char*> summary[] = {
        {"claude-cli", "whatever", "default"},      {"anthropic-api", "claude-opus-5", "claude-opus-5"},
        {"anthropic-api", std::nullopt, "custom"}, {"codex-cli", "gpt-5", "gpt-5"},
        {"openai-api", "gpt-4.1", "custom"},        {"ollama", "qwen3:8b", "qwen3:8b"},
        {"ollama", "llama3", "custom-local"},       {"vesky", std::nullopt, "gpt-5-mini"},
        {"other", "gpt-5", "unknown"},
    };
    for (const auto& [backend, model, name] : summary)
        EXPECT_EQ(AnalyticsCatalogue::summaryModel(backend, model), name) << backend;
}
