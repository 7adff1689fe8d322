// Delivery runs end to end: session folders on disk, the three targets on a
// local server speaking the webhook, Telegram Bot API and Notion shapes, and
// the record in "meta.json" that makes each target get a meeting exactly once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/fs/AtomicFile.h"
#include "scribwell/core/PostProcessing/MeetingDelivery.h"
#include "scribwell/core/PostProcessing/PostProcessor.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/scribwell/core/PostProcessing/PostTestSupport.h"
#include "tests/scribwell/core/Recording/ForeignFolders.h"
#include "tests/support/LoopbackServer.h"

using namespace scribwell;
using nlohmann::json;

namespace {

// Serves as a setting only. Requests for Notion go to the endpoint that Targets installs, so this
// address is not contacted.
const std::string notionPage = "https://www.notion.so/Notes-0123456789abcdef0123456789abcdef";

// Plays all three services on one local server and notes what arrives, in order. Building it
// points the Telegram and Notion endpoints at that server; the webhook gets its address through
// the settings instead. Status lists are filled before a delivery starts, and an unused entry
// stays for the next call.
struct Targets {
    testsupport::LoopbackServer server;
    // The handlers run on the server's threads while the test reads from its own, so they take
    // this lock before touching the lists.
    std::mutex mutex;
    std::vector<std::string> calls;
    // Grows in step with calls but is not emptied by taken(). After more than one delivery, use
    // back() or clear it by hand, since the indices no longer match.
    std::vector<std::string> bodies;
    std::vector<int> webhookStatuses;   // consumed one per call; 200 when empty
    std::vector<int> telegramStatuses;  // the same for Telegram
    // Runs once as the webhook receives a meeting, before it answers.
    std::function<void()> whileHooked;
    // The endpoints in force before this object was built, put back by the destructor.
    MeetingDelivery::Endpoints previous;

    // Takes the first planned status off the list. With {200, 400} the calls get 200, then 400,
    // then 200 for every later one. The handlers call it with the lock held.
    int next(std::vector<int>& statuses) {
        if (statuses.empty()) return 200;
        int s = statuses.front();
        statuses.erase(statuses.begin());
        return s;
    }

    Targets() {
        server.server().Post("/hook", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard g(mutex);
            calls.push_back("webhook");
            bodies.push_back(req.body);
            // The exchange empties the member before the call, so the action cannot run twice. It
            // runs under the lock, so it must not call taken() or lock the mutex itself:
            // std::mutex cannot be locked twice by one thread.
            if (whileHooked) std::exchange(whileHooked, nullptr)();
            // Set after the action has run, so whatever the action does happens while the sender
            // is still waiting for its answer.
            res.status = next(webhookStatuses);
        });
        // The token is part of the route, so a request with any other token matches nothing here.
        // The captured word is the Bot API method and ends up in the call's name.
        server.server().Post(R"(/botTOKEN/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard g(mutex);
            calls.push_back("telegram " + req.matches[1].str());
            // A document arrives as a parsed form: keep what the form parser saw.
            bodies.push_back(req.has_file("document") ? req.get_file_value("chat_id").content + "|" +
                                                            req.get_file_value("document").filename + "|" +
                                                            req.get_file_value("document").content
                                                      : req.body);
            res.status = next(telegramStatuses);
            res.set_content(R"({"ok":true})", "application/json");
        });
        // Has no status list: in these tests Notion fails only when the endpoints point somewhere
        // else.
        server.server().Post("/v1/pages", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard g(mutex);
            calls.push_back("notion page");
            bodies.push_back(req.body);
            res.set_content(R"({"object":"page","id":"abc"})", "application/json");
        });
        server.start();
        // Telegram and Notion can share one base address because their paths differ. The server is
        // started first, as its address is needed here.
        previous = MeetingDelivery::setEndpoints({server.baseUrl() + "/", server.baseUrl() + "/"});
    }
    // Restores what was there before the fixture, so a test may call setEndpoints again without
    // cleaning up after itself.
    ~Targets() { MeetingDelivery::setEndpoints(previous); }

    // Returns the calls since the last time and empties the list, which lets a test check each run
    // by itself. An empty result means that no request reached these routes.
    std::vector<std::string> taken() {
        std::lock_guard g(mutex);
        auto out = calls;
        calls.clear();
        return out;
    }
};

