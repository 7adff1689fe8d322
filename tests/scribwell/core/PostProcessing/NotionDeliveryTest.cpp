// The Notion channel: reading the configured page, turning the meeting into
// blocks, and the page and append requests against a local server.
#include <gtest/gtest.h>

#include <mutex>

#include "scribwell/core/PostProcessing/MeetingDelivery.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/scribwell/core/PostProcessing/PostTestSupport.h"
#include "tests/support/LoopbackServer.h"

using namespace scribwell;
using nlohmann::json;

namespace {

// Flattens a block list to its type names in order, so one comparison covers both sequence and
// count.
std::vector<std::string> typesOf(const std::vector<json>& blocks) {
    std::vector<std::string> out;
    for (const auto& b : blocks) out.push_back(b["type"]);
    return out;
}

// Notion keeps a block's content under a key equal to its type, so the type is read first and then
// used as the key. Just the first rich_text run is returned; text spread over several runs would
// show its first part alone.
std::string textOf(const json& block) {
    std::string type = block["type"];
    return block[type]["rich_text"][0]["text"]["content"];
}

// The expected identifier is the bare 32 hex digits in lower case: the dashed form with "89AB"
// must come out equal to `id`.
TEST(NotionPageID, ReadsLinksAndBareIdentifiers) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    const std::string block = "fedcba9876543210fedcba9876543210";
    struct Case {
        std::string page;
        std::optional<std::string> expected;
    };
    // A fragment wins over the page's own identifier, and a query is ignored when the path already
    // holds one. A slash after the identifier or a missing digit (31 instead of 32) gives nullopt,
    // while "?" directly before the digits does no harm.
    for (const auto& c : std::vector<Case>{
             {"https://www.notion.so/team/Meeting-Notes-" + id + "?pvs=4", id},
             {"https://www.notion.so/team/Meeting-Notes-" + id + "/", std::nullopt},
             {"https://www.notion.so/team/Meeting-Notes-" + id + "#" + block, block},
             {"01234567-89AB-cdef-0123-456789abcdef", id},
             {id.substr(1), std::nullopt},
             {"?" + id, id},
         })
        EXPECT_EQ(MeetingDelivery::notionPageID(c.page), c.expected) << c.page;
}

TEST(NotionBlocks, MarkdownLinesBecomeTypedBlocks) {
    // Ten lines go in and eight blocks come out, as the empty line and the one of two spaces yield
    // nothing. "#word" and "-" lack a marker followed by a space, so they stay paragraphs with
    // their text untouched.
    auto blocks = MeetingDelivery::markdownBlocks("# One\n## Two\n### Three\n- dash\n* star\nplain\n\n  \n#word\n-");
    EXPECT_EQ(typesOf(blocks), (std::vector<std::string>{"heading_1", "heading_2", "heading_3", "bulleted_list_item",
                                                         "bulleted_list_item", "paragraph", "paragraph", "paragraph"}));
    std::vector<std::string> texts;
    for (const auto& b : blocks) texts.push_back(textOf(b));
    EXPECT_EQ(texts, (std::vector<std::string>{"One", "Two", "Three", "dash", "star", "plain", "#word", "-"}));
    // One block is compared whole, because typesOf and textOf would not notice a missing "object"
    // or a wrong nesting.
    EXPECT_EQ(blocks[0], json::parse(R"({"object":"block","type":"heading_1",
        "heading_1":{"rich_text":[{"type":"text","text":{"content":"One"}}]}})"));

    // A long line is split into blocks of the same type, so each piece of a list item is again a
    // list item. The "- " is not counted: of 4000 characters the last block holds 200, leaving
    // 3800 for the first two.
    auto longLine = MeetingDelivery::markdownBlocks("- " + std::string(4000, 'x'));
    ASSERT_EQ(longLine.size(), 3u);
    EXPECT_EQ(typesOf(longLine), std::vector<std::string>(3, "bulleted_list_item"));
    EXPECT_EQ(textOf(longLine[2]).size(), 200u);
}

TEST(NotionBlocks, MetaLineSummaryAndTranscriptSection) {
    posttest::TestHome home;
    MeetingDelivery::Payload p{"s", "T", "2026-12-01", {"Anna", "Boris"}, "## Notes", "00:00 me: hi"};
    // The order is fixed: start and people, summary, transcript heading, transcript lines. The
    // title "T" is in none of the blocks; it travels in the page's properties.
    auto blocks = MeetingDelivery::notionBlocks(p);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(textOf(blocks[0]), "2026-12-01 \u00B7 Anna, Boris");
    EXPECT_EQ(textOf(blocks[1]), "Notes");
    EXPECT_EQ(textOf(blocks[2]), "Transcript");
    EXPECT_EQ(blocks[2]["type"], "heading_2");
    EXPECT_EQ(textOf(blocks[3]), "00:00 me: hi");
    // The heading is chosen when the blocks are built, so the same payload gives a Russian one
    // while this scope lives. A payload without a transcript gets no heading at all, hence the
    // empty list below.
    interface_language::Scope russian(InterfaceLanguage::russian);
    EXPECT_EQ(textOf(MeetingDelivery::notionBlocks(p)[2]), "Расшифровка");
    EXPECT_TRUE(MeetingDelivery::notionBlocks({"s", "T", std::nullopt, {}, std::nullopt, std::nullopt}).empty());
}

struct NotionServer {
    testsupport::LoopbackServer server;
    // The handlers run on the server's threads, so the lists are filled under this lock. The tests
    // read them after sendToNotion has returned.
    std::mutex mutex;
    std::vector<std::pair<std::string, json>> calls;  // method + path, body
    // Filled in step with `calls`: index i in each list belongs to the same request.
    std::vector<std::string> authorizations, versions;
    // The slash and the space force the client to escape the identifier before putting it into a
    // path. A test may change it before sending, since the handler reads it for each answer.
    std::string pageIdAnswer = "new/page id";
    MeetingDelivery::Endpoints previous;

