// The brief before a meeting: matching the earlier recording, identities,
// and the decisions and tasks of a summary.
#include "scribwell/core/Companion/MeetingPrep.h"

#include <gtest/gtest.h>

#include "scribwell/core/Companion/FoldedText.h"

using scribwell::MeetingPrep;
using scribwell::SystemTime;
using Person = MeetingPrep::Person;
using Recording = MeetingPrep::Recording;
using Reason = MeetingPrep::Match::Reason;
using Section = MeetingPrep::Section;

namespace {

// Day 0 is 10:00 UTC on 1 March 2026 and a step is 24 hours, so day(10) is 11 March at the same
// time of day. Cases compare such day numbers instead of dates.
SystemTime day(int n) { return *scribwell::parseIsoDate("2026-03-01T10:00:00Z") + std::chrono::hours(24 * n); }

// The name stays unset, so what identifies such an invitee has to come from the address alone.
Person mail(const std::string& address) { return {std::nullopt, address}; }

// The path is just a label: nothing is created under /r, and matched() takes its last component
// back out. The title comes before the calendar title, so a case with a calendar title alone has
// to pass std::nullopt first.
Recording recording(const std::string& name, int when, std::vector<std::string> attendees,
                    std::optional<std::string> title = std::nullopt, std::optional<std::string> calendarTitle = std::nullopt) {
    return {"/r/" + name, std::move(title), std::move(calendarTitle), day(when), std::move(attendees)};
}

// The folder name of the match and why, or "none".
std::string matched(const std::optional<MeetingPrep::Match>& match) {
    if (!match) return "none";
    // The enumerator's number is the index here, so the names must stand in the order in which
    // Reason declares its values. A new reason needs an entry too, or the index runs past the end.
    const char* reasons[] = {"samePeople", "mostlySamePeople", "sameTitle"};
    return match->recording.dir.filename().string() + " " + reasons[int(match->reason)];
}

// An address gives a mail identity and, when its local part splits into words as john.smith does,
// a name identity as well. That second one lets an address match a written name; jsmith doesn't
// split and gives the address alone.
TEST(MeetingPrep, Identities) {
    EXPECT_EQ(MeetingPrep::identities("  MAILTO:John.Smith@Example.COM "),
              (std::set<std::string>{"mail:john.smith@example.com", "name:john smith"}));
    EXPECT_EQ(MeetingPrep::identities("Smith, John"), (std::set<std::string>{"name:john smith"}));
    EXPECT_EQ(MeetingPrep::identities("jsmith@x.org"), (std::set<std::string>{"mail:jsmith@x.org"}));
    // Folding turns Ё into е and Й into и, and the two words come out in the reverse of their
    // written order, as they do for "Smith, John". Family name first or last thus makes no
    // difference.
    EXPECT_EQ(MeetingPrep::identities("Ёлкин Андрей"), (std::set<std::string>{"name:андреи елкин"}));
    EXPECT_TRUE(MeetingPrep::identities(" -- ").empty());
    EXPECT_TRUE(MeetingPrep::identities("mailto:").empty());
    // The organiser listed again as an attendee, and the user, are not others.
    auto others = MeetingPrep::others({mail("ann@x.org"), {"Bob Brown", std::nullopt}, mail("mailto:ANN@x.org"),
                                       {std::nullopt, std::nullopt}, mail("me@x.org")},
                                      MeetingPrep::identitiesOfAll({"me@x.org"}));
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others[1].name, "Bob Brown");
}

