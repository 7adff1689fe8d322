// `scribwell mcp` as a real process: raw lines through its standard input,
// and a whole session of the official MCP client SDK.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "scribwell/core/Import/MediaImportCoordinator.h"
#include "scribwell/core/Import/MediaNormalizer.h"
#include "scribwell/core/LLM/Subprocess.h"
#include "scribwell/core/Version/AppVersion.h"
#include "tests/scribwell/core/Companion/MeetingRoot.h"
#include "tests/scribwell/core/Import/ImportFixtures.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using nlohmann::json;
using scribwell::Subprocess;

namespace {

// Runs the built program as a child process against a temporary recordings folder, hands it the
// whole input in one string and then compares its output lines, its error text and its exit status
// with what is expected. A test first fills root, then starts the child, then splits the output
// with linesOf. dir is declared before root and home because both are made from it when the
// fixture is built.
struct ProcessTest : ::testing::Test {
    testsupport::TempDir dir;
    fs::path root = dir / "Recordings";
    fs::path home = dir / "home";

    // Runs before each test and changes the environment of the test process itself, which the
    // child then inherits. With the zone fixed, a start time does not depend on the machine: the
    // folder 2025-05-08_09-59-00 is expected to have started at 2025-05-08T09:59:00Z.
    void SetUp() override {
        fs::create_directories(root);
        // An ofstream creates a file but no folders, so this one has to be there before a test
        // writes a config.json into it.
        fs::create_directories(home / ".config/vesk-scribwell");
        // The child reads its settings from this home only.
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("TZ", "UTC", 1);
    }
};

// Splits at line feeds and drops them. "a\nb\n" and "a\nb" both give two lines, empty text gives
// none, and a carriage return stays in its line, where an exact comparison would show it.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Walks the folders of PATH in order and returns the first match as a full path, or an empty
// string when no folder has the program. The caller has to check for the empty string before it
// starts anything.
std::string onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    // An empty entry, as in "a::b", leaves just the program's name, which access looks up in the
    // working directory.
    for (std::string folder; std::getline(folders, folder, ':');)
        if (::access((fs::path(folder) / program).c_str(), X_OK) == 0) return (fs::path(folder) / program).string();
    return {};
}

// Sends good, broken, empty and oversized lines in one go, to show that one bad line does not end
// the session and that the replies keep the order of the requests.
TEST_F(ProcessTest, RepliesLineByLineUntilTheInputEnds) {
    companiontest::Meeting{.name = "2026-01-01_10-00", .meta = R"({"title": "Plan"})", .summary = "Ship it."}.write(root);
    // A broken configuration makes the program warn: on standard error, never among the replies.
    std::ofstream(home / ".config/vesk-scribwell/config.json") << "{broken";
    // 10485760 bytes, ten times the 1048576 a line may hold.
    const std::string big(10 * 1024 * 1024, 'x');
    // Ten lines go in and eight replies are due: the empty line and the notification get none. Id
    // 6 stands out of order on purpose, as its reply is checked apart from the others. The request
    // with id 2 ends in a carriage return and a line feed, and is still to be read as JSON.
    const std::string input =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_summary","arguments":{"meeting":"2026-01-01_10-00"}}})"
        "\n"
        "not json\n"
        "\n"
        R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"list_meetings"}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"prompts/list"})"
        "\r\n"
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"read_summary","arguments":null}})"
        "\n" +
        big + "\n" + R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})" + "\n" +
        R"({"jsonrpc":"2.0","id":5,"method":"ping"})";  // the last line may lack its line feed
    auto result = Subprocess::runSync(SCRIBWELL_EXE, {"mcp", "--out", root.string()}, input, 120);
    EXPECT_EQ(result.status, 0) << result.stderrData;
    auto lines = linesOf(result.stdoutData);
    // An ASSERT, because the checks below index into lines and would read past its end if replies
    // were missing.
    ASSERT_EQ(lines.size(), 8u) << result.stdoutData.substr(0, 2000);
    EXPECT_EQ(lines[0], R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Ship it.","type":"text"}],"isError":false}})");
    EXPECT_EQ(lines[1], R"({"error":{"code":-32700,"message":"Not JSON."},"id":null,"jsonrpc":"2.0"})");
    // A tool's answer is JSON written as text inside the JSON reply, so it is parsed twice: first
    // the line, then the text in it.
    EXPECT_EQ(json::parse(json::parse(lines[2])["result"]["content"][0]["text"].get<std::string>())["total"], 1);
    // Takes out the reply to id 6, so from here on an index is one lower than the reply's place in
    // the output: lines[2] is now the answer to id 2.
    lines.erase(lines.begin() + 2);
    EXPECT_EQ(lines[2], R"({"error":{"code":-32601,"message":"No method prompts/list."},"id":2,"jsonrpc":"2.0"})");
    // An arguments member that is null is refused, while the request with id 6, which had no such
    // member, was answered above.
    EXPECT_EQ(lines[3],
              R"({"error":{"code":-32602,"message":"The arguments are not an object."},"id":3,"jsonrpc":"2.0"})");
    // Ten megabytes on one line are past what a line may hold: refused unread.
    EXPECT_EQ(lines[4], R"({"error":{"code":-32600,"message":"A line longer than 1048576 bytes: it was not read."},"id":null,"jsonrpc":"2.0"})");
    EXPECT_EQ(json::parse(lines[5])["result"]["protocolVersion"], "2024-11-05");
    // The request without a line feed is answered too, so the end of the input ends a line.
    EXPECT_EQ(lines[6], R"({"id":5,"jsonrpc":"2.0","result":{}})");
    // Together with the count of eight lines above, this shows that the warning was written, and
    // written to the other stream.
    EXPECT_NE(result.stderrData.find("is not valid JSON"), std::string::npos) << result.stderrData;
}

