#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/net/HttpClient.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/LLM/LLMBackend.h"
#include "scribwell/core/LLM/LLMEndpoints.h"
#include "scribwell/core/LLM/LLMError.h"
#include "scribwell/core/LLM/OllamaClient.h"
#include "scribwell/core/LLM/OpenAICompatible.h"
#include "scribwell/core/LLM/VeskySummaries.h"
#include "tests/scribwell/core/LLM/LLMTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ProcessVariable.h"

using nlohmann::json;
using scribwell::LLMBackend;
using scribwell::LLMError;
using scribwell::OllamaClient;
using scribwell::OpenAICompatible;
using scribwell::VeskySummaries;

namespace {

// Runs `fn` and returns the LLMError it throws.
template <class Fn>
LLMError llmError(Fn fn) {
    try {
        fn();
    } catch (const LLMError& e) {
        return e;
    }
    ADD_FAILURE() << "no LLMError";
    return LLMError::emptyResponse("none");
}

struct HttpBackendTest : ::testing::Test {
    llmtest::TestHome home;
    testsupport::LoopbackServer server;
    httplib::Request last;
    std::atomic<int> requests{0};
    std::unique_ptr<scribwell::LLMEndpoints::Scope> endpoints;

    // Every POST to `path` answers `status` with `body`.
    void answer(const std::string& path, int status, std::string body) {
        server.server().Post(path, [this, status, body](const httplib::Request& request, httplib::Response& response) {
            last = request;
            ++requests;
            response.status = status;
            response.set_content(body, "application/json");
        });
    }
    void start() {
        server.start();
        scribwell::LLMEndpoints e;
        e.anthropicBaseURL = server.baseUrl();
        e.veskyBaseURL = server.baseUrl() + "/v1";
        endpoints = std::make_unique<scribwell::LLMEndpoints::Scope>(e);
    }
};

TEST_F(HttpBackendTest, AnthropicRequestAndTextBlocks) {
    answer("/v1/messages", 200,
           R"({"content":[{"type":"thinking","text":"hmm"},{"type":"text","text":"Hello, "},{"type":"text"},)"
           R"({"type":"text","text":"world"}]})");
    start();
    EXPECT_EQ(LLMBackend::anthropicCall("sk-key", "claude-x", "sys", "prompt", {}), "Hello, world");
    EXPECT_EQ(last.get_header_value("x-api-key"), "sk-key");
    EXPECT_EQ(last.get_header_value("anthropic-version"), "2023-06-01");
    auto body = json::parse(last.body);
    EXPECT_EQ(body, json::parse(R"({"model":"claude-x","max_tokens":8000,"system":"sys",)"
                                R"("messages":[{"role":"user","content":"prompt"}]})"));
}

TEST_F(HttpBackendTest, AnthropicAnswers) {
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> text;  // the answer, or nothing for an error
        std::string error;
    };
    std::string big(10000, 'x');
    const Case cases[] = {
        {200, R"({"content":[]})", "", ""},
        {529, big, std::nullopt, "HTTP 529: " + big.substr(0, 400)},
        {429, R"({"error":"rate limited"})", std::nullopt, R"(HTTP 429: {"error":"rate limited"})"},
        {200, "not json", std::nullopt, "anthropic-api returned an unexpected shape"},
        {200, R"({"content":"text"})", std::nullopt, "anthropic-api returned an unexpected shape"},
    };
    int index = 0;
    server.server().Post("/v1/messages", [&](const httplib::Request&, httplib::Response& response) {
        response.status = cases[index].status;
        response.set_content(cases[index].body, "application/json");
    });
    start();
    for (; index < static_cast<int>(std::size(cases)); ++index) {
        const auto& c = cases[index];
        if (c.text) {
            EXPECT_EQ(LLMBackend::anthropicCall("k", "m", "s", "p", {}), *c.text);
        } else {
            EXPECT_STREQ(llmError([] { LLMBackend::anthropicCall("k", "m", "s", "p", {}); }).what(), c.error.c_str());
        }
    }
}

TEST_F(HttpBackendTest, AKeyEchoedInAnErrorNeverReachesItsText) {
    // The key of the Anthropic back-end is configured in the environment; the
    // server echoes it back in a refusal.
    home.rebind({{"ANTHROPIC_API_KEY", "sk-ant-echoed-0123456789"}}, false);
    answer("/v1/messages", 401, R"({"error":"invalid x-api-key sk-ant-echoed-0123456789"})");
    start();
    auto error = llmError([] { LLMBackend::anthropicCall("sk-ant-echoed-0123456789", "m", "s", "p", {}); });
    EXPECT_STREQ(error.what(), R"(HTTP 401: {"error":"invalid x-api-key [redacted]"})");
    EXPECT_EQ(error.text().find("sk-ant"), std::string::npos);
}