// Each test starts with one finished meeting that owes its delivery, and with a set of targets
// that accept everything. Tests then alter the files, the planned statuses or the settings,
// deliver, and compare the traffic with the record on disk.
struct MeetingDeliveryTest : ::testing::Test {
    posttest::TestHome home;
    Targets targets;
    std::filesystem::path dir;

    void SetUp() override {
        auto t = posttest::transcriptOf({{"me", "Hello"}, {"them", "Hi"}});
        // "owed" is what makes a delivery due. With the summary and transcript also in place,
        // nothing holds it back, so a test has to break one condition to see it wait.
        dir = home.session("2026-12-01 10-00",
                           {{"delivery", "owed"},
                            {"title", "Weekly"},
                            {"started", "2026-12-01T10:00:00Z"},
                            {"calendar", {{"attendees", {"Anna Petrova", "Boris"}}}}},
                           t);
        platform::writeFileAtomically(dir / "summary.md", "## Notes\n- shipped\n");
        platform::writeFileAtomically(dir / "speakers.json", R"({"created_at":"2026-12-01T10:00:00Z","speakers":{}})");
    }

    // Complete settings for the three channels. The transcript option keeps its default, and the
    // webhook body in the first delivery test shows that this leaves the transcript out.
    MeetingDelivery::Settings all() const {
        MeetingDelivery::Settings s;
        s.webhookURL = targets.server.baseUrl() + "/hook";
        s.telegramChat = "-100200";
        s.telegramKey = "TOKEN";
        s.notionPage = notionPage;
        s.notionKey = "notion-secret";
        return s;
    }
    // Removing one piece is enough to switch a channel off, so the Telegram and Notion keys may
    // stay set.
    MeetingDelivery::Settings only(MeetingDelivery::Channel channel) const {
        auto s = all();
        if (channel != MeetingDelivery::Channel::webhook) s.webhookURL.reset();
        if (channel != MeetingDelivery::Channel::telegram) s.telegramChat.reset();
        if (channel != MeetingDelivery::Channel::notion) s.notionPage.reset();
        return s;
    }
    // Fetches the record anew on every call, so it shows what the last delivery wrote. A change to
    // the returned value reaches the disk only if the test writes it back.
    json record() const { return posttest::meta(dir); }
};

TEST_F(MeetingDeliveryTest, ChannelsNeedEveryPieceOfTheirSettings) {
    using C = MeetingDelivery::Channel;
    EXPECT_EQ(all().channels(), (std::vector<C>{C::webhook, C::telegram, C::notion}));
    auto s = all();
    s.telegramKey.reset();
    // A page setting of nothing but whitespace counts as missing, just like the key removed above.
    s.notionPage = "  \n";
    EXPECT_EQ(s.channels(), (std::vector<C>{C::webhook}));
    EXPECT_TRUE(MeetingDelivery::Settings{}.channels().empty());
    // Raw channel names must match exactly; a capital letter is enough to give no channel.
    EXPECT_EQ(MeetingDelivery::channelFromRaw("telegram"), C::telegram);
    EXPECT_FALSE(MeetingDelivery::channelFromRaw("Telegram"));
}

TEST_F(MeetingDeliveryTest, EveryTargetReceivesTheMeetingExactlyOnce) {
    MeetingDelivery::deliverIfDue(dir, all());
    // The order of the channels is fixed, which is why bodies can be read by index below.
    EXPECT_EQ(targets.taken(), (std::vector<std::string>{"webhook", "telegram sendMessage", "notion page"}));
    auto webhook = json::parse(targets.bodies[0]);
    // Compared as a whole, so an extra key would fail too. The summary's last line feed is
    // trimmed, and there is no transcript.
    EXPECT_EQ(webhook, json({{"id", "2026-12-01 10-00"},
                             {"participants", {"Anna Petrova", "Boris"}},
                             {"started", "2026-12-01T10:00:00Z"},
                             {"summary", "## Notes\n- shipped"},
                             {"title", "Weekly"}}));
    EXPECT_EQ(json::parse(targets.bodies[1])["chat_id"], "-100200");

    auto r = record();
    EXPECT_EQ(r["delivery"], "done");
    EXPECT_EQ(r["delivery_sent"], json({"webhook", "telegram", "notion"}));
    // With nothing failed the key is absent, not an empty object.
    EXPECT_FALSE(r.contains("delivery_failures"));
    EXPECT_EQ(posttest::logLines(dir),
              (std::vector<std::string>{"sent to webhook", "sent to telegram", "sent to notion"}));
    // The folder's claim must be released after the run, or later work on this meeting would find
    // it taken.
    EXPECT_FALSE(SessionClaim::isHeld(dir));

    // Done: nothing more goes out, and "Send again" never repeats a sent target.
    MeetingDelivery::deliverIfDue(dir, all());
    MeetingDelivery::retry(dir, all());
    EXPECT_TRUE(targets.taken().empty());
    EXPECT_EQ(record()["delivery"], "done");
    EXPECT_FALSE(MeetingDelivery::failureLine(dir));
}

