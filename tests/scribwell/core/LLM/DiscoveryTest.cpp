#include <gtest/gtest.h>

#include "scribwell/core/Config/Config.h"
#include "scribwell/core/LLM/LLMBackend.h"
#include "scribwell/core/LLM/MeetingEgress.h"
#include "scribwell/core/LLM/Tooling.h"
#include "tests/scribwell/core/LLM/LLMTestSupport.h"

using scribwell::Config;
using scribwell::LLMBackend;
using scribwell::MeetingEgress;

namespace {

std::vector<std::string> names(const LLMBackend::List& list) {
    std::vector<std::string> out;
    for (const auto& b : list) out.push_back(b->name() + "=" + b->model().value_or("-"));
    return out;
}

TEST(DiscoveryTest, NothingInstalledAndNoKeysLeavesOnlyTheLocalServer) {
    llmtest::TestHome home;
    auto list = LLMBackend::available("auto", std::nullopt, std::nullopt);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->name(), "ollama");
    EXPECT_EQ(list[0]->promptLimit(), 36000);
    EXPECT_TRUE(list[0]->isUnchosenFallback());

    auto chosen = LLMBackend::available("ollama", std::nullopt, std::nullopt);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_FALSE(chosen[0]->isUnchosenFallback());

    home.writeConfig(R"({"summary":{"ollama_model":"qwen3:8b"}})");
    EXPECT_FALSE(LLMBackend::available("auto", std::nullopt, std::nullopt)[0]->isUnchosenFallback());

    EXPECT_TRUE(LLMBackend::available("claude-cli", std::nullopt, std::nullopt).empty());
    EXPECT_TRUE(LLMBackend::available("no-such", std::nullopt, std::nullopt).empty());
    auto vesky = LLMBackend::available("vesky", std::nullopt, std::nullopt);
    EXPECT_EQ(names(vesky), std::vector<std::string>{"vesky=gpt-5-mini"});
}

TEST(DiscoveryTest, OrderAndModelsWithToolsAndKeys) {
    llmtest::TestHome home({{"ANTHROPIC_API_KEY", "sk-ant"}, {"OPENAI_API_KEY", "sk-oa"}}, true);
    home.writeConfig(R"({"summary":{"model":"claude-configured","openai_model":"gpt-configured"}})");
    llmtest::writeScript(home.dir / "bin/claude", "#!/bin/sh\n");
    llmtest::writeScript(home.dir / "bin/codex", "#!/bin/sh\n");
    scribwell::Tooling::forget();
    scribwell::Tooling::setInstallFolders(std::vector<std::filesystem::path>{home.dir / "bin"});

    auto list = LLMBackend::available("auto", std::nullopt, std::nullopt);
    auto ollamaModel = Config::summary(Config::load()).ollamaModel;
    EXPECT_EQ(names(list), (std::vector<std::string>{"claude-cli=-", "anthropic-api=claude-configured", "codex-cli=-",
                                                     "openai-api=gpt-configured", "ollama=" + ollamaModel}));
    auto explicitModels = LLMBackend::available("auto", "claude-chosen", "gpt-chosen");
    EXPECT_EQ(explicitModels[0]->model(), "claude-chosen");
    EXPECT_EQ(explicitModels[1]->model(), "claude-chosen");
    EXPECT_EQ(explicitModels[3]->model(), "gpt-chosen");

    scribwell::Tooling::forget();
    scribwell::Tooling::setInstallFolders(std::nullopt);
}

TEST(DiscoveryTest, ASubstituteListReplacesDiscovery) {
    llmtest::TestHome home;
    home.rebind({}, false, [](const std::string& preference) {
        return LLMBackend::List{LLMBackend::make("fake-" + preference, std::nullopt, std::nullopt, false,
                                                 [](const std::string&, const std::string&, std::stop_token) {
                                                     return std::string("x");
                                                 })};
    });
    EXPECT_EQ(names(LLMBackend::available("auto", std::nullopt, std::nullopt)), std::vector<std::string>{"fake-auto=-"});
}

TEST(MeetingEgressTest, Routes) {
    using P = MeetingEgress::Purpose;
    using R = MeetingEgress::Route;
    auto summary = [](bool enabled, std::string backend, std::optional<std::string> model) {
        Config::SummarySettings s;
        s.enabled = enabled;
        s.backend = std::move(backend);
        s.configuredModel = std::move(model);
        return s;
    };
    auto naming = [](bool enabled, std::string backend, std::optional<std::string> model) {
        Config::SpeakerNamesSettings n;
        n.enabled = enabled;
        n.backend = std::move(backend);
        n.model = std::move(model);
        return n;
    };
    struct Case {
        P purpose;
        Config::SummarySettings s;
        Config::SpeakerNamesSettings n;
        std::optional<R> expected;
    };
    const Case cases[] = {
        {P::summary, summary(true, "auto", "S"), naming(true, "summary", std::nullopt), R{"auto", "S"}},
        {P::chat, summary(true, "claude-cli", std::nullopt), naming(false, "none", std::nullopt), R{"claude-cli", {}}},
        {P::summary, summary(false, "auto", "S"), naming(true, "summary", std::nullopt), std::nullopt},
        {P::chat, summary(true, "none", "S"), naming(true, "summary", std::nullopt), std::nullopt},
        {P::names, summary(true, "auto", "S"), naming(true, "summary", "M"), R{"auto", "M"}},
        {P::names, summary(true, "auto", "S"), naming(true, "summary", std::nullopt), R{"auto", "S"}},
        {P::names, summary(false, "auto", "S"), naming(true, "summary", "M"), std::nullopt},
        {P::names, summary(true, "auto", "S"), naming(true, "ollama", std::nullopt), R{"ollama", "S"}},
        {P::names, summary(false, "auto", "S"), naming(true, "ollama", std::nullopt), R{"ollama", "S"}},
        {P::names, summary(true, "auto", "S"), naming(false, "ollama", "M"), std::nullopt},
        {P::names, summary(true, "auto", "S"), naming(true, "none", "M"), std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(MeetingEgress::route(cases[i].purpose, cases[i].s, cases[i].n), cases[i].expected) << "case " << i;
}

TEST(MeetingEgressTest, FingerprintFollowsWhatDecidesWhereTextGoes) {
    using P = MeetingEgress::Purpose;
    llmtest::TestHome home;
    home.writeConfig(R"({"summary":{"language":"English"}})");
    auto summary = MeetingEgress::fingerprint(P::summary);
    auto names = MeetingEgress::fingerprint(P::names);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->size(), 16u);
    EXPECT_EQ(summary->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(MeetingEgress::fingerprint(P::summary), summary);  // stable

    home.writeConfig(R"({"summary":{"language":"Russian"}})");
    EXPECT_NE(MeetingEgress::fingerprint(P::summary), summary);
    EXPECT_EQ(MeetingEgress::fingerprint(P::names), names);

    auto before = MeetingEgress::fingerprint(P::names);
    home.dir.write("home/.config/vesk-scribwell/keys/anthropic", "sk-ant-secret\n");
    auto withKey = MeetingEgress::fingerprint(P::names);
    EXPECT_NE(withKey, before);
    home.dir.write("home/.config/vesk-scribwell/keys/anthropic", "sk-ant-other\n");
    EXPECT_NE(MeetingEgress::fingerprint(P::names), withKey);

    home.writeConfig(R"({"summary":{"enabled":false}})");
    EXPECT_EQ(MeetingEgress::fingerprint(P::summary), std::nullopt);
    EXPECT_EQ(MeetingEgress::fingerprint(P::chat), std::nullopt);
    EXPECT_EQ(MeetingEgress::digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
