/*
 * Runs a FeedbackOutbox against an HTTP server on the loopback address and checks what becomes of
 * each message in memory, in the JSON file and in the callbacks. A submitted note goes through
 * Service::send() to Feedback::send, and the outcome decides between delivered, refused and
 * queued. Results arrive through the Qt event loop, so the tests turn it with turnUntil() until a
 * callback or a state shows up. Service::down() and up() play an outage, ScriptedPath plays the
 * network coming back, and several outboxes over one file play successive runs of the program.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <atomic>
#include <mutex>

#include "platform/netwatch/NetworkMonitor.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Feedback/FeedbackOutbox.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TurnEventLoop.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;
using scribwell::Feedback;
using scribwell::FeedbackKind;
using scribwell::FeedbackMessage;
using scribwell::FeedbackOutbox;
using Result = FeedbackOutbox::Result;
namespace fs = std::filesystem;

namespace {

// The result is dereferenced unchecked, so the text must be one that Feedback::message accepts.
FeedbackMessage note(const std::string& text) {
    return *Feedback::message(FeedbackKind::bug, text, "", "1.0", {"/home/nobody", "", ""});
}

// The feedback service on 127.0.0.1: answers every POST with `status`,
// refuses texts listed in `refuse`, and can go away and come back on a new port.
class Service {
public:
    Service() { up(); }
    // Each call makes a new server, so the address may change. The status, the request count and
    // the refused texts live in Service and carry over.
    void up() {
        server_ = std::make_unique<testsupport::LoopbackServer>();
        server_->server().Post("/feedback", [this](const httplib::Request& request, httplib::Response& response) {
            ++requests;
            std::lock_guard lock(mutex_);
            bool refuseIt = false;
            // The text is matched together with its JSON quotes, so refusing "two" leaves a
            // message reading "two more" alone.
            for (const auto& text : refuse) refuseIt |= request.body.find("\"" + text + "\"") != std::string::npos;
            response.status = refuseIt ? 422 : status.load();
        });
        server_->start();
        std::lock_guard lock(mutex_);
        url_ = server_->baseUrl() + "/feedback";
    }
    // url_ keeps the old address, so a send made now fails for want of a server instead of getting
    // a status.
    void down() { server_->stop(); }
    // The function holds this, so a Service must outlive the outboxes using it; the tests declare
    // it first. The address is looked up at each send, which lets an outbox made before an outage
    // find the new port afterwards.
    FeedbackOutbox::Send send() {
        return [this](const FeedbackMessage& message) {
            std::string url;
            {
                // Held only for the copy. The request handler takes the same mutex, so keeping it
                // during the send would leave the request and its answer waiting for each other.
                std::lock_guard lock(mutex_);
                url = url_;
            }
            return Feedback::send(message, url);
        };
    }
    std::atomic<int> status{204};
    std::atomic<int> requests{0};
    std::vector<std::string> refuse;

private:
    std::mutex mutex_;
    std::string url_;
    std::unique_ptr<testsupport::LoopbackServer> server_;
};

// The network path as the watcher sees it, reported by the test.
class ScriptedPath final : public platform::NetworkMonitor::PathSource {
public:
    void start(std::function<void(bool)> update) override { update_ = std::move(update); }
    void stop() override {}
    // Needs start() to have run: calling an empty std::function throws std::bad_function_call.
    void report(bool satisfied) { update_(satisfied); }

private:
    std::function<void(bool)> update_;
};

// Holds the result of one submit. The callback keeps this, so the object must stay alive and in
// place until the answer has come.
struct Submitted {
    std::optional<Result> result;
    std::function<void(Result)> callback() {
        return [this](Result r) { result = r; };
    }
    Result wait() {
        // After 20 seconds this records a failure and goes on with unsaved, so even a test that
        // expects unsaved fails on a timeout.
        EXPECT_TRUE(testsupport::turnUntil([this] { return result.has_value(); }, 20s));
        return result.value_or(Result::unsaved);
    }
};

std::string fileOf(const fs::path& path) { return testsupport::readText(path); }
mode_t modeOf(const fs::path& path) {
    struct stat s {};
    ::stat(path.c_str(), &s);
    // The mask drops the file type and keeps the permission bits: a regular file's 0100600 becomes
    // 0600.
    return s.st_mode & 07777;
}
}  // namespace

TEST(FeedbackOutbox, LivesInTheDataFolderOfTheCurrentHome) {
    scribwell::Home home;
    home.url = "/home/someone";
    // An environment without entries, so an XDG_DATA_HOME set on the machine can't change the
    // expected fallback to .local/share.
    home.environment = scribwell::Home::Environment{};
    {
        scribwell::Home::Scope scope(home);
        EXPECT_EQ(FeedbackOutbox::defaultFile(), "/home/someone/.local/share/Vesk ScribWell/feedback/outbox.json");
    }
    home.environment = scribwell::Home::Environment{{"XDG_DATA_HOME", "/data/someone"}};
    scribwell::Home::Scope scope(home);
    EXPECT_EQ(FeedbackOutbox::defaultFile(), "/data/someone/Vesk ScribWell/feedback/outbox.json");
}

TEST(FeedbackOutbox, KeepsAFileItCannotReadAndStartsEmpty) {
    // One defect each: JSON cut short, no refused field, an unknown kind, an id that is no UUID,
    // and an object where the list belongs. One bad entry is enough to set the whole file aside.
    const char* broken[] = {
        R"([{"id":"6F1C)",  // cut short
        R"([{"id":"6F1C0B4E-8A27-4B43-9E0B-0C6D7A1B2C3D","kind":"bug","text":"t","contact":"","version":"1"}])",
        R"([{"id":"6F1C0B4E-8A27-4B43-9E0B-0C6D7A1B2C3D","kind":"rant","text":"t","contact":"","version":"1","refused":false}])",
        R"([{"id":"not-a-uuid","kind":"bug","text":"t","contact":"","version":"1","refused":false}])",
        R"({"messages":[]})",
    };
    for (const char* contents : broken) {
        testsupport::TempDir dir;
        auto file = dir.write("feedback/outbox.json", contents);
        // With the plain name taken, the outbox has to pick the numbered one, and the older
        // contents must not be overwritten.
        dir.write("feedback/outbox.unreadable.json", "an older one");
        FeedbackOutbox outbox(file, {});
        EXPECT_TRUE(outbox.messages().empty()) << contents;
        EXPECT_FALSE(fs::exists(file));
        // The older set-aside file stays; this one goes beside it.
        EXPECT_EQ(fileOf(dir / "feedback/outbox.unreadable.json"), "an older one");
        EXPECT_EQ(fileOf(dir / "feedback/outbox.unreadable-2.json"), contents);
    }

    // Something there that can't be read at all is set aside too, and the
    // next save writes a fresh file.
    {
        testsupport::TempDir dir;
        // Writing a file inside outbox.json makes outbox.json itself a folder.
        dir.write("outbox.json/inside", "not a file");
        Service service;
        FeedbackOutbox outbox(dir / "outbox.json", {}, service.send());
        EXPECT_TRUE(outbox.messages().empty());
        EXPECT_EQ(fileOf(dir / "outbox.unreadable.json/inside"), "not a file");
        // The event loop isn't turned before the next check, so submit() has to write the file
        // before it returns.
        outbox.submit(note("fresh"));
        EXPECT_TRUE(fs::is_regular_file(dir / "outbox.json"));
    }

    // A missing file is an empty outbox and nothing is created until a save.
    testsupport::TempDir dir;
    FeedbackOutbox outbox(dir / "feedback/outbox.json", {});
    EXPECT_TRUE(outbox.messages().empty());
    EXPECT_FALSE(fs::exists(dir / "feedback"));
}

TEST(FeedbackOutbox, DeliversWhatALastRunLeftAndNeverResendsARefusal) {
    testsupport::TempDir dir;
    Service service;
    auto file = dir / "outbox.json";
    {
        // Each of the three outboxes stands for one run of the program; the file is all that
        // passes between them.
        FeedbackOutbox first(file, {}, service.send());
        service.status = 422;
        first.submit(note("old refusal"));
        ASSERT_TRUE(testsupport::turnUntil([&] { return first.oldestRefused().has_value(); }, 20s));
    }
    service.down();  // both next messages must wait for the next run
    {
        FeedbackOutbox second(file, {}, service.send());
        Submitted a, b;
        second.submit(note("first"), a.callback());
        EXPECT_EQ(a.wait(), Result::queued);
        second.submit(note("second"), b.callback());
        EXPECT_EQ(b.wait(), Result::queued);
    }
    service.up();
    service.status = 204;
    // The refusal has already been counted, while the two sends during the outage never reached
    // the handler. Counting from here shows what the third run sends by itself.
    const int before = service.requests;
    FeedbackOutbox third(file, {}, service.send());
    // One refusal and two waiting messages were loaded; waiting() leaves the refusal out.
    ASSERT_EQ(third.messages().size(), 3u);
    EXPECT_EQ(third.waiting().size(), 2u);
    int later = 0;
    // Set before start(), so that no delivery can go uncounted.
    third.onDeliveredLater = [&] { ++later; };
    third.start();
    ASSERT_TRUE(testsupport::turnUntil([&] { return third.waiting().empty(); }, 20s));
    EXPECT_EQ(later, 2);
    // Two requests for three stored messages: the refused one wasn't sent again.
    EXPECT_EQ(service.requests - before, 2);
    ASSERT_EQ(third.messages().size(), 1u);
    EXPECT_EQ(third.messages()[0].text, "old refusal");
    EXPECT_TRUE(third.messages()[0].refused);
}

TEST(FeedbackOutbox, TellsTheFateOfEachSubmittedMessage) {
    testsupport::TempDir dir;
    Service service;
    auto file = dir / "support/feedback/outbox.json";
    FeedbackOutbox outbox(file, {}, service.send());
    int changes = 0, later = 0;
    outbox.onChange = [&] { ++changes; };
    outbox.onDeliveredLater = [&] { ++later; };

    Submitted sent;
    outbox.submit(note("thanks"), sent.callback());
    EXPECT_EQ(sent.wait(), Result::delivered);
    // The submitter's own callback has told of this delivery, so onDeliveredLater stays silent. It
    // is for messages that were queued first.
    EXPECT_EQ(later, 0);
    // Delivering the last message leaves an empty list in the file; the file itself stays.
    EXPECT_EQ(fileOf(file), "[]");
    // Messages are private to the user: only the owner may read the file or enter its folder.
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);

    // A second refusing status beside the 422 used elsewhere. A 503, by contrast, leaves the
    // message queued.
    service.status = 413;
    Submitted refused1, refused2;
    outbox.submit(note("too big"), refused1.callback());
    EXPECT_EQ(refused1.wait(), Result::refused);
    outbox.submit(note("also refused"), refused2.callback());
    EXPECT_EQ(refused2.wait(), Result::refused);
    EXPECT_NE(fileOf(file).find("\"refused\":true"), std::string::npos);
    EXPECT_TRUE(outbox.waiting().empty());

    // Refusals survive a restart and come back oldest first.
    FeedbackOutbox reopened(file, {}, service.send());
    ASSERT_EQ(reopened.messages().size(), 2u);
    // takeRefused() removes what it returns, so "also refused" is now the oldest, and discarding
    // it by id empties the file.
    EXPECT_EQ(reopened.takeRefused()->text, "too big");
    EXPECT_TRUE(reopened.discard(reopened.oldestRefused()->id));
    EXPECT_FALSE(reopened.takeRefused());
    EXPECT_EQ(fileOf(file), "[]");
    // Three submissions must report at least five changes. The reopened outbox has no onChange
    // handler and adds none.
    EXPECT_GT(changes, 4);
}

TEST(FeedbackOutbox, SaysUnsavedWhenItCanNeitherSendNorKeep) {
    testsupport::TempDir dir;
    Service service;
    service.down();
    // The outbox's folder can't be made: a file stands where it would go.
    dir.write("support", "not a folder");
    FeedbackOutbox outbox(dir / "support/feedback/outbox.json", {}, service.send());
    Submitted s;
    outbox.submit(note("lost?"), s.callback());
    EXPECT_EQ(s.wait(), Result::unsaved);
    // A message that couldn't be stored isn't kept in memory either, so messages() never lists one
    // that a restart would lose.
    EXPECT_TRUE(outbox.messages().empty());
}

TEST(FeedbackOutbox, OnePassSkipsARefusalAndStopsAtTheFirstFailure) {
    testsupport::TempDir dir;
    Service service;
    service.down();
    FeedbackOutbox outbox(dir / "outbox.json", {}, service.send());
    // Each result is awaited before the next submit, which fixes the stored order as one, two,
    // three.
    for (const char* text : {"one", "two", "three"}) {
        Submitted s;
        outbox.submit(note(text), s.callback());
        EXPECT_EQ(s.wait(), Result::queued);
    }
    service.up();
    service.refuse = {"two"};
    int changes = 0;
    outbox.onChange = [&] { ++changes; };
    bool done = false;
    outbox.flush([&] { done = true; });
    ASSERT_TRUE(testsupport::turnUntil([&] { return done; }, 20s));
    // One change per message: "one" is delivered, "two" is marked refused and "three" is
    // delivered. A refusal doesn't end the pass as a failed send does.
    EXPECT_EQ(changes, 3);
    ASSERT_EQ(outbox.messages().size(), 1u);
    EXPECT_EQ(outbox.messages()[0].text, "two");
}

TEST(FeedbackOutbox, RetriesAfterGrowingPausesAndWhenTheServerIsBack) {
    testsupport::TempDir dir;
    Service service;
    service.status = 503;
    FeedbackOutbox outbox(dir / "outbox.json", FeedbackOutbox::standardDelays(), service.send());
    Submitted a, b;
    outbox.submit(note("a"), a.callback());
    EXPECT_EQ(a.wait(), Result::queued);
    outbox.submit(note("b"), b.callback());
    EXPECT_EQ(b.wait(), Result::queued);
    // Each pass tries only the oldest message and stops at its failure.
    EXPECT_EQ(service.requests, 2);
    // Pauses after the second to the fifth failure in a row. The first failure gives 60 seconds,
    // the two submits above bring it to 300, and the three flushes give 900, 3600 and again 3600,
    // as the last pause repeats.
    const std::vector<std::chrono::milliseconds> expected{300s, 900s, 3600s, 3600s};
    EXPECT_EQ(outbox.pendingRetry(), std::optional<std::chrono::milliseconds>(300s));
    for (size_t i = 1; i < expected.size(); ++i) {
        bool done = false;
        outbox.flush([&] { done = true; });
        ASSERT_TRUE(testsupport::turnUntil([&] { return done; }, 20s));
        EXPECT_EQ(outbox.pendingRetry(), expected[i]) << i;
    }
    // Two submits and three flushes, with one request each: "b" is never tried while "a" keeps
    // failing.
    EXPECT_EQ(service.requests, 5);

    // A short pause: the retry itself goes out once the server answers again.
    FeedbackOutbox quick(dir / "quick.json", {50ms}, service.send());
    int later = 0;
    quick.onDeliveredLater = [&] { ++later; };
    Submitted c;
    service.down();
    quick.submit(note("c"), c.callback());
    EXPECT_EQ(c.wait(), Result::queued);
    service.up();
    // A 201 counts as delivered just as a 204 does.
    service.status = 201;
    // Nothing calls flush() here, so the delivery has to come from the outbox's own 50 ms retry.
    ASSERT_TRUE(testsupport::turnUntil([&] { return later == 1; }, 20s));
    EXPECT_TRUE(quick.messages().empty());
    EXPECT_EQ(quick.failures(), 0);
}

TEST(FeedbackOutbox, SendsAtOnceWhenTheNetworkReturns) {
    testsupport::TempDir dir;
    Service service;
    ScriptedPath* path = nullptr;
    // The monitor owns the source; path only borrows it so the test can report through it, and is
    // good for as long as the outbox keeps its monitor.
    FeedbackOutbox outbox(dir / "outbox.json", FeedbackOutbox::standardDelays(), service.send(),
                          [&](std::function<void()> onReturn) {
                              auto source = std::make_unique<ScriptedPath>();
                              path = source.get();
                              return std::make_unique<platform::NetworkMonitor>(std::move(onReturn), std::move(source));
                          });
    outbox.start();
    ASSERT_NE(path, nullptr);
    // A return is a false followed by a true, so these two reports only set the scene for the next
    // one.
    path->report(true);
    path->report(false);

    // Nothing waits: a return changes nothing.
    path->report(true);
    // Lets anything the return has posted run first; otherwise a wrongly sent request could be
    // missed by the count.
    QCoreApplication::processEvents();
    path->report(false);
    EXPECT_EQ(service.requests, 0);

    service.down();
    Submitted s;
    int later = 0;
    outbox.onDeliveredLater = [&] { ++later; };
    outbox.submit(note("offline"), s.callback());
    EXPECT_EQ(s.wait(), Result::queued);
    EXPECT_EQ(outbox.failures(), 1);
    // The timed retry is 60 seconds off and the wait below lasts at most 20, so only the network's
    // return can explain the delivery.
    EXPECT_EQ(outbox.pendingRetry(), std::optional<std::chrono::milliseconds>(60s));

    service.up();
    path->report(true);
    ASSERT_TRUE(testsupport::turnUntil([&] { return later == 1; }, 20s));
    // The delivery also calls off the timed retry and clears the count of failures.
    EXPECT_FALSE(outbox.pendingRetry());
    EXPECT_EQ(outbox.failures(), 0);
    EXPECT_TRUE(outbox.messages().empty());
}