TEST_F(MeetingDeliveryTest, AFailedTargetStaysOwedAndTheSweepDeliversItOnce) {
    // The sweep reads the delivery settings from the configuration and key files.
    std::filesystem::create_directories(home.home() / "keys");
    platform::writeFileAtomically(home.home() / "keys/notion", "notion-secret\n");
    // Telegram is not configured, so it neither gets a request nor appears in the record as a
    // failure.
    home.writeConfig({{"delivery",
                       {{"webhook_url", targets.server.baseUrl() + "/hook"},
                        {"notion_page", notionPage},
                        {"notion_key_path", (home.home() / "keys/notion").string()}}}});
    // One planned failure: the first webhook call gets 500, and the sweep's call finds the list
    // empty and gets 200.
    targets.webhookStatuses = {500};

    // Takes its settings from the same configuration that the sweep reads later, so both runs have
    // the same two channels.
    MeetingDelivery::deliverIfDue(dir, MeetingDelivery::Settings::configured());
    // The webhook's failure does not stop Notion from getting its turn in the same run.
    EXPECT_EQ(targets.taken(), (std::vector<std::string>{"webhook", "notion page"}));
    auto r = record();
    // One unsent target keeps the whole delivery owed, while the list of sent targets protects
    // Notion from a second copy.
    EXPECT_EQ(r["delivery"], "owed");
    EXPECT_EQ(r["delivery_sent"], json({"notion"}));
    EXPECT_EQ(r["delivery_failures"], json({{"webhook", {{"attempts", 1}, {"reason", "http 500"}}}}));
    EXPECT_EQ(posttest::logLines(dir),
              (std::vector<std::string>{"sending to webhook failed: http 500", "sent to notion"}));
    EXPECT_EQ(MeetingDelivery::failureLine(dir),
              "Couldn't send this meeting to Webhook. Share has \u201CSend again\u201D, and the meeting's log has the "
              "details.");

    // The count returned leaves deliveries out, so 0 does not mean that the sweep did nothing.
    EXPECT_EQ(PostProcessor::sweep(home.root()), 0);  // nothing to name or summarise, only a delivery
    EXPECT_EQ(targets.taken(), (std::vector<std::string>{"webhook"}));
    r = record();
    EXPECT_EQ(r["delivery"], "done");
    // Targets are listed in the order they succeeded, not in channel order: Notion went out in the
    // first run and the webhook in the second.
    EXPECT_EQ(r["delivery_sent"], json({"notion", "webhook"}));
    EXPECT_FALSE(r.contains("delivery_failures"));

    PostProcessor::sweep(home.root());
    EXPECT_TRUE(targets.taken().empty());
}