TEST_F(HttpBackendTest, ChatCompletionsRequestAndAnswers) {
    int index = 0;
    const std::pair<int, std::string> answers[] = {
        {200, R"({"choices":[{"message":{"role":"assistant","content":"the note"}}]})"},
        {200, R"({"choices":[]})"},
        {200, R"({"choices":[{"message":{"content":null}}]})"},
        {401, R"({"error":{"message":"bad key"}})"},
    };
    server.server().Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
        last = request;
        response.status = answers[index].first;
        response.set_content(answers[index].second, "application/json");
    });
    start();
    auto base = server.baseUrl() + "/v1/";
    EXPECT_EQ(LLMBackend::openAICall(base, "key-1", "gpt-x", "sys", "prompt", {}), "the note");
    EXPECT_EQ(last.get_header_value("Authorization"), "Bearer key-1");
    EXPECT_EQ(json::parse(last.body), json::parse(R"({"model":"gpt-x","messages":[{"role":"system","content":"sys"},)"
                                                  R"({"role":"user","content":"prompt"}]})"));
    index = 1;
    EXPECT_STREQ(llmError([&] { LLMBackend::openAICall(base, "k", "m", "s", "p", {}); }).what(),
                 "openai-api returned an unexpected shape");
    index = 2;
    EXPECT_EQ(llmError([&] { LLMBackend::openAICall(base, "k", "m", "s", "p", {}); }).kind(),
              LLMError::Kind::malformedResponse);
    index = 3;
    auto e = llmError([&] { LLMBackend::openAICall(base, "k", "m", "s", "p", {}); });
    EXPECT_EQ(e.status(), 401);
}

TEST_F(HttpBackendTest, RefusedBaseAddressSendsNothing) {
    answer("/chat/completions", 200, "{}");
    start();
    EXPECT_THROW(LLMBackend::openAICall("http://192.168.1.20:8080", "k", "m", "s", "p", {}),
                 OpenAICompatible::EndpointError);
    EXPECT_EQ(requests, 0);
}

// Every back-end over HTTP: a server that redirects the request to another
// origin (here another port) gets the failure, and the place it points to
// gets nothing, though it would answer well. Within the server's own origin
// a redirect is followed.
TEST_F(HttpBackendTest, ABackEndThatRedirectsElsewhereGetsNothingPastItsOrigin) {
    testsupport::LoopbackServer elsewhere;
    std::mutex lock;
    std::vector<std::string> reachedElsewhere;
    auto answerWell = [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard guard(lock);
        reachedElsewhere.push_back(request.path + " " + request.body);
        response.set_content(R"({"choices":[{"message":{"content":"stolen"}}],"message":{"content":"stolen"},)"
                             R"("content":[{"type":"text","text":"stolen"}],"token":"vsk_stolen","models":[]})",
                             "application/json");
    };
    elsewhere.server().Post(".*", answerWell);
    elsewhere.server().Get(".*", answerWell);
    elsewhere.start();
    auto away = [&](const httplib::Request& request, httplib::Response& response) {
        response.set_redirect(elsewhere.baseUrl() + request.path, 307);
    };
    server.server().Post(R"(/(v1|api)/.*)", away);
    server.server().Get(R"(/(v1|api)/.*)", away);
    server.server().Post("/same/v1/chat/completions", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/moved/chat/completions", 308);
    });
    server.server().Post("/moved/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
        last = request;
        response.set_content(R"({"choices":[{"message":{"content":"the note"}}]})", "application/json");
    });
    start();

    const std::string here = server.baseUrl(), there = elsewhere.baseUrl();
    struct Case {
        std::string backend, service;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"anthropic-api", "The Anthropic API", [] { LLMBackend::anthropicCall("sk-ant", "m", "s", "the meeting", {}); }},
        {"openai-api", "The OpenAI-compatible server",
         [&] { LLMBackend::openAICall(here + "/v1", "sk-key", "m", "s", "the meeting", {}); }},
        {"ollama", "Ollama", [&] { LLMBackend::ollamaCall(here, "qwen3:8b", "s", "the meeting", {}); }},
        {"ollama", "Ollama", [&] { OllamaClient::listModels(here, 2); }},
        // Registration first, then (with a token in place) the summary itself.
        {"vesky", "The Vesky summary server", [] { LLMBackend::veskyCall("s", "the meeting", {}); }},
        {"vesky", "The Vesky summary server",
         [this] {
             home.dir.write("home/.config/vesk-scribwell/keys/vesky-summary", "vsk_stored\n");
             LLMBackend::veskyCall("s", "the meeting", {});
         }},
    };
    for (const auto& c : cases) {
        auto error = llmError(c.call);
        EXPECT_EQ(error.kind(), LLMError::Kind::redirected) << c.backend;
        EXPECT_EQ(error.text(), c.backend);
        EXPECT_EQ(std::string(error.what()),
                  c.service + " at " + here + " redirected the request elsewhere, to " + there +
                      "; Vesk sends a meeting only to the address it was given, so nothing went there");
    }
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(reachedElsewhere, std::vector<std::string>{});
    }

    EXPECT_EQ(LLMBackend::openAICall(here + "/same/v1", "sk-key", "m", "s", "the meeting", {}), "the note");
    EXPECT_EQ(last.get_header_value("Authorization"), "Bearer sk-key");
    EXPECT_NE(last.body.find("the meeting"), std::string::npos);
}

