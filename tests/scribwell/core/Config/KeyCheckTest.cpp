/*
 * Pins how a key is tried against its service: the request each one gets, how the status becomes a
 * verdict, and the sentence shown for it. FakeService runs on a loopback port, answers with a
 * chosen status and keeps the last request. Its session() points three services at that port,
 * while OpenAI's address travels in the Check itself. A test sets the status or the delay first,
 * then calls ask(), then looks at the verdict or at seen().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "scribwell/core/Config/Credentials.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/support/LoopbackServer.h"

using scribwell::Credentials;
using Check = Credentials::Check;
using Service = Check::Service;
using Verdict = Credentials::Verdict;

namespace {

// One service stand-in: answers every request with `status` and records what it saw.
class FakeService {
public:
    std::atomic<int> status{200};
    std::atomic<int> requests{0};
    // Unlike the two counters above, this is not atomic, so set it before the first request is
    // sent.
    std::chrono::milliseconds stall{0};

    FakeService() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The lock covers only the copy. Held through the delay below, it would make
                // seen() wait for a stalled answer.
                std::lock_guard lock(mutex_);
                seen_ = req;
            }
            // Counted before the delay, so a request the client gives up on still counts.
            ++requests;
            if (stall.count()) std::this_thread::sleep_for(stall);
            res.status = status;
        };
        // The pattern takes every path, so a wrongly built path shows up in seen() and not as a
        // 404.
        server_.server().Get(".*", handler);
        server_.server().Post(".*", handler);
        server_.start();
    }

    httplib::Request seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::string base() const { return server_.baseUrl(); }
    Credentials::CheckSession session() const {
        Credentials::CheckSession s;
        // There is no base for OpenAI here; its checks must carry an address of their own.
        s.assemblyAIBase = s.elevenLabsBase = s.anthropicBase = base();
        return s;
    }

private:
    std::mutex mutex_;
    httplib::Request seen_;
    // Declared last and therefore destroyed first, while the mutex and the stored request that its
    // handlers use still exist.
    testsupport::LoopbackServer server_;
};

}  // namespace

TEST(KeyCheck, VerdictsByServiceAndStatus) {
    FakeService service;
    // ElevenLabs reads the other way round: its check sends an incomplete form, so 422 means the
    // key was accepted and 200 is unexpected. For the others 422 has no such meaning, and a
    // redirect such as 302 is reported as it stands.
    struct Case {
        Service which;
        int status;
        Verdict expected;
    } cases[] = {
        {Service::assemblyAI, 200, Verdict::works()},     {Service::assemblyAI, 401, Verdict::refused()},
        {Service::assemblyAI, 500, Verdict::unexpected(500)}, {Service::elevenLabs, 422, Verdict::works()},
        {Service::elevenLabs, 200, Verdict::unexpected(200)}, {Service::elevenLabs, 403, Verdict::refused()},
        {Service::anthropic, 200, Verdict::works()},      {Service::anthropic, 422, Verdict::unexpected(422)},
        {Service::openAI, 200, Verdict::works()},         {Service::openAI, 403, Verdict::refused()},
        {Service::openAI, 302, Verdict::unexpected(302)},
    };
    for (const auto& c : cases) {
        service.status = c.status;
        // The address matters only for OpenAI; the other services take theirs from the session.
        Check check{c.which, service.base() + "/v1", "k"};
        EXPECT_EQ(check.ask(service.session()), c.expected) << static_cast<int>(c.which) << " " << c.status;
    }
}

TEST(KeyCheck, EachServiceGetsItsOwnRequestShape) {
    FakeService service;
    auto session = service.session();

    Check{Service::assemblyAI, "", "aai-key"}.ask(session);
    auto r = service.seen();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/v2/transcript");
    EXPECT_EQ(r.get_param_value("limit"), "1");
    // AssemblyAI gets the bare key, while OpenAI below expects it after "Bearer ".
    EXPECT_EQ(r.get_header_value("Authorization"), "aai-key");

    Check{Service::anthropic, "", "ant-key"}.ask(session);
    r = service.seen();
    EXPECT_EQ(r.path, "/v1/models");
    EXPECT_EQ(r.get_param_value("limit"), "1");
    EXPECT_EQ(r.get_header_value("x-api-key"), "ant-key");
    EXPECT_EQ(r.get_header_value("anthropic-version"), "2023-06-01");

    Check{Service::elevenLabs, "", "el-key"}.ask(session);
    r = service.seen();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/speech-to-text");
    EXPECT_EQ(r.get_header_value("xi-api-key"), "el-key");
    // The boundary named here has to be the one used in the body, or the form cannot be parsed.
    EXPECT_EQ(r.get_header_value("Content-Type"), "multipart/form-data; boundary=scribwell-key-check");
    // The server parses the form; what went over the wire is its length and its one field.
    EXPECT_EQ(r.get_header_value("Content-Length"), "110");
    ASSERT_TRUE(r.has_file("model_id"));
    EXPECT_EQ(r.get_file_value("model_id").content, "scribe_v2");
    // The length of 110 checked above is the sum of 23 bytes for the opening boundary line, 49 for
    // the header line, 2 for the blank line, 11 for the value and 25 for the closing line.
    EXPECT_EQ(Credentials::elevenLabsCheckForm(),
              "--scribwell-key-check\r\nContent-Disposition: form-data; name=\"model_id\"\r\n\r\nscribe_v2\r\n"
              "--scribwell-key-check--\r\n");

    // Outer spaces and trailing slashes go before "/models" is appended, so all three spellings
    // reach the same path and none gives "/v1//models".
    for (const std::string& base : {service.base() + "/v1", service.base() + "/v1/", " " + service.base() + "/v1// "}) {
        Check{Service::openAI, base, "sk-oa"}.ask(session);
        r = service.seen();
        EXPECT_EQ(r.path, "/v1/models") << base;
        EXPECT_EQ(r.get_header_value("Authorization"), "Bearer sk-oa");
    }
}

TEST(KeyCheck, AddressesThatCannotTakeAKeyGetNoRequest) {
    FakeService service;
    // In turn: a scheme other than HTTP, no URL at all, plain HTTP to another machine, no host,
    // and nothing. Plain HTTP is accepted for this machine, as the localhost address further down
    // shows.
    for (const std::string base : {"ftp://127.0.0.1/v1", "not a url", "http://example.com/v1", "https:///v1", ""}) {
        EXPECT_EQ(Check(Service::openAI, base, "k").ask(service.session()), Verdict::unreachable()) << base;
    }
    // A failed connection also gives unreachable, so the verdict alone would not show that this
    // service was left alone.
    EXPECT_EQ(service.requests, 0);
    EXPECT_EQ(Credentials::openAICompatibleURL(" https://groq.example/openai/v1/ ", "/models/"),
              "https://groq.example/openai/v1/models");
    EXPECT_EQ(Credentials::openAICompatibleURL("http://localhost:11434/v1", "models"), "http://localhost:11434/v1/models");
}

TEST(KeyCheck, NoAnswerIsUnreachable) {
    Credentials::CheckSession session;
    {
        // A port nobody listens on.
        testsupport::LoopbackServer closed;
        // Starting the server obtains a real port. Leaving the block destroys the server, while
        // the address survives as a string in the session.
        closed.start();
        session.assemblyAIBase = closed.baseUrl();
    }
    EXPECT_EQ(Check(Service::assemblyAI, "", "k").ask(session), Verdict::unreachable());

    FakeService stalled;
    stalled.stall = std::chrono::milliseconds(1500);
    session = stalled.session();
    // Set after session(), whose result replaces the whole object. The limit of 0.3 seconds is
    // well below the 1.5 second delay, so finishing within 1.4 seconds shows that the timeout
    // ended the wait and not the answer.
    session.timeoutSeconds = 0.3;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Check(Service::anthropic, "", "k").ask(session), Verdict::unreachable());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
}

TEST(KeyCheck, Sentences) {
    namespace lang = scribwell::interface_language;
    {
        lang::Scope en(scribwell::InterfaceLanguage::english);
        EXPECT_EQ(Verdict::works().sentence(true), "key works");
        EXPECT_EQ(Verdict::works().sentence(false), "key works");
        // The argument tells whether a key is already saved; only then does a refusal add that the
        // saved one is untouched.
        EXPECT_EQ(Verdict::refused().sentence(true), "that key was refused — the saved one is untouched");
        EXPECT_EQ(Verdict::refused().sentence(false), "that key was refused");
        EXPECT_EQ(Verdict::unreachable().sentence(false),
                  "couldn't reach the service to check the key — nothing was saved");
        EXPECT_EQ(Verdict::unexpected(500).sentence(false),
                  "the service answered 500 — nothing was saved; try again later");
    }
    // The English scope closed with the block above, so this one governs the rest of the test.
    lang::Scope ru(scribwell::InterfaceLanguage::russian);
    EXPECT_EQ(Verdict::unexpected(429).sentence(true), "сервис ответил 429 — ничего не сохранено; попробуйте позже");
}