TEST(MeetingPrep, FindsTheLastMeetingWithTheSamePeopleOrTitle) {
    // The user is known by an address and by a name. Either may turn up among invitees or
    // attendees and has to be left out there, or it would count as a person in common.
    const std::set<std::string> me = {"me@x.org", "Me Myself"};
    const Person user = mail("me@x.org");
    std::vector<Person> four = {user, mail("a@x.org"), mail("b@x.org"), mail("c@x.org"), mail("d@x.org")};
    std::vector<Person> ten = {user};
    std::vector<std::string> sixOfTen;
    // Six of the ten invitees come, p0 to p5, and the stranger is added below. The share is 0.6,
    // just short of two thirds, while three of four in another row is 0.75 and passes.
    for (int i = 0; i < 10; ++i) {
        ten.push_back(mail("p" + std::to_string(i) + "@x.org"));
        if (i < 6) sixOfTen.push_back("p" + std::to_string(i) + "@x.org");
    }
    sixOfTen.push_back("stranger@x.org");
    const struct {
        std::string name;
        std::string title;
        std::vector<Person> invitees;
        std::vector<Recording> among;
        std::string expected;
    } cases[] = {
        {"one to one", "Catch-up", {user, {"Ann Lee", "ann@x.org"}},
         {recording("older", 1, {"me@x.org", "Ann Lee"}), recording("other", 3, {"bob@x.org"})}, "older samePeople"},
        {"user not invited: one shared proves nothing", "Planning", {mail("a@x.org"), mail("b@x.org")},
         {recording("r", 1, {"a@x.org", "z@x.org"})}, "none"},
        {"three of four and a stranger", "Planning", four,
         {recording("r", 1, {"a@x.org", "b@x.org", "c@x.org", "z@x.org"})}, "r mostlySamePeople"},
        {"six of ten is below two thirds", "Planning", ten, {recording("r", 1, sixOfTen)}, "none"},
        {"an exact match anywhere wins over a newer mostly-the-same", "Planning", four,
         {recording("newer", 5, {"a@x.org", "b@x.org", "c@x.org"}),
          recording("exact", 2, {"a@x.org", "b@x.org", "c@x.org", "d@x.org"})},
         "exact samePeople"},
        {"equal start times: the first handed in", "Planning", {user, mail("a@x.org")},
         {recording("first", 2, {"a@x.org"}), recording("second", 2, {"a@x.org"})}, "first samePeople"},
        {"started at the cut-off is no candidate", "Planning", {user, mail("a@x.org")},
         {recording("at", 10, {"a@x.org"})}, "none"},
        {"a title match with nobody to compare", "Project Alpha", {},
         {recording("r", 1, {"a@x.org"}, std::nullopt, "project-alpha")}, "r sameTitle"},
        {"meaningless titles never match", "Zoom Meeting", {}, {recording("r", 1, {}, "zoom meeting")}, "none"},
        {"digits alone never match", "1:1", {}, {recording("r", 1, {}, "1:1")}, "none"},
        {"same title, wholly other people: the walk goes on", "Weekly sync", {user, mail("a@x.org")},
         {recording("strangers", 3, {"q@x.org", "r@x.org"}, "Weekly sync"),
          recording("ours", 1, {"a@x.org", "q@x.org", "r@x.org"}, "weekly SYNC")},
         "ours sameTitle"},
        {"the calendar title is tried before the title", "Weekly sync", {},
         {recording("r", 1, {}, "Weekly sync", "Something else")}, "none"},
    };
    // The meeting starts on day 10 and now is day 20, so the cut-off for these rows is day 10, and
    // a recording started exactly then is out. The check after the loop turns this round: the
    // start is day 30, now is day 20, and a recording of day 25 is too late.
    for (const auto& c : cases)
        EXPECT_EQ(matched(MeetingPrep::lastMeeting(c.title, day(10), c.invitees, me, c.among, day(20))), c.expected)
            << c.name;
    // The cut-off is the earlier of now and the meeting's start.
    EXPECT_EQ(matched(MeetingPrep::lastMeeting("x", day(30), {user, mail("a@x.org")}, me,
                                               {recording("r", 25, {"a@x.org"})}, day(20))),
              "none");
}

TEST(MeetingPrep, TitlesAndHeadings) {
    EXPECT_EQ(MeetingPrep::comparableTitle("Weekly sync"), "weekly sync");
    // Titles that many unrelated meetings share, digits alone and empty text give no comparable
    // title, which keeps them from matching even an identical one.
    for (const char* meaningless : {"Sync", "Zoom Meeting", "1:1", "созвон", "", "2026"})
        EXPECT_FALSE(MeetingPrep::comparableTitle(meaningless)) << meaningless;
    EXPECT_TRUE(MeetingPrep::isWanted("Action items"));
    EXPECT_TRUE(MeetingPrep::isWanted("Задачи"));
    EXPECT_TRUE(MeetingPrep::isWanted("Принятые решения"));
    EXPECT_TRUE(MeetingPrep::isWanted("Дальнейшие шаги"));
    EXPECT_TRUE(MeetingPrep::isWanted("Договорённости"));
    // The letters of "decision" are inside this word, so a plain substring search would wrongly
    // accept it.
    EXPECT_FALSE(MeetingPrep::isWanted("Indecision"));
    // The flag says that the text has headings with # marks. When it is true, a line wholly in
    // bold is ordinary content; when false, such a line counts as a heading of level 1, with its
    // colon dropped whether it stands inside or outside the bold marks.
    EXPECT_EQ(MeetingPrep::headingLine("## Decisions ##", true), std::make_pair(2, std::string("Decisions")));
    EXPECT_EQ(MeetingPrep::headingLine("#Decisions", false), std::nullopt);
    // Markdown has six heading levels, so seven marks make no heading.
    EXPECT_EQ(MeetingPrep::headingLine("####### Seven", false), std::nullopt);
    EXPECT_EQ(MeetingPrep::headingLine("**Decisions:**", false), std::make_pair(1, std::string("Decisions")));
    EXPECT_EQ(MeetingPrep::headingLine("**Decisions**:", false), std::make_pair(1, std::string("Decisions")));
    EXPECT_EQ(MeetingPrep::headingLine("**Decisions** were made", false), std::nullopt);
    EXPECT_EQ(MeetingPrep::headingLine("**Decisions**", true), std::nullopt);
    EXPECT_EQ(MeetingPrep::cleanedLine("1. [ ] Send the deck"), "Send the deck");
    // Nested quote marks, one list marker and the checkbox go. The "2)" after them stays, because
    // it belongs to the text by then.
    EXPECT_EQ(MeetingPrep::cleanedLine("> > - [x] 2) Ship it"), "2) Ship it");
    EXPECT_EQ(MeetingPrep::cleanedLine("2026 was a year"), "2026 was a year");
    // A rule made of dashes looks like nested list markers but has no text, so there is no line at
    // all.
    EXPECT_EQ(MeetingPrep::cleanedLine("- - -"), std::nullopt);
    EXPECT_EQ(MeetingPrep::cleanedLine("• **Ann** sends it"), "**Ann** sends it");
}