TEST_F(ProcessTest, AnOddLogAndRequestsWithoutAProperIdAreAnsweredAtOnce) {
    // A log that is a pipe, here and through a link: reading it once held every reply.
    companiontest::Meeting{.name = "2026-01-01_10-00", .meta = R"({"title": "Plan"})"}.write(root);
    companiontest::Meeting{.name = "2026-01-02_10-00", .meta = R"({"title": "Retro"})"}.write(root);
    // Opening a pipe for reading waits until somebody opens it for writing. Nobody does so here,
    // so a server that simply opened the log would never reply. The meeting's folder must exist by
    // now, which is why the meetings are written first.
    ASSERT_EQ(::mkfifo((root / "2026-01-01_10-00/transcribe.log").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // A look at the link itself shows a link and no pipe, so this meeting covers what happens when
    // the link is followed.
    fs::create_symlink(dir / "pipe", root / "2026-01-02_10-00/transcribe.log");
    // The ids are a number, an object, a boolean and a text. The second and third cannot name a
    // request, and the last shows that the server goes on after refusing them.
    const std::string input =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_meetings"}})"
        "\n"
        R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})"
        "\n"
        R"({"jsonrpc":"2.0","id":true,"method":"tools/call","params":{"name":"list_meetings"}})"
        "\n"
        R"({"jsonrpc":"2.0","id":"2","method":"ping"})"
        "\n";
    auto result = Subprocess::runSync(SCRIBWELL_EXE, {"mcp", "--out", root.string()}, input, 20);
    EXPECT_EQ(result.status, 0) << result.stderrData;
    auto lines = linesOf(result.stdoutData);
    ASSERT_EQ(lines.size(), 4u) << result.stdoutData;
    auto listed = json::parse(json::parse(lines[0])["result"]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(listed["total"], 2);
    // Neither meeting was given a transcript, so with a log that cannot be read as a file the
    // state is still pending.
    EXPECT_EQ(listed["meetings"][0]["transcript"], "pending");
    // The same reply is due for a ping and for a tool call: the id is checked before the method is
    // run. The reply's id is null as there is no valid one to return.
    const std::string refused = R"({"error":{"code":-32600,"message":"A request's id is text or a number."},"id":null,"jsonrpc":"2.0"})";
    EXPECT_EQ(lines[1], refused);
    EXPECT_EQ(lines[2], refused);
    // The id was the text "2", so it has to come back in quotes and not as the number 2.
    EXPECT_EQ(lines[3], R"({"id":"2","jsonrpc":"2.0","result":{}})");
}

// A client matches replies by the id it sent: every id comes back as its
// text, also a number no 64-bit integer or double holds exactly.
TEST_F(ProcessTest, EveryRequestIdComesBackExactlyAsSent) {
    // Each entry is the id as JSON source, quotes included, so it can be pasted into the request
    // and into the expected reply. Read as a double and written again, 1.50 would come back as 1.5
    // and 12.000 as 12.0.
    const std::vector<std::string> ids = {
        "1180591620717411303424",   // 2^70
        "-1180591620717411303424",  // -2^70
        "18446744073709551616",     // 2^64
        "18446744073709551615",     // 2^64 - 1
        "-9223372036854775808",     // -2^63
        "0",
        "1.50",
        "2.5e-3",
        "12.000",
        R"("7")",
        R"("1180591620717411303424")",
    };
    std::string input;
    // Two requests for each id, one that succeeds and one that fails, since a result and an error
    // both have to carry the id.
    for (const auto& id : ids) {
        input += R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})" "\n";
        input += R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"nope"})" "\n";
    }
    // In a batch, each reply keeps its own request's id; of repeated ids the last one counts.
    input += "[" R"({"jsonrpc":"2.0","id":1e2,"method":"ping"},)" R"({"jsonrpc":"2.0","method":"notifications/x"},)"
             R"({"jsonrpc":"2.0","id":7,"method":"ping"},)"
             R"({"jsonrpc":"2.0","id":[1.5],"params":{"id":2.50},"id":36893488147419103232,"method":"ping"})"
             "]\n";
    auto result = Subprocess::runSync(SCRIBWELL_EXE, {"mcp", "--out", root.string()}, input, 20);
    EXPECT_EQ(result.status, 0) << result.stderrData;
    auto lines = linesOf(result.stdoutData);
    // Eleven ids with two replies each and one line for the batch make 23.
    ASSERT_EQ(lines.size(), 2 * ids.size() + 1) << result.stdoutData;
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(lines[2 * i], R"({"id":)" + ids[i] + R"(,"jsonrpc":"2.0","result":{}})");
        EXPECT_EQ(lines[2 * i + 1],
                  R"({"error":{"code":-32601,"message":"No method nope."},"id":)" + ids[i] + R"(,"jsonrpc":"2.0"})");
    }
    // Four entries give three replies, as the notification gets none. 1e2 must not turn into 100.
    // The last entry has the id [1.5] and later 2^65, and the later one is used; the id inside its
    // params belongs to the params and names nothing.
    EXPECT_EQ(lines.back(), R"([{"id":1e2,"jsonrpc":"2.0","result":{}},{"id":7,"jsonrpc":"2.0","result":{}},)"
                            R"({"id":36893488147419103232,"jsonrpc":"2.0","result":{}}])");
}