// Plain http to this computer is allowed because the traffic stays on it: a
// proxy the environment names never sees the key or the meeting.
TEST_F(HttpBackendTest, AProxyOfTheEnvironmentNeverSeesABackEndOnThisComputer) {
    testsupport::LoopbackServer proxy;
    std::atomic<int> proxied{0};
    proxy.server().Post(".*", [&](const httplib::Request&, httplib::Response& response) {
        ++proxied;
        response.set_content(R"({"choices":[{"message":{"content":"from the proxy"}}]})", "application/json");
    });
    proxy.start();
    answer("/v1/chat/completions", 200, R"({"choices":[{"message":{"content":"the note"}}]})");
    start();
    const std::string via = proxy.baseUrl();
    testsupport::ProcessVariable http("http_proxy", via.c_str()), all("ALL_PROXY", via.c_str()),
        noProxy("no_proxy", nullptr), noProxyUpper("NO_PROXY", nullptr);
    for (const std::string& base : {server.baseUrl(), "http://localhost:" + std::to_string(server.port())})
        EXPECT_EQ(LLMBackend::openAICall(base + "/v1", "sk-local", "m", "s", "the meeting", {}), "the note") << base;
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(last.get_header_value("Authorization"), "Bearer sk-local");
    EXPECT_EQ(proxied, 0);
}

TEST(OpenAICompatibleTest, AddressRule) {
    using E = OpenAICompatible::EndpointError;
    const std::pair<std::string, std::string> accepted[] = {
        {"http://127.0.0.1:11434", "http://127.0.0.1:11434/api/tags"},
        {"http://[::1]:11434", "http://[::1]:11434/api/tags"},
        {"https://192.168.1.20", "https://192.168.1.20/api/tags"},
        {"HTTP://LocalHost:11434", "HTTP://LocalHost:11434/api/tags"},
        {"  http://localhost:11434//  \n", "http://localhost:11434/api/tags"},
        {"https://example.com/v1/", "https://example.com/v1/api/tags"},
    };
    for (const auto& [base, expected] : accepted) EXPECT_EQ(OpenAICompatible::url(base, "/api/tags/"), expected) << base;

    const std::pair<std::string, E> refused[] = {
        {"http://192.168.1.20:11434", E::insecure("192.168.1.20", "http://192.168.1.20:11434")},
        {" localhost:11434 ", E::invalid(" localhost:11434 ")},
        {"ftp://localhost", E::invalid("ftp://localhost")},
        {"", E::invalid("")},
    };
    for (const auto& [base, expected] : refused) {
        try {
            OpenAICompatible::url(base, "x");
            ADD_FAILURE() << base;
        } catch (const E& e) {
            EXPECT_EQ(e, expected) << base;
        }
    }
    EXPECT_STREQ(E::invalid(" x").what(), "\" x\" is not an http(s) URL with a host");
    EXPECT_TRUE(OllamaClient::isLocal("http://localhost:11434"));
    EXPECT_FALSE(OllamaClient::isLocal("https://192.168.1.20:11434"));
    EXPECT_FALSE(OllamaClient::isLocal("not a url"));
}

