/*
 * Checks how projects, kept as slash-separated paths, are listed, added, renamed and removed, and
 * how recordings are filtered by them. A project is known either because .projects.json in the
 * root lists it or because a meeting's meta.json names it, so the tests set up both places and
 * read both back. Rename and remove take the meetings as an argument, and the tests scan the root
 * anew for each such call.
 */
#include "scribwell/core/Sessions/Projects.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "scribwell/core/Sessions/RecordingFilter.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "tests/scribwell/core/Sessions/SessionTestSupport.h"
#include "tests/support/MeetingRecord.h"
#include "tests/support/SmallDisk.h"

using namespace scribwell;
using nlohmann::json;
using testsupport::readText;
namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

namespace {
class ProjectsTest : public ::testing::Test {
protected:
    // Must stay declared before root: members are initialized in declaration order, and root's
    // initializer calls home.root().
    sessiontest::TestHome home;
    fs::path root = home.root();

    // Without a project the key is left out of the record altogether, not written as null. The
    // stream is a temporary, closed at the end of its statement, so the record is on disk when the
    // path is returned.
    fs::path session(const std::string& name, const std::optional<std::string>& project) {
        fs::path dir = root / name;
        fs::create_directories(dir);
        json meta = {{"title", name}};
        if (project) meta["project"] = *project;
        std::ofstream(dir / "meta.json") << testsupport::meetingRecord(meta).dump();
        return dir;
    }
    std::vector<SessionInventory::Item> items() { return SessionInventory::scan(root); }
    // Reads the meeting's folder rather than a scanned Item, so a test sees what a change left on
    // disk.
    std::optional<json> projectOf(const fs::path& dir) { return SessionState::value(dir, "project"); }
};
TEST(ProjectPaths, TakeApartIgnoringEmptyComponents) {
    EXPECT_EQ(Projects::trail("/A//B/"), (Paths{"A", "A/B"}));
    EXPECT_EQ(Projects::trail("a//b"), (Paths{"a", "a/b"}));
    EXPECT_TRUE(Projects::trail("//").empty());
    EXPECT_EQ(Projects::parent("A/B/C"), "A/B");
    EXPECT_EQ(Projects::parent("/A/"), std::nullopt);
    EXPECT_EQ(Projects::leaf("A/B/"), "B");
    EXPECT_EQ(Projects::leaf(""), "");
    // Only direct children count: under "A", the path "A/B/D" is left out because its parent is
    // "A/B". No parent at all asks for the top level.
    EXPECT_EQ(Projects::children(std::nullopt, {"A", "A/B", "C", "A/B/D", "A/E"}), (Paths{"A", "C"}));
    EXPECT_EQ(Projects::children("A", {"A", "A/B", "C", "A/B/D", "A/E"}), (Paths{"A/B", "A/E"}));
}

TEST(ProjectPaths, NamesAreCleaned) {
    EXPECT_EQ(Projects::cleanedName("Q3/Q4"), "Q3-Q4");
    // The carriage return and the newline each become a space, hence two spaces in the middle,
    // while the tab, line separator and no-break space at the ends are trimmed.
    EXPECT_EQ(Projects::cleanedName(" \tWeekly\r\nsync\u2028 \u00A0"), "Weekly  sync");
    EXPECT_EQ(Projects::cleanedName(" \n\u2029\t "), "");
    // Terminal escape sequences go as a whole. Dropping just the escape byte would leave "[2J" and
    // "]0;t" in the name.
    EXPECT_EQ(Projects::cleanedName("Acme\u202E\u200B \x1b[2J\x1b]0;t\x07" "Q3\x7f"), "Acme Q3");
}

TEST_F(ProjectsTest, AllListsStoredAndFiledProjectsWithTheirAncestors) {
    std::ofstream(root / ".projects.json") << R"(["Clients\/Acme","week 10"])";
    session("s1", "X/Y");
    session("s2", "week 2");
    session("s3", std::nullopt);
    // "Clients" is listed though only "Clients/Acme" is stored, since ancestors are filled in.
    // "week 2" comes from a meeting and "week 10" from the file, and they sort by number as one
    // list.
    EXPECT_EQ(Projects::all(root, items()), (Paths{"Clients", "Clients/Acme", "week 2", "week 10", "X", "X/Y"}));

    // A list that can't be used counts as empty for reading, so the projects known from it alone
    // ("Clients", "Clients/Acme", "week 10") drop out, while those the meetings name remain.
    for (const char* bad : {"{}", "[1]", "not json", ""}) {
        std::ofstream(root / ".projects.json") << bad;
        EXPECT_EQ(Projects::all(root, items()), (Paths{"week 2", "X", "X/Y"})) << bad;
    }
}

TEST_F(ProjectsTest, AddWritesTheCompactSortedFile) {
    EXPECT_EQ(Projects::add("Internal", std::nullopt, root), "Internal");
    EXPECT_EQ(Projects::add("Acme", std::string("Clients"), root), "Clients/Acme");
    EXPECT_EQ(Projects::add("Clients", std::nullopt, root), "Clients");
    // Adding a project that is already there returns its path again and leaves a single entry in
    // the file.
    EXPECT_EQ(Projects::add("Clients", std::nullopt, root), "Clients");
    EXPECT_EQ(readText(root / ".projects.json"), R"(["Clients","Clients\/Acme","Internal"])");
    EXPECT_EQ(Projects::add(" \n ", std::nullopt, root), std::nullopt);
    EXPECT_EQ(readText(root / ".projects.json"), R"(["Clients","Clients\/Acme","Internal"])");
}

TEST_F(ProjectsTest, AChangeThatCannotBeMadeIsReportedAndMovesNoSession) {
    // Valid JSON, but not a list. Listing may treat such a file as empty, but a change would have
    // to overwrite it and lose its content, so each change refuses instead.
    const std::string broken = R"({"projects": ["Clients"]})";
    std::ofstream(root / ".projects.json") << broken;
    fs::path filed = session("s1", "A");
    auto unchanged = [](auto&& change) {
        try {
            change();
        } catch (const Projects::Unchanged& e) {
            return e.kind();
        }
        // Reached only when nothing was thrown. The value returned next also differs from the
        // unreadable kind the callers expect, so the comparison fails too.
        ADD_FAILURE() << "the change was reported as made";
        return Projects::Unchanged::Kind::unwritable;
    };
    using Kind = Projects::Unchanged::Kind;
    EXPECT_EQ(unchanged([&] { Projects::add("New", std::nullopt, root); }), Kind::unreadable);
    EXPECT_EQ(unchanged([&] { Projects::rename("A", "B", root, items()); }), Kind::unreadable);
    EXPECT_EQ(unchanged([&] { Projects::remove("A", root, items()); }), Kind::unreadable);
    EXPECT_EQ(readText(root / ".projects.json"), broken);
    // The meeting still names "A", so neither the rename nor the removal touched a record before
    // the list was found unusable.
    EXPECT_EQ(projectOf(filed), json("A"));

    std::ofstream(root / ".projects.json") << " \n";  // blank: nothing to lose
    EXPECT_EQ(Projects::add("New", std::nullopt, root), "New");
    EXPECT_EQ(readText(root / ".projects.json"), R"(["New"])");
}

TEST_F(ProjectsTest, RenameMovesSubProjectsAndTheirSessions) {
    // "A/BC" begins with the same letters as "A/B" but isn't inside it. It guards against matching
    // by text prefix instead of by whole path components.
    std::ofstream(root / ".projects.json") << R"(["A\/B\/D","A\/BC","Other"])";
    fs::path inB = session("s1", "A/B");
    fs::path inD = session("s2", "A/B/D");
    fs::path inBC = session("s3", "A/BC");
    // The new name replaces the last component only: "A/B" becomes "A/Z", and "A/B/D" below it
    // becomes "A/Z/D".
    auto renamed = Projects::rename("A/B", "Z", root, items());
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->path, "A/Z");
    EXPECT_TRUE(renamed->kept.empty());
    EXPECT_EQ(projectOf(inB), json("A/Z"));
    EXPECT_EQ(projectOf(inD), json("A/Z/D"));
    EXPECT_EQ(projectOf(inBC), json("A/BC"));
    EXPECT_EQ(Projects::stored(root), (Paths{"A/BC", "A/Z", "A/Z/D", "Other"}));
    EXPECT_EQ(Projects::rename("Other", "  ", root, items()), std::nullopt);
    // The slash in a new name turns into a dash, so a rename can't move a project under another
    // parent.
    EXPECT_EQ(Projects::rename("Other", "Top/Level", root, items())->path, "Top-Level");
}