// A sandbox that answers openat2 with EPERM (older container runtimes,
// seccomp profiles) still gets every meeting and its files.
TEST_F(ProcessTest, ASandboxThatRefusesOpenat2StillReadsTheMeetings) {
    companiontest::Meeting{.name = "2026-01-01_10-00", .meta = R"({"title": "Plan"})", .summary = "Ship it."}.write(root);
    const std::string input =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_meetings"}})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read_summary","arguments":{"meeting":"2026-01-01_10-00"}}})"
        "\n";
    // The helper is given the number of the call to refuse, the errno to answer with, and then the
    // command to run. EPERM is the harder case: a kernel without the call answers ENOSYS, so a
    // fallback that looked for ENOSYS alone would not start here.
    auto result = Subprocess::runSync(REFUSE_CALL, {std::to_string(SYS_openat2), std::to_string(EPERM), SCRIBWELL_EXE,
                                                    "mcp", "--out", root.string()},
                                      input, 20);
    EXPECT_EQ(result.status, 0) << result.stderrData;
    auto lines = linesOf(result.stdoutData);
    ASSERT_EQ(lines.size(), 2u) << result.stdoutData << result.stderrData;
    // Listing goes through the folder and read_summary opens a file inside a meeting, so the two
    // requests cover both kinds of access.
    auto listed = json::parse(json::parse(lines[0])["result"]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(listed["total"], 1);
    EXPECT_EQ(listed["meetings"][0]["title"], "Plan");
    EXPECT_EQ(lines[1], R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"Ship it.","type":"text"}],"isError":false}})");
}