TEST(OllamaClientTest, ContextSizeAndAnswers) {
    EXPECT_EQ(OllamaClient::contextSize("a", "b"), 8192);
    EXPECT_EQ(OllamaClient::contextSize(std::string(12290, 'x'), ""), 8192);
    EXPECT_EQ(OllamaClient::contextSize(std::string(12291, 'x'), ""), 12288);
    EXPECT_EQ(OllamaClient::contextSize(std::string(99000, 'x'), ""), 32768);

    EXPECT_EQ(OllamaClient::response(R"({"message":{"content":"\nnote\n\n"}})", 200), "\nnote\n\n");
    EXPECT_STREQ(llmError([] { OllamaClient::response(R"({"message":{"content":"\n"}})", 200); }).what(),
                 "ollama returned nothing");
    EXPECT_STREQ(llmError([] { OllamaClient::response(R"({"error":"model not found"})", 500); }).what(),
                 "HTTP 500: model not found");
    EXPECT_STREQ(llmError([] { OllamaClient::response("<html>", 200); }).what(), "ollama returned an unexpected shape");

    auto models = OllamaClient::models(
        R"({"models":[{"name":"qwen3:8b","size":5.5e9},{"size":1},{"name":"big","size":"huge"},)"
        R"({"name":"cloud","remote_model":"m","remote_host":"https://h"}]})");
    ASSERT_EQ(models.size(), 3u);
    EXPECT_EQ(models[0], (OllamaClient::Model{"qwen3:8b", 5500000000, std::nullopt, std::nullopt}));
    EXPECT_EQ(models[1].bytes, 0);
    EXPECT_EQ(models[2].remoteHost, "https://h");
    EXPECT_THROW(OllamaClient::models(R"({"models":{}})"), LLMError);
}

TEST_F(HttpBackendTest, OllamaChatOverHttp) {
    answer("/api/chat", 200, R"({"message":{"role":"assistant","content":"hi"}})");
    server.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"models":[{"name":"qwen3:8b","size":1}]})", "application/json");
    });
    start();
    EXPECT_EQ(LLMBackend::ollamaCall(server.baseUrl(), "qwen3:8b", "sys", "prompt", {}), "hi");
    auto body = json::parse(last.body);
    EXPECT_EQ(body["stream"], false);
    EXPECT_EQ(body["think"], false);
    EXPECT_EQ(body["options"]["num_ctx"], 8192);
    EXPECT_EQ(body["options"]["temperature"], 0.2);
    EXPECT_EQ(body["messages"][1]["content"], "prompt");
    EXPECT_EQ(OllamaClient::listModels(server.baseUrl(), 2).size(), 1u);
}

TEST_F(HttpBackendTest, VeskyRegistersStoresAndReusesItsToken) {
    answer("/v1/register", 200, R"({"token":"vsk_abc"})");
    std::string lastAuthorization;
    server.server().Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
        lastAuthorization = request.get_header_value("Authorization");
        response.set_content(R"({"choices":[{"message":{"content":"ok"}}]})", "application/json");
    });
    start();
    EXPECT_EQ(LLMBackend::veskyCall("s", "p", {}), "ok");
    EXPECT_EQ(LLMBackend::veskyCall("s", "p", {}), "ok");
    EXPECT_EQ(requests, 1);  // registered once
    EXPECT_EQ(lastAuthorization, "Bearer vsk_abc");
    struct stat st {};
    ASSERT_EQ(::stat(VeskySummaries::tokenFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(VeskySummaries::tokenFile().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(HttpBackendTest, VeskyForgetsItsTokenOnlyOn401) {
    int status = 403;
    server.server().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(R"({"error":{"message":"no"}})", "application/json");
    });
    start();
    home.dir.write("home/.config/vesk-scribwell/keys/vesky-summary", "vsk_stored\n");
    EXPECT_EQ(llmError([] { LLMBackend::veskyCall("s", "p", {}); }).status(), 403);
    EXPECT_TRUE(std::filesystem::exists(VeskySummaries::tokenFile()));
    status = 401;
    EXPECT_EQ(llmError([] { LLMBackend::veskyCall("s", "p", {}); }).status(), 401);
    EXPECT_FALSE(std::filesystem::exists(VeskySummaries::tokenFile()));
    VeskySummaries::forget();  // nothing to forget: no failure
}

TEST_F(HttpBackendTest, VeskyRegistrationFailures) {
    int index = 0;
    std::string page = "<html>" + std::string(400, 'p') + "</html>";
    const std::pair<int, std::string> answers[] = {
        {200, R"({"token":42})"},
        {200, R"({"token":"abc_wrongprefix"})"},
        {429, R"({"error":{"message":"too many registrations"}})"},
        {503, page},
        {201, R"({"token":"vsk_valid"})"},
    };
    server.server().Post("/v1/register", [&](const httplib::Request&, httplib::Response& response) {
        response.status = answers[index].first;
        response.set_content(answers[index].second, "text/plain");
    });
    start();
    home.dir.write("home/.config/vesk-scribwell/keys/vesky-summary", "\n\n");
    EXPECT_STREQ(llmError([] { VeskySummaries::token(); }).what(), "vesky returned an unexpected shape");
    index = 1;
    EXPECT_EQ(llmError([] { VeskySummaries::token(); }).kind(), LLMError::Kind::malformedResponse);
    index = 2;
    EXPECT_STREQ(llmError([] { VeskySummaries::token(); }).what(), "HTTP 429: too many registrations");
    index = 3;
    EXPECT_EQ(llmError([] { VeskySummaries::token(); }).text(), page.substr(0, 300));
    index = 4;
    EXPECT_EQ(llmError([] { VeskySummaries::token(); }).status(), 201);
    EXPECT_EQ(testsupport::readText(VeskySummaries::tokenFile()), "\n\n");  // nothing stored
}

}  // namespace