TEST_F(MeetingDeliveryTest, FiveCountedFailuresGiveATargetUpUntilSendAgain) {
    auto settings = only(MeetingDelivery::Channel::webhook);
    // Exactly five refusals. From the sixth call on the webhook would accept, so silence after
    // that comes from giving up and not from another failure.
    targets.webhookStatuses = {404, 404, 404, 404, 404};
    for (int run = 1; run <= 5; ++run) {
        MeetingDelivery::deliverIfDue(dir, settings);
        // Attempts add up across separate runs because the count is kept in the meeting's record.
        EXPECT_EQ(record()["delivery_failures"]["webhook"]["attempts"], run);
    }
    // "done" here means that nothing more is due, not that the meeting arrived: after the fifth
    // failure no target is left to try.
    EXPECT_EQ(record()["delivery"], "done");
    EXPECT_EQ(targets.taken().size(), 5u);
    // Given up: even an owed delivery skips it.
    platform::writeFileAtomically(dir / "meta.json", [&] {
        auto r = record();
        r["delivery"] = "owed";
        return r.dump();
    }());
    // The run sends nothing, since the record already has five attempts, and sets the delivery
    // back to "done". The failure stays in the record, so the user still gets the line offering to
    // send again.
    MeetingDelivery::deliverIfDue(dir, settings);
    EXPECT_TRUE(targets.taken().empty());
    EXPECT_EQ(record()["delivery"], "done");
    EXPECT_TRUE(MeetingDelivery::failureLine(dir));

    // Sending again overrides the five-attempt limit. The webhook now answers 200, which moves it
    // to the sent list and removes its failure entry.
    MeetingDelivery::retry(dir, settings);
    EXPECT_EQ(targets.taken(), (std::vector<std::string>{"webhook"}));
    EXPECT_EQ(record()["delivery_sent"], json({"webhook"}));
    EXPECT_FALSE(record().contains("delivery_failures"));
}

TEST_F(MeetingDeliveryTest, OfflineFailuresDoNotCount) {
    int calls = 0;
    // A transport passed in by the test replaces the network. The return type is spelled out
    // because the body only throws.
    auto offline = [&](const platform::HttpRequest&) -> platform::HttpResponse {
        ++calls;
        throw platform::NetError(platform::UrlErrorCode::notConnectedToInternet, "offline");
    };
    // Seven runs, two more than the five counted failures that end a target, so counting offline
    // runs would show up as fewer than seven calls.
    for (int run = 0; run < 7; ++run) MeetingDelivery::deliverIfDue(dir, only(MeetingDelivery::Channel::webhook), offline);
    EXPECT_EQ(calls, 7);
    EXPECT_EQ(record()["delivery"], "owed");
    // The reason is recorded even though attempts stays at 0, so an entry in the failures does not
    // imply a counted attempt.
    EXPECT_EQ(record()["delivery_failures"], json({{"webhook", {{"attempts", 0}, {"reason", "network -1009"}}}}));
    // Back online: the next run sends.
    MeetingDelivery::deliverIfDue(dir, only(MeetingDelivery::Channel::webhook));
    EXPECT_EQ(record()["delivery"], "done");
}

TEST_F(MeetingDeliveryTest, RefusedAddressesCountWithoutTraffic) {
    auto settings = only(MeetingDelivery::Channel::webhook);
    // Plain http to a host that is not loopback. The address is refused while the request is being
    // built, so there is no traffic, but trying again cannot help and the attempt counts.
    settings.webhookURL = "http://example.com/hook";
    MeetingDelivery::deliverIfDue(dir, settings);
    EXPECT_TRUE(targets.taken().empty());
    EXPECT_EQ(record()["delivery_failures"]["webhook"], json({{"attempts", 1}, {"reason", "address"}}));
}

// A target whose server redirects the meeting to another origin (here
// another port) fails with its URL error code and a sentence in the log;
// the place it points to gets nothing, whichever channel it is.
TEST_F(MeetingDeliveryTest, ATargetThatRedirectsElsewhereGetsNothingPastItsOrigin) {
    testsupport::LoopbackServer elsewhere;
    // Atomic because the server's threads raise it while the test thread reads it.
    std::atomic<int> reachedElsewhere{0};
    // Accepts any path and gives an answer that suits every channel. If a redirect were followed,
    // the delivery would succeed and the checks below would fail.
    elsewhere.server().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++reachedElsewhere;
        res.set_content(R"({"ok":true,"object":"page","id":"abc"})", "application/json");
    });
    elsewhere.start();
    testsupport::LoopbackServer redirecting;
    redirecting.server().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
        // Status 307 asks the client to repeat the same method and body, so following it would
        // hand over the complete meeting.
        res.set_redirect(elsewhere.baseUrl() + req.path, 307);
    });
    redirecting.start();
    MeetingDelivery::setEndpoints({redirecting.baseUrl() + "/", redirecting.baseUrl() + "/"});
    auto settings = all();
    // The webhook has its own address in the settings and is not covered by the endpoints, so it
    // has to be pointed at the redirecting server separately.
    settings.webhookURL = redirecting.baseUrl() + "/hook";

    MeetingDelivery::deliverIfDue(dir, settings);
    EXPECT_EQ(reachedElsewhere, 0);
    // Unlike being offline, a redirect is a counted failure: each channel has one of its five
    // attempts used up.
    const json failed = {{"attempts", 1}, {"reason", "network -1011"}};
    EXPECT_EQ(record()["delivery_failures"], json({{"webhook", failed}, {"telegram", failed}, {"notion", failed}}));
    // The sentence names both servers by base address only. That is why it is the same for all
    // channels, and why the Telegram path with the bot token in it stays out of the log.
    const std::string why = " failed: network -1011 (the server at " + redirecting.baseUrl() +
                            " redirected the meeting elsewhere, to " + elsewhere.baseUrl() +
                            "; Vesk sends a meeting only to the address it was given, so nothing went there)";
    EXPECT_EQ(posttest::logLines(dir), (std::vector<std::string>{"sending to webhook" + why, "sending to telegram" + why,
                                                                 "sending to notion" + why}));
    EXPECT_EQ(posttest::logOf(dir).find("TOKEN"), std::string::npos);
}