// Meeting folders another user keeps to himself, in a root this one may
// list, are listed as unreadable with why, never left out as if the root
// held nothing; the readable ones as ever.
TEST_F(ProcessTest, FoldersAnotherUserKeepsToHimselfAreListedAsUnreadable) {
    // Changing to another user id takes root's rights.
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run as another user than the one who owns the folders";
    companiontest::Meeting{.name = "2026-01-01_10-00", .meta = R"({"title": "Plan"})"}.write(root);
    companiontest::Meeting{.name = "2026-01-02_10-00", .meta = R"({"title": "Open"})"}.write(root);
    // Mode 0701: the other user may pass through this folder to reach root, but may not list it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    // Mode 0705: both meeting names can be seen, also the one whose folder stays shut.
    fs::permissions(root, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // Mode 0700: for user 65534, who is neither the owner nor in the group, no right is left, and
    // opening the folder fails with "Permission denied".
    fs::permissions(root / "2026-01-01_10-00", fs::perms::owner_all);
    fs::permissions(root / "2026-01-02_10-00", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // The open folder is not enough: its title can be shown only if meta.json can be read as well.
    fs::permissions(root / "2026-01-02_10-00/meta.json", fs::perms::owner_all | fs::perms::others_read);
    const std::string input =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_meetings"}})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read_summary","arguments":{"meeting":"2026-01-01_10-00"}}})"
        "\n";
    // The user, the group and the extra groups are all given up, so that the rights for others are
    // the ones that apply to the server.
    auto result = Subprocess::runSync("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", SCRIBWELL_EXE, "mcp",
                                                           "--out", root.string()},
                                      input, 20);
    EXPECT_EQ(result.status, 0) << result.stderrData;
    auto lines = linesOf(result.stdoutData);
    ASSERT_EQ(lines.size(), 2u) << result.stdoutData << result.stderrData;
    auto listed = json::parse(json::parse(lines[0])["result"]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(listed["total"], 2);
    EXPECT_EQ(listed["meetings"][0]["title"], "Open");
    // The whole object is compared, so a title or any other extra key would fail the test. It
    // stands second because the newest meeting comes first.
    EXPECT_EQ(listed["meetings"][1], (json{{"id", "2026-01-01_10-00"},
                                           {"folder", (root / "2026-01-01_10-00").string()},
                                           {"state", "unreadable"},
                                           {"note", "2026-01-01_10-00 is a folder that cannot be read here (Permission "
                                                    "denied), and has nothing to read."}}));
    // A copy, not a reference: the parsed document is gone at the end of this statement.
    const auto summary = json::parse(lines[1])["result"];
    EXPECT_EQ(summary["content"][0]["text"], "2026-01-01_10-00 is a folder that cannot be read here (Permission denied), and "
                                             "has no summary.");
}

// The byte E9 announces a longer UTF-8 sequence, but the u after it cannot continue one, so this
// single byte becomes one U+FFFD and the rest of the name stays.
TEST_F(ProcessTest, AMeetingImportedFromAFileNamedInAnotherCodePageIsListed) {
    // "Réunion" as a one-byte code page writes it: no UTF-8 text.
    const fs::path source = importtest::tone(dir / "R\xE9union.wav", 0.5, 16000);
    // The import runs in the test process and is finished before the server starts, so the server
    // sees only what it left on disk.
    scribwell::MediaImportCoordinator importer(root, std::make_shared<scribwell::MediaNormalizer>());
    const auto imported = importer.importFiles({scribwell::ImportRequest::manual(source)}, {});
    ASSERT_EQ(imported.imported.size(), 1u);
    // The importer chooses the folder's name, so the test takes it from the result and checks only
    // how it ends.
    const std::string folder = imported.imported[0].session.filename().string();

    const std::string input = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_meetings"}})" "\n";
    auto result = Subprocess::runSync(SCRIBWELL_EXE, {"mcp", "--out", root.string()}, input, 60);
    EXPECT_EQ(result.status, 0) << result.stderrData;
    auto lines = linesOf(result.stdoutData);
    ASSERT_EQ(lines.size(), 1u) << result.stdoutData;
    auto listed = json::parse(json::parse(lines[0])["result"]["content"][0]["text"].get<std::string>());
    ASSERT_EQ(listed["total"], 1) << listed.dump() << result.stderrData;
    EXPECT_EQ(listed["meetings"][0]["id"], folder);
    EXPECT_TRUE(folder.ends_with(" R\uFFFDunion")) << folder;
    EXPECT_EQ(listed["meetings"][0]["title"], "R\uFFFDunion");
    // The server writes "left out" about a folder whose name is not UTF-8, so its absence shows
    // that the importer gave the folder a valid name.
    EXPECT_EQ(result.stderrData.find("left out"), std::string::npos) << result.stderrData;
}