TEST_F(ProjectsTest, RemoveUnfilesTheProjectsSessionsAndForgetsItsSubProjects) {
    std::ofstream(root / ".projects.json") << R"(["A","A\/B","AB"])";
    fs::path inA = session("s1", "A");
    fs::path inAB = session("s2", "A/B");
    fs::path other = session("s3", "AB");
    EXPECT_TRUE(Projects::remove("A", root, items()).empty());
    EXPECT_EQ(projectOf(inA), std::nullopt);
    EXPECT_EQ(projectOf(inAB), std::nullopt);
    // Equal to a record built without a project: the key is gone, not set to null or to empty
    // text.
    EXPECT_EQ(json::parse(readText(inAB / "meta.json")), testsupport::meetingRecord({{"title", "s2"}}));
    EXPECT_EQ(projectOf(other), json("AB"));
    EXPECT_EQ(Projects::stored(root), (Paths{"AB"}));
}

TEST_F(ProjectsTest, ChangesFromSeveralProcessesAtOnceAreAllKept) {
    sessiontest::StartGate gate;
    std::vector<pid_t> children;
    for (int p = 0; p < 3; ++p)
        children.push_back(sessiontest::forkChild([&, p] {
            gate.waitInChild();
            // Each add reads the list and writes it back, so unguarded processes would overwrite
            // one another's entries. The names are all distinct, so 3 processes with 15 adds each
            // must leave 45.
            for (int i = 0; i < 15; ++i) Projects::add("P" + std::to_string(p) + "-" + std::to_string(i), std::nullopt, root);
            return 0;
        }));
    gate.open();
    for (pid_t child : children) ASSERT_EQ(sessiontest::waitChild(child), 0);
    EXPECT_EQ(Projects::stored(root).size(), 45u);
}