TEST_F(MeetingDeliveryTest, TheBotTokenNeverReachesTheLog) {
    testsupport::LoopbackServer closed;
    closed.start();
    const std::string address = closed.baseUrl() + "/";
    // Starting and then stopping the server gives an address on this machine where nothing listens
    // any more, so connecting fails without leaving it.
    closed.stop();
    MeetingDelivery::setEndpoints({address, address});
    auto settings = only(MeetingDelivery::Channel::telegram);
    // The token is part of every Telegram URL, so an error text quoting the URL would reveal it.
    // The checks below look for its middle part in both the log and the record.
    settings.telegramKey = "123456:SECRET-bot-token";
    MeetingDelivery::deliverIfDue(dir, settings);
    // Cannot connect (or, on a machine without any route, not connected).
    std::string reason = record()["delivery_failures"]["telegram"]["reason"];
    EXPECT_TRUE(reason == "network -1004" || reason == "network -1009") << reason;
    EXPECT_EQ(posttest::logOf(dir).find("SECRET"), std::string::npos);
    EXPECT_EQ(testsupport::readText(dir / "meta.json").find("SECRET"), std::string::npos);
}

TEST_F(MeetingDeliveryTest, ATelegramListIsSentWholeOrRecordedAsNotSent) {
    std::string summary;
    // Three lines of 3000 letters each, too much for one message, so the summary is spread over
    // three.
    for (int i = 0; i < 3; ++i) summary += std::string(3000, 'a' + i) + "\n";
    platform::writeFileAtomically(dir / "summary.md", summary);
    // The second of the three messages is refused. Sending stops there, so the first run makes two
    // calls and the third message is not tried.
    targets.telegramStatuses = {200, 400};
    auto settings = only(MeetingDelivery::Channel::telegram);
    MeetingDelivery::deliverIfDue(dir, settings);
    EXPECT_EQ(targets.taken().size(), 2u);
    // Holds whether the key is missing or its list is empty, because a null JSON value has size 0.
    EXPECT_FALSE(record()["delivery_sent"].size());
    EXPECT_EQ(record()["delivery_failures"]["telegram"]["reason"], "http 400");
    EXPECT_EQ(posttest::logLines(dir).back(), "sending to telegram failed: http 400");
    MeetingDelivery::deliverIfDue(dir, settings);
    // The second run starts from the first message again. A target is recorded as sent or not sent
    // as a whole, so the chat sees the first part twice instead of lacking the rest.
    EXPECT_EQ(targets.taken(), std::vector<std::string>(3, "telegram sendMessage"));
    EXPECT_EQ(record()["delivery_sent"], json({"telegram"}));
}