// Here the client writes the requests, so the test covers the handshake and the replies as that
// library understands them, not as exact lines.
TEST_F(ProcessTest, TheOfficialClientSpeaksWithTheServer) {
    const std::string node = onPath("node");
    ASSERT_FALSE(node.empty()) << "node is missing: run scripts/bootstrap";
    ASSERT_TRUE(fs::exists(fs::path(MCP_SDK_DIR) / "node_modules/@modelcontextprotocol/sdk"))
        << "the MCP client SDK is missing from " << MCP_SDK_DIR << ": run scripts/bootstrap";
    companiontest::generateRoot(root, 120, 40);

    // The script is told where the SDK, the server, the recordings and the home folder are. It
    // prints one JSON object, in which each answer has its own key, and that object is all the
    // test looks at.
    auto result = Subprocess::runSync(node, {MCP_CLIENT_SCRIPT, MCP_SDK_DIR, SCRIBWELL_EXE, root.string(), home.string()},
                                      "", 240);
    ASSERT_EQ(result.status, 0) << result.stderrData;
    json seen = json::parse(result.stdoutData);
    EXPECT_EQ(seen["serverVersion"], json({{"name", "vesk-scribwell"}, {"version", scribwell::AppVersion::text()}}));
    EXPECT_EQ(seen["capabilities"], json({{"tools", json::object()}}));
    EXPECT_TRUE(seen["instructions"].get<std::string>().starts_with("Read-only access to the meetings"));
    EXPECT_EQ(seen["ping"], json::object());
    ASSERT_EQ(seen["tools"].size(), 5u);
    EXPECT_EQ(seen["tools"][4]["name"], "search_meetings");

    // 120 meetings come in pages of 50. next_offset is the number of meetings to skip for the next
    // page, so after the first page it is 50.
    auto first = json::parse(seen["firstPage"]["text"].get<std::string>());
    EXPECT_EQ(first["total"], 120);
    EXPECT_EQ(first["meetings"].size(), 50u);
    EXPECT_EQ(first["next_offset"], 50);
    const auto& newest = first["meetings"][0];
    EXPECT_EQ(newest["id"], "2025-05-08_09-59-00");
    EXPECT_EQ(newest["title"], "Weekly sync 119");
    EXPECT_EQ(newest["started"], "2025-05-08T09:59:00Z");
    EXPECT_EQ(newest["participants"]["speakers"], json::array({"Anna"}));
    auto last = json::parse(seen["lastPage"]["text"].get<std::string>());
    // 120 less the 100 of two full pages leaves 20. The missing next_offset is how a client learns
    // that it has reached the end.
    EXPECT_EQ(last["meetings"].size(), 20u);
    EXPECT_FALSE(last.contains("next_offset"));

    EXPECT_EQ(seen["summary"]["isError"], false);
    EXPECT_TRUE(seen["summary"]["text"].get<std::string>().starts_with("## Summary\nWe looked at the release"));
    const std::string transcript = seen["transcript"]["text"];
    // An offset counts the turns to skip, while turns are shown counted from 1: after turns 1-3
    // the next page starts at offset 3, which is turn 4.
    EXPECT_TRUE(transcript.starts_with("Meeting: Weekly sync 119\nStarted: 2025-05-08T09:59:00Z\nEngine: whisper "
                                       "(large-v3)\nTurns 1-3 of 40. The rest: offset=3.\n\n[0:00] me: "))
        << transcript;
    EXPECT_NE(transcript.find("] Anna: "), std::string::npos);
    // Notes that do not exist are an ordinary answer, not an error.
    EXPECT_EQ(seen["notes"], json({{"isError", false}, {"text", "This meeting has no notes.md."}}));

    auto found = json::parse(seen["search"]["text"].get<std::string>());
    EXPECT_EQ(found["truncated"], false);
    ASSERT_EQ(found["matches"].size(), 1u);
    EXPECT_EQ(found["matches"][0]["meeting"], "2025-02-06_09-33-00");
    EXPECT_EQ(found["matches"][0]["source"], "notes");

    // A wrong argument comes back as a tool result marked as an error, while an unknown tool is a
    // protocol error with a code.
    EXPECT_EQ(seen["missingArgument"], json({{"isError", true}, {"text", "meeting is required and is text."}}));
    EXPECT_EQ(seen["unknownTool"]["code"], -32602);
    EXPECT_NE(seen["unknownTool"]["message"].get<std::string>().find("No tool delete_everything."), std::string::npos);
    EXPECT_EQ(seen["serverErrors"], "");
}

}  // namespace