TEST(MeetingPrep, DecisionsAndTasksOfASummary) {
    // The ## headings make the bold "Tasks" line content of the open section, and the next heading
    // of the same level closes it.
    EXPECT_EQ(MeetingPrep::decisionsAndTasks("## Decisions\n- Ship Friday\n**Tasks**\n- Not a heading here\n\n"
                                             "## Notes\n- other"),
              (std::vector<Section>{{"Decisions", {"Ship Friday", "**Tasks**", "Not a heading here"}}}));
    // With no # heading anywhere, bold lines open and close sections. The carriage returns must be
    // gone from the heading and from the items.
    EXPECT_EQ(MeetingPrep::decisionsAndTasks("Intro\r\n**Next steps:**\r\n* one\r\n* two\n**Other**\n* three"),
              (std::vector<Section>{{"Next steps", {"one", "two"}}}));
    // A deeper heading inside a wanted section becomes one of its lines, although "Action items"
    // would be wanted by itself. The section runs on until a heading of its own level.
    EXPECT_EQ(MeetingPrep::decisionsAndTasks("## Decisions\n- A\n### Action items\n- B\n## Later\n- C"),
              (std::vector<Section>{{"Decisions", {"A", "Action items", "B"}}}));
    // Rules and blank lines don't count as content, and a section left without lines is dropped.
    EXPECT_EQ(MeetingPrep::decisionsAndTasks("## Tasks\n---\n\n***\n## Decisions\n"), std::vector<Section>{});
    // A # line inside a code fence is no heading, so "Decisions" opens nothing. Within a wanted
    // section the fence marks are dropped and the fenced text is kept.
    EXPECT_EQ(MeetingPrep::decisionsAndTasks("# Summary\n```\n# Decisions\n```\n## Задачи\n```\n- fenced\n```\n- open"),
              (std::vector<Section>{{"Задачи", {"fenced", "open"}}}));
}

TEST(FoldedText, FoldsCaseAndDiacriticsCharacterByCharacter) {
    using scribwell::folding::folded;
    // The signs around the letters, such as @ and [ next to A and Z, are neighbours in ASCII and
    // would change if the range of letters were one too wide.
    EXPECT_EQ(folded("Hello WORLD @[`]^_ AZaz 0123456789 {|}~"), "hello world @[`]^_ azaz 0123456789 {|}~");
    EXPECT_EQ(folded("ÉTÉ Ёлка Йод Straße"), "ete елка иод strasse");
    // The length is 26 letters, one stray byte and 4 letters. The byte is not valid UTF-8 by
    // itself and becomes U+FFFD, after which folding carries on.
    EXPECT_EQ(folded(std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ\x80rest", 31)), "abcdefghijklmnopqrstuvwxyz\uFFFDrest");
    auto traced = scribwell::folding::traced("Äb e\u0301");
    EXPECT_EQ(traced.folded, "ab e");
    // Positions count characters, not bytes: Ä takes more than one byte, yet b is character 1. The
    // combining accent folds away and gets no entry of its own.
    EXPECT_EQ(traced.characterAt, (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_TRUE(scribwell::folding::contains("planning", "pl"));
    EXPECT_FALSE(scribwell::folding::contains("p", "pl"));
}

}  // namespace