// Goes through the reasons not to send, one by one. The saved record is put back after each
// change, so that a case is not decided by what the previous one left behind.
TEST_F(MeetingDeliveryTest, WaitsWithoutWritingOrDropsWhatCannotBeSent) {
    auto settings = only(MeetingDelivery::Channel::webhook);
    const std::string before = testsupport::readText(dir / "meta.json");

    // Not owed.
    for (json value : {json("done"), json(3)}) {
        auto r = record();
        r["delivery"] = value;
        platform::writeFileAtomically(dir / "meta.json", r.dump());
        MeetingDelivery::deliverIfDue(dir, settings);
    }
    EXPECT_TRUE(targets.taken().empty());
    platform::writeFileAtomically(dir / "meta.json", before);

    // Summaries on: a missing or stale summary makes the delivery wait.
    std::filesystem::rename(dir / "summary.md", dir / "summary.bak");
    MeetingDelivery::deliverIfDue(dir, settings);
    std::filesystem::rename(dir / "summary.bak", dir / "summary.md");
    auto stale = record();
    // The summary file is back in place here, so the flag alone must make the delivery wait.
    stale["summary_stale"] = true;
    platform::writeFileAtomically(dir / "meta.json", stale.dump());
    MeetingDelivery::deliverIfDue(dir, settings);
    // Waiting leaves the delivery owed, so a later run can send it once the summary is ready.
    EXPECT_EQ(record()["delivery"], "owed");
    platform::writeFileAtomically(dir / "meta.json", before);

    // An unreadable configuration: nothing happens at all.
    home.writeRawConfig("{ not json");
    MeetingDelivery::deliverIfDue(dir, settings);
    EXPECT_EQ(testsupport::readText(dir / "meta.json"), before);

    // Another live process holds the folder.
    home.writeConfig(json::object());
    // The claim must name a process that is running and is not this one. The child does nothing
    // but wait until it is killed.
    pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    // Written by hand in the form of a claim, with the child's pid. The child is killed only after
    // the delivery has been tried.
    platform::writeFileAtomically(dir / ".transcribing.json",
                                  json{{"pid", child}, {"started", isoDateNow()}, {"stage", "transcribe"}}.dump());
    MeetingDelivery::deliverIfDue(dir, settings);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(targets.taken().empty());
    EXPECT_EQ(testsupport::readText(dir / "meta.json"), before);
    // A run that finds the folder taken writes no log either, so it does not disturb the files the
    // other process is working with.
    EXPECT_FALSE(std::filesystem::exists(dir / "transcribe.log"));
    std::filesystem::remove(dir / ".transcribing.json");

    // No channel configured: the delivery is dropped.
    MeetingDelivery::deliverIfDue(dir, MeetingDelivery::Settings{});
    EXPECT_FALSE(record().contains("delivery"));
}

TEST_F(MeetingDeliveryTest, WithSummariesOffTheTranscriptAloneIsSentOrNothing) {
    // The "none" backend turns summaries off, so the missing summary no longer makes the delivery
    // wait as it does with summaries on.
    home.writeConfig({{"summary", {{"backend", "none"}}}});
    std::filesystem::remove(dir / "summary.md");
    auto settings = only(MeetingDelivery::Channel::webhook);
    MeetingDelivery::deliverIfDue(dir, settings);
    EXPECT_TRUE(targets.taken().empty());
    // No summary and no transcript asked for leaves nothing to send, so the delivery is dropped.
    EXPECT_FALSE(record().contains("delivery"));

    // The drop removed the key, so the delivery must be marked as owed again before the second
    // half can test anything.
    platform::writeFileAtomically(dir / "meta.json", [&] {
        auto r = record();
        r["delivery"] = "owed";
        return r.dump();
    }());
    settings.includeTranscript = true;
    MeetingDelivery::deliverIfDue(dir, settings);
    ASSERT_EQ(targets.taken(), (std::vector<std::string>{"webhook"}));
    auto body = json::parse(targets.bodies.back());
    // The missing summary is left out of the body, not sent as an empty string.
    EXPECT_FALSE(body.contains("summary"));
    EXPECT_EQ(body["transcript"], "00:00 me: Hello\n00:01 them: Hi");
}

TEST_F(MeetingDeliveryTest, TheTranscriptReachesTelegramAsADocument) {
    auto settings = only(MeetingDelivery::Channel::telegram);
    settings.includeTranscript = true;
    MeetingDelivery::deliverIfDue(dir, settings);
    // The message goes first and the document second, and both must be accepted before the target
    // counts as sent.
    EXPECT_EQ(targets.taken(), (std::vector<std::string>{"telegram sendMessage", "telegram sendDocument"}));
    // The server joins what its form parser saw with bars, so this also proves that the multipart
    // body can be parsed.
    EXPECT_EQ(targets.bodies.back(), "-100200|transcript.txt|00:00 me: Hello\n00:01 them: Hi");
    EXPECT_EQ(record()["delivery_sent"], json({"telegram"}));
}