TEST_F(ProjectsTest, TheFilterKeepsTheScopeAndFindsEveryWordSomewhere) {
    fs::path budget = session("2025.01.01-0900 a", "A");
    SessionState::amend(platform::OpenFolder(budget), {{"title", "Budget planning"}});
    std::ofstream(budget / "transcript.md") << "We Reviewed the numbers";
    fs::path sub = session("2025.01.02-0900 b", "A/B");
    std::ofstream(sub / "summary.md") << "budget café";
    session("2025.01.03-0900 c", std::nullopt);
    auto all = items();
    auto names = [](const std::vector<SessionInventory::Item>& list) {
        Paths out;
        for (const auto& item : list) out.push_back(item.name);
        return out;
    };
    using Scope = RecordingFilter::Scope;
    EXPECT_EQ(names(RecordingFilter{Scope::all(), " \t\n"}.apply(all)).size(), 3u);
    EXPECT_EQ(names(RecordingFilter{Scope::unfiled(), ""}.apply(all)), (Paths{"2025.01.03-0900 c"}));
    // A project's scope holds the meetings filed directly in it. The one in "A/B" stays out.
    EXPECT_EQ(names(RecordingFilter{Scope::project("A"), ""}.apply(all)), (Paths{"2025.01.01-0900 a"}));
    // Each word may match in a different place: "budget" is in the title and "review" is part of
    // "Reviewed" in the transcript. The second meeting has "budget" in its summary but no
    // "review", so it is left out.
    EXPECT_EQ(names(RecordingFilter{Scope::all(), "budget review"}.apply(all)), (Paths{"2025.01.01-0900 a"}));
    EXPECT_EQ(names(RecordingFilter{Scope::all(), "CAFÉ"}.apply(all)), (Paths{"2025.01.02-0900 b"}));
    EXPECT_TRUE((RecordingFilter{Scope::all(), "cafe"}.apply(all).empty()));  // accents must match
    EXPECT_EQ(names(RecordingFilter{Scope::all(), "a/b 01.02"}.apply(all)), (Paths{"2025.01.02-0900 b"}));
    EXPECT_TRUE((RecordingFilter{Scope::all(), "x"}.apply({}).empty()));
    EXPECT_EQ(Scope::project("A"), Scope::project("A"));
    EXPECT_FALSE(Scope::project("A") == Scope::project("B"));
}

TEST_F(ProjectsTest, AMeetingWhoseRecordCannotBeChangedIsNamedAndKeepsItsFolder) {
    testsupport::SmallDisk disk(1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    std::ofstream(root / ".projects.json") << R"(["A","A\/B"])";
    const fs::path moved = session("s1", "A/B");
    // Another meeting, on a disk that is full: its record can't be rewritten.
    const fs::path stuck = disk.path() / "s2";
    fs::create_directories(stuck);
    std::ofstream(stuck / "meta.json") << testsupport::meetingRecordText(R"({"project":"A","title":"s2"})");
    // Built by hand because the folder lies on the small disk, outside root, where the scan in
    // items() doesn't look.
    SessionInventory::Item stuckItem;
    stuckItem.dir = stuck;
    stuckItem.name = "s2";
    stuckItem.project = "A";
    // Only now, after the stuck meeting's record has been written, or the setup itself would run
    // out of space.
    disk.fill();
    auto withStuck = [&] {
        auto all = items();
        all.push_back(stuckItem);
        return all;
    };

    auto renamed = Projects::rename("A", "Z", root, withStuck());
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->path, "Z");
    ASSERT_EQ(renamed->kept.size(), 1u);
    EXPECT_EQ(renamed->kept[0].dir, stuck);
    EXPECT_EQ(projectOf(moved), json("Z/B"));
    EXPECT_EQ(projectOf(stuck), json("A"));
    // One meeting that can't be changed doesn't undo the rename: the list has moved on to "Z", and
    // the meeting left behind is reported in kept.
    EXPECT_EQ(Projects::stored(root), (Paths{"Z", "Z/B"}));
    // The meeting still names its folder, so the folder is still there to find it in.
    EXPECT_EQ(Projects::all(root, withStuck()), (Paths{"A", "Z", "Z/B"}));

    auto kept = Projects::remove("A", root, withStuck());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].dir, stuck);
    EXPECT_EQ(projectOf(stuck), json("A"));
    // The stuck meeting names "A", not "Z", so it isn't touched here and nothing is reported as
    // kept.
    EXPECT_TRUE(Projects::remove("Z", root, withStuck()).empty());
    EXPECT_EQ(projectOf(moved), std::nullopt);
}

}  // namespace