    NotionServer() {
        auto record = [this](const httplib::Request& req) {
            std::lock_guard g(mutex);
            // `target` is the request line's path as sent, still percent-encoded; the decoded
            // `path` would hide whether the identifier was escaped.
            calls.push_back({req.method + " " + req.target, json::parse(req.body)});
            authorizations.push_back(req.get_header_value("Authorization"));
            versions.push_back(req.get_header_value("Notion-Version"));
        };
        server.server().Post("/v1/pages", [this, record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(json{{"object", "page"}, {"id", pageIdAnswer}}.dump(), "application/json");
        });
        // Routes are matched against the decoded path, where the identifier holds a real slash, so
        // the group must accept slashes too.
        server.server().Patch(R"(/v1/blocks/(.+)/children)", [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content("{}", "application/json");
        });
        server.start();
        // The endpoints are shared by the whole process, so the old ones are kept for the
        // destructor. The first address uses the reserved .invalid domain, which never resolves.
        previous = MeetingDelivery::setEndpoints({"https://tg.invalid/", server.baseUrl() + "/"});
    }
    ~NotionServer() { MeetingDelivery::setEndpoints(previous); }
};

TEST(NotionDelivery, CreatesThePageThenAppendsInBatches) {
    posttest::TestHome home;
    NotionServer notion;
    std::string summary;
    for (int i = 0; i < 250; ++i) summary += "- point " + std::to_string(i) + "\n";
    MeetingDelivery::Payload p{"s", "Weekly", std::nullopt, {}, summary, std::nullopt};
    const std::string page = "https://www.notion.so/Notes-0123456789abcdef0123456789abcdef";
    MeetingDelivery::sendToNotion(p, page, "secret-token", MeetingDelivery::defaultTransport());

    // 250 list items make 250 blocks, sent as 100 with the new page, then 100 and 50 as appends.
    ASSERT_EQ(notion.calls.size(), 3u);
    EXPECT_EQ(notion.calls[0].first, "POST /v1/pages");
    const json& create = notion.calls[0].second;
    EXPECT_EQ(create["children"].size(), 100u);
    EXPECT_EQ(create["parent"], json({{"page_id", "0123456789abcdef0123456789abcdef"}}));
    EXPECT_EQ(create["properties"], json::parse(R"({"title":{"title":[{"text":{"content":"Weekly"}}]}})"));
    // The identifier from the answer stays one path segment.
    EXPECT_EQ(notion.calls[1].first, "PATCH /v1/blocks/new%2Fpage%20id/children");
    EXPECT_EQ(notion.calls[1].second["children"].size(), 100u);
    EXPECT_EQ(notion.calls[2].second["children"].size(), 50u);
    // The last batch starts at block 200, so its index 49 is block 249. Finding "point 249" there
    // shows that the batches kept their order.
    EXPECT_EQ(notion.calls[2].second["children"][49], MeetingDelivery::markdownBlocks("- point 249")[0]);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(notion.authorizations[i], "Bearer secret-token");
        EXPECT_EQ(notion.versions[i], "2022-06-28");
    }
}

TEST(NotionDelivery, SmallMeetingsNeedOnePageRequestAndBadAnswersFail) {
    posttest::TestHome home;
    NotionServer notion;
    const std::string page = "0123456789abcdef0123456789abcdef";
    // Exactly 100 blocks: one request, and its answer is not read.
    notion.pageIdAnswer = "";
    std::string summary;
    for (int i = 0; i < 100; ++i) summary += "line " + std::to_string(i) + "\n";
    MeetingDelivery::sendToNotion({"s", "T", std::nullopt, {}, summary, std::nullopt}, page, "k",
                                  MeetingDelivery::defaultTransport());
    ASSERT_EQ(notion.calls.size(), 1u);

    // No start, people, summary or transcript: an empty page.
    MeetingDelivery::sendToNotion({"s", "T", std::nullopt, {}, std::nullopt, std::nullopt}, page, "k",
                                  MeetingDelivery::defaultTransport());
    // The "children" key is still sent, as an empty array, when there is nothing to show.
    EXPECT_EQ(notion.calls[1].second["children"], json::array());

    EXPECT_THROW(MeetingDelivery::sendToNotion({"s", "T", std::nullopt, {}, summary, std::nullopt}, "not a page", "k",
                                               MeetingDelivery::defaultTransport()),
                 MeetingDelivery::Failure);
    // The count is still two, so an unusable page is refused before a request goes out.
    EXPECT_EQ(notion.calls.size(), 2u);

    // More blocks must follow but the answer has no page id.
    summary += "one more\n";
    MeetingDelivery::setEndpoints({"https://tg.invalid/", notion.server.baseUrl() + "/"});
    notion.server.stop();
    testsupport::LoopbackServer broken;
    broken.server().Post("/v1/pages", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"object":"page"})", "application/json");
    });
    broken.start();
    // This replaces the endpoints again without touching `previous`, so the destructor of `notion`
    // still restores those from before the test.
    MeetingDelivery::setEndpoints({"https://tg.invalid/", broken.baseUrl() + "/"});
    try {
        MeetingDelivery::sendToNotion({"s", "T", std::nullopt, {}, summary, std::nullopt}, page, "k",
                                      MeetingDelivery::defaultTransport());
        ADD_FAILURE();
    } catch (const MeetingDelivery::Failure& f) {
        // The server answered 200, yet the missing identifier is reported as a failure with status
        // 0.
        EXPECT_EQ(f, MeetingDelivery::Failure::http(0));
    }
}

}  // namespace