// Runs the first delivery in a forked child, so that a process really dies halfway, then delivers
// again from the parent.
TEST_F(MeetingDeliveryTest, ACrashBetweenSendingAndRecordingSendsAgainButLosesNothing) {
    const std::string before = testsupport::readText(dir / "meta.json");
    pid_t child = ::fork();
    if (child == 0) {
        // The webhook "succeeds", then the program dies while Telegram is under way.
        MeetingDelivery::deliverIfDue(dir, all(), [](const platform::HttpRequest& r) {
            // The webhook request is let through; the next one, for Telegram, ends the process.
            // _exit runs no destructors, so the claim and the test's folders stay behind as after
            // a real crash.
            if (r.url.find("/hook") == std::string::npos) ::_exit(0);
            return platform::HttpResponse{200, {}, "", r.url};
        });
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit code 0 proves that the child died inside the transport. Had the delivery returned, the
    // child would have left with 1.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(testsupport::readText(dir / "meta.json"), before);  // still owed, nothing recorded as sent
    EXPECT_TRUE(std::filesystem::exists(dir / ".transcribing.json"));  // the dead process's claim

    MeetingDelivery::deliverIfDue(dir, all());
    // The webhook gets the meeting a second time, because its success was not yet on disk when the
    // process died. The dead process's claim does not stop this run.
    EXPECT_EQ(targets.taken(), (std::vector<std::string>{"webhook", "telegram sendMessage", "notion page"}));
    EXPECT_EQ(record()["delivery"], "done");
    EXPECT_EQ(record()["delivery_sent"], json({"webhook", "telegram", "notion"}));
}

// The sweep judges each meeting once and does its summary, its hook and its
// delivery through the folder judged. Should the meeting's folder be moved
// away while any of them runs, and a folder of the user's holding a copy of
// its record (so owing a delivery too), or a link to it, be put under its
// name, the meeting gets its summary, hook and delivery wherever it went, the
// webhook hears the meeting's own summary, and the user's folder stays as it
// was, byte for byte.
TEST_F(MeetingDeliveryTest, ASweepActsOnlyOnTheMeetingItJudgedWhereverItGoes) {
    namespace fs = std::filesystem;
    // Each is armed for one round and emptied as it fires, like whileHooked on the server, so a
    // move happens once at the chosen moment.
    std::function<void()> whileAsked, whileHookFires;
    // Takes the place of the real summary backend. The text has no final line feed, whereas the
    // file checked below ends with one.
    home.addBackend("claude-cli", [&](const std::string&, const std::string&) -> std::string {
        if (whileAsked) std::exchange(whileAsked, nullptr)();
        return "## Summary\n- the meeting's own";
    });
    home.writeConfig({{"summary", {{"enabled", true}, {"backend", "claude-cli"}}},
                      {"delivery", {{"webhook_url", targets.server.baseUrl() + "/hook"}}}});
    std::vector<fs::path> hooked;
    // The hook moves the folder first and asks for the place afterwards, so the path it notes
    // shows whether the meeting is followed. It captures locals by reference.
    PostProcessor::setPipelineHooks({[&](const OurMeeting& meeting) {
                                         if (whileHookFires) std::exchange(whileHookFires, nullptr)();
                                         hooked.push_back(meeting.whereNow());
                                         return true;
                                     },
                                     nullptr, nullptr});
    const char* moments[] = {"while the summary is written", "as the hook fires", "while the webhook receives it"};
    for (const char* moment : moments) {
        // Three moments with two kinds of replacement make six rounds, all on the same meeting, so
        // each round must end by restoring its starting state.
        for (const bool link : {true, false}) {
            SCOPED_TRACE(std::string(moment) + (link ? ", a link to the user's folder" : ", the user's folder itself"));
            testsupport::TempDir top;
            const fs::path user = top / "Survey", moved = top / "moved";
            // Without its summary the meeting has one to be written, which brings the summary
            // backend into play and makes the sweep return 1.
            fs::remove(dir / "summary.md");
            // The user's folder gets the same record, owed delivery included, so the record cannot
            // tell the two apart. The summaries differ, which lets the webhook body show which
            // folder was read.
            top.write("Survey/meta.json", testsupport::readText(dir / "meta.json"));
            top.write("Survey/transcript.json", testsupport::readText(dir / "transcript.json"));
            top.write("Survey/summary.md", "the survey's summary\n");
            // Taken before the sweep, as the reference for the check that the user's files did not
            // change.
            const auto before = foreigntest::contentsOf(user);
            bool swapped = false;
            // Moves the meeting to "moved" and puts the user's folder, or a link to it, under the
            // old name. It touches files only, so it can run while the server holds its lock.
            std::function<void()> swap = [&] {
                foreigntest::swapIn(dir, user, moved, link);
                swapped = true;
            };
            // Compares pointers, not text, which works because the loop variable is a copy of the
            // pointers in this same array.
            if (moment == moments[0]) whileAsked = swap;
            if (moment == moments[1]) whileHookFires = swap;
            if (moment == moments[2]) targets.whileHooked = swap;
            hooked.clear();

            EXPECT_EQ(PostProcessor::sweep(home.root()), 1);
            // Guards against a round that passes only because its moment never came.
            EXPECT_TRUE(swapped);
            EXPECT_EQ(testsupport::readText(moved / "summary.md"), "## Summary\n- the meeting's own\n");
            // Where the hook was told the meeting stands: moved, unless it moved only after.
            const fs::path movedNow = fs::canonical(top.path()) / "moved",
                           underItsName = fs::canonical(home.root()) / dir.filename();
            // In the third case the hook has already run when the webhook receives the meeting, so
            // it saw the old place; in the other two it must see the new one.
            EXPECT_EQ(hooked, std::vector<fs::path>{moment == moments[2] ? underItsName : movedNow});
            EXPECT_EQ(targets.taken(), std::vector<std::string>{"webhook"});
            {
                std::lock_guard g(targets.mutex);
                ASSERT_EQ(targets.bodies.size(), 1u);
                EXPECT_NE(targets.bodies[0].find("the meeting's own"), std::string::npos);
                EXPECT_EQ(targets.bodies[0].find("the survey's summary"), std::string::npos);
                // taken() leaves the bodies alone, so without this the next round would find two
                // and fail the size check.
                targets.bodies.clear();
            }
            // The outcome must be in the record that moved away, not in the copy now standing
            // under the meeting's name.
            EXPECT_EQ(posttest::meta(moved)["delivery"], "done");
            EXPECT_FALSE(fs::exists(moved / SessionClaim::fileName));
            // With a link the user's folder is still in its own place; otherwise it now stands
            // under the meeting's name.
            EXPECT_EQ(foreigntest::contentsOf(link ? user : dir), before);

            // The meeting back under its name, owing its delivery and summary again.
            if (link)
                fs::remove(dir);
            else
                fs::remove_all(dir);
            // The old name has to be free first. In the link case just the link was removed, not
            // the folder behind it.
            fs::rename(moved, dir);
            auto record = posttest::meta(dir);
            record["delivery"] = "owed";
            // If the webhook stayed on the sent list, the next round would skip it even with the
            // delivery owed.
            record.erase("delivery_sent");
            platform::writeFileAtomically(dir / "meta.json", record.dump());
        }
    }
    // The hook refers to local variables of this test, so it must be gone before they are.
    PostProcessor::setPipelineHooks({});
}

TEST_F(MeetingDeliveryTest, FailureLineNamesChannelsInFixedOrder) {
    auto r = record();
    // Notion comes first in the record and the webhook first in the text, so the order is that of
    // the channels. One failure is enough to be named; it need not have reached five.
    r["delivery_failures"] = {{"notion", {{"attempts", 1}, {"reason", "http 500"}}},
                              {"webhook", {{"attempts", 5}, {"reason", "address"}}}};
    platform::writeFileAtomically(dir / "meta.json", r.dump());
    EXPECT_EQ(MeetingDelivery::failureLine(dir),
              "Couldn't send this meeting to Webhook, Notion. Share has \u201CSend again\u201D, and the meeting's log "
              "has the details.");
    // The sentence changes with the language, but the channel names and their order stay the same.
    interface_language::Scope russian(InterfaceLanguage::russian);
    EXPECT_EQ(MeetingDelivery::failureLine(dir),
              "Не удалось отправить встречу: Webhook, Notion. В «Поделиться» есть «Отправить ещё раз», подробности в "
              "логе встречи.");
}

}  // namespace
