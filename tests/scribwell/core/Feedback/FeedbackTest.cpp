/*
 * Checks the path of a feedback message: the text and contact are cleaned of paths and personal
 * names, measured against length limits, packed with a kind, version and fresh id, and posted as
 * JSON. The HTTP status is then reduced to delivered, refused or tryLater. Sending is tested
 * against a loopback server, either by passing its address or by setting it for a scope.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "scribwell/core/Feedback/Feedback.h"
#include "tests/support/LoopbackServer.h"

using scribwell::Feedback;
using scribwell::FeedbackKind;

namespace {
const Feedback::Identity alice{"/home/alice", "alice", "alice-laptop"};

// Counts whole pieces, not bytes or scalars, so a seven-scalar emoji repeated 542 times gives 3794
// scalars.
std::string repeated(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}
}  // namespace

TEST(FeedbackMessage, CleansPathsNamesAndWhiteSpace) {
    struct Case {
        const char* text;
        const char* cleaned;
    };
    // Matching is case-sensitive: /Users and alice are replaced, while /users and Alice stay. A
    // path ends at white space, so "a b" keeps its b, and a drive letter glued to a preceding
    // letter is not taken as a path.
    const Case cases[] = {
        {"it broke in ~/x.txt yesterday", "it broke in [путь] yesterday"},
        {"/Users/bob/Desktop/notes.md", "[путь]"},
        {"/users/bob stays", "/users/bob stays"},
        {"glued C:\\Temp\\a.txt and xC:\\Temp\\b", "glued [путь] and xC:\\Temp\\b"},
        {"open \"/Volumes/Disk/a b\" now", "open \"[путь] b\" now"},
        {"file:///tmp/x.wav", "[путь]"},
        // This system's own places: the Linux home folder, the user and the host.
        {"saved in /home/alice/Recordings/2024", "saved in [путь]"},
        {"cwd was /home/alice", "cwd was [путь]"},
        {"Alice's prompt alice@alice-laptop:~$ ok", "Alice's prompt [имя]@[компьютер]:~$ ok"},
        {"  \n\t padded \n ", "padded"},
    };
    for (const auto& c : cases) EXPECT_EQ(Feedback::clean(c.text, alice), c.cleaned) << c.text;

    // A home outside /home is a path too; a sibling folder with a longer name is not that home.
    const Feedback::Identity elsewhere{"/srv/users/al", "al", ""};
    // The home must end at a separator or the end of the name: in /srv/users/alx the x follows
    // directly, so neither the folder nor the user name al is replaced.
    EXPECT_EQ(Feedback::clean("at /srv/users/al/x and /srv/users/alx", elsewhere), "at [путь] and /srv/users/alx");
    EXPECT_TRUE(Feedback::containsPath("see /home/alice/a", alice));
    EXPECT_FALSE(Feedback::containsPath("no path here", alice));
}

TEST(FeedbackMessage, BoundsCountScalarsAfterCleaning) {
    auto make = [](const std::string& text, const std::string& contact = "") {
        return Feedback::message(FeedbackKind::bug, text, contact, "1.4", alice);
    };
    EXPECT_FALSE(make(""));
    EXPECT_FALSE(make(" \n\t "));
    // The limit is 3800 scalars after trimming; the two spaces and the newline here do not count.
    EXPECT_TRUE(make("  " + repeated("a", 3800) + "\n"));
    EXPECT_FALSE(make(repeated("a", 3801)));
    // A family emoji is seven scalars.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
    EXPECT_EQ(Feedback::scalarCount(family), 7u);
    // 542 families and one letter are 3795 scalars, within the limit although they take far more
    // bytes; 543 families are 3801, one too many.
    EXPECT_TRUE(make(repeated(family, 542) + "a"));
    EXPECT_FALSE(make(repeated(family, 543)));
    // Replacement lengthens: 3798 letters and "~/x" become 3804 scalars.
    EXPECT_FALSE(make(repeated("a", 3797) + " ~/x"));
    // 3793 letters, a space and the six scalars of the replacement make exactly 3800.
    EXPECT_TRUE(make(repeated("a", 3793) + " ~/x"));
    EXPECT_TRUE(make("ok", repeated("c", 200)));
    EXPECT_FALSE(make("ok", repeated("c", 201)));

    auto built = make("ok", "   ");
    ASSERT_TRUE(built);
    EXPECT_EQ(built->contact, "");
    // The contact goes through the same cleaning as the text.
    EXPECT_EQ(make("x", "~/secret")->contact, "[путь]");
    EXPECT_EQ(built->version, "1.4");
    EXPECT_FALSE(built->refused);
    auto again = make("ok", "   ");
    EXPECT_NE(again->id, built->id);
    // Each message gets its own id, so it is copied over before comparing the remaining fields.
    again->id = built->id;
    EXPECT_EQ(*again, *built);
}

TEST(FeedbackSend, ReadsTheServicesAnswer) {
    // Only statuses in the refused set give up on the message. Other errors, and the redirect 301,
    // leave it to be sent again.
    const std::set<int> delivered{200, 201, 204}, refused{400, 413, 415, 422}, later{301, 401, 403, 404, 408, 429, 500, 503};
    for (int s : delivered) EXPECT_EQ(Feedback::outcome(s), Feedback::Outcome::delivered) << s;
    for (int s : refused) EXPECT_EQ(Feedback::outcome(s), Feedback::Outcome::refused) << s;
    for (int s : later) EXPECT_EQ(Feedback::outcome(s), Feedback::Outcome::tryLater) << s;
}

TEST(FeedbackSend, PostsOnlyTheFiveFieldsAsJson) {
    testsupport::LoopbackServer server;
    // The handler fills these by reference, and they are read only after send() has returned with
    // its answer.
    std::string method, contentType, body, cookie, authorisation;
    server.server().Post("/feedback", [&](const httplib::Request& request, httplib::Response& response) {
        contentType = request.get_header_value("Content-Type");
        cookie = request.get_header_value("Cookie");
        authorisation = request.get_header_value("Authorization");
        body = request.body;
        response.status = 204;
    });
    server.start();
    auto message = Feedback::message(FeedbackKind::idea, "more colours", "me@example.org", "2.0", alice);
    ASSERT_TRUE(message);
    EXPECT_EQ(Feedback::send(*message, server.baseUrl() + "/feedback"), Feedback::Outcome::delivered);
    EXPECT_EQ(contentType, "application/json");
    EXPECT_EQ(cookie, "");
    EXPECT_EQ(authorisation, "");
    auto json = nlohmann::json::parse(body);
    std::string lower = message->id;
    // The id is sent in lower case. The cast matters because std::tolower is undefined for
    // negative char values.
    for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Whole objects are compared, so an extra field in the body fails the test just as a missing
    // one does.
    EXPECT_EQ(json, (nlohmann::json{{"id", lower}, {"kind", "idea"}, {"text", "more colours"},
                                    {"contact", "me@example.org"}, {"version", "2.0"}}));

    // The scoped address is what the plain send uses.
    {
        // The address holds only for the life of this object; the check after the block shows the
        // standard endpoint restored.
        Feedback::EndpointScope scope(server.baseUrl() + "/feedback");
        EXPECT_EQ(Feedback::send(*message), Feedback::Outcome::delivered);
    }
    EXPECT_EQ(Feedback::endpoint(), Feedback::standardEndpoint);
    server.stop();
    // With the server stopped there is no status to read, and send() answers tryLater instead of
    // throwing.
    EXPECT_EQ(Feedback::send(*message, server.baseUrl() + "/feedback"), Feedback::Outcome::tryLater);
}

// The expected value comes from the project's own version constant, so this test needs no edit
// when the version changes.
TEST(FeedbackVersion, IsTheBuildsVersionWhereverTheProgramRuns) {
    // The project's version, in a build folder as much as installed.
    EXPECT_EQ(Feedback::appVersion(), SCRIBWELL_PROJECT_VERSION);
}
