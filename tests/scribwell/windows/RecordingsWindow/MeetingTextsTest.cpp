// The conversation and notes texts of the meeting detail, and their links.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include "scribwell/windows/RecordingsWindow/MeetingTexts.h"

using namespace scribwell;

namespace {
// Each segment is a speaker's label, a start and an end in milliseconds, and the words. Callers
// give them in order of time.
Transcript transcript(std::vector<Transcript::Segment> segments) {
    Transcript t;
    t.engine = "parakeet";
    t.segments = std::move(segments);
    return t;
}

// Each run of text with the link it carries ("" for none).
std::vector<std::pair<QString, QString>> runs(const QTextDocument& document) {
    std::vector<std::pair<QString, QString>> list;
    // Qt keeps a document as blocks, and each block as fragments of one character format. A change
    // of link starts a new fragment, so walking the fragments separates the links.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QTextFragment fragment = it.fragment();
            list.emplace_back(fragment.text(), fragment.charFormat().anchorHref());
        }
    return list;
}

// Gives the link of the first run that begins with the text, so a text that occurs twice is only
// checked where it comes first.
QString linkOf(const QTextDocument& document, const QString& text) {
    for (const auto& [t, link] : runs(document))
        if (t.startsWith(text)) return link;
    // Differs from "", which means that the text is there but carries no link. A check for plain
    // text can't pass because the text is missing.
    return QStringLiteral("<absent>");
}

const MeetingTexts::Colours colours{Qt::black, Qt::gray};
}  // namespace

// The two segments of "me" at the start become one turn, "Hello there.", under the time of the
// first. The later one stands alone, because another speaker comes between.
TEST(MeetingTexts, TheConversationGroupsTurnsAndLinksTimesAndNames) {
    auto t = transcript({{"me", 0, 1000, "Hello"},
                         {"me", 1500, 2000, "there."},
                         {"them A", 65000, 66000, "Hi."},
                         {"me", 3725000, 3726000, "Back."}});
    SpeakerNameRecord names;
    names.speakers["me"] = {"Ann", "manual", {}, {}, {}};
    // Has an entry but no name in it, so the label "them A" has to be shown instead.
    names.speakers["them A"] = {std::nullopt, "model", {}, {}, {}};

    QTextDocument document;
    MeetingTexts::conversation(document, t, names, true, colours);
    QString text = document.toPlainText();
    EXPECT_TRUE(text.startsWith("00:00  Ann\nHello there.\n\n01:05  them A\nHi.\n\n1:02:05  Ann\nBack.")) << text.toStdString();
    EXPECT_EQ(linkOf(document, "00:00"), "scribwell-seek:0");
    // 3725000 ms are 3725 seconds, or 1 hour, 2 minutes and 5 seconds. The hour appears in the
    // text only when there is one, while the link keeps the milliseconds.
    EXPECT_EQ(linkOf(document, "1:02:05"), "scribwell-seek:3725000");
    EXPECT_EQ(linkOf(document, "them A"), "scribwell-speaker:them%20A");

    // Without audio the times are plain and the names still links.
    MeetingTexts::conversation(document, t, std::nullopt, false, colours);
    EXPECT_EQ(linkOf(document, "00:00"), "");
    EXPECT_EQ(linkOf(document, "me"), "scribwell-speaker:me");

    // The document still holds the conversation from before, so it must be cleared even when there
    // is nothing to put in.
    MeetingTexts::conversation(document, transcript({}), std::nullopt, true, colours);
    EXPECT_TRUE(document.isEmpty());
}

TEST(MeetingTexts, LinksAreReadBackStrictly) {
    using K = MeetingTexts::Link::Kind;
    // The first rows make a link and read it back; "/", "?" and "#" have a meaning of their own in
    // a URL and must survive that. The others, with no number, a negative one, trailing letters or
    // a foreign scheme, must all give an empty Link.
    struct Case {
        std::string link;
        MeetingTexts::Link read;
    } cases[] = {
        {MeetingTexts::seekLink(65000), {K::seek, 65000, ""}},
        {MeetingTexts::speakerLink("them B"), {K::speaker, 0, "them B"}},
        {MeetingTexts::speakerLink("ко/мне?#"), {K::speaker, 0, "ко/мне?#"}},
        {"scribwell-seek:", {}},
        {"scribwell-seek:-5", {}},
        {"scribwell-seek:12a", {}},
        {"https://example.com", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(MeetingTexts::read(QUrl(QString::fromStdString(c.link))), c.read) << c.link;
}

TEST(MeetingTexts, TheNotesPageShowsMarksWithTheirWordsThenTheNotes) {
    // The segments start at 8 and 20 seconds. The mark at 5 seconds comes before both and shows no
    // words; the one at 22 seconds comes after both and shows them together.
    auto t = transcript({{"me", 8000, 9000, "First words."}, {"them A", 20000, 21000, "Later words."}});
    SpeakerNameRecord names;
    names.speakers["me"] = {"Ann", "manual", {}, {}, {}};
    QTextDocument document;

    MeetingTexts::notesPage(document, "", {}, t, names, true, colours);
    EXPECT_TRUE(document.toPlainText().startsWith("Nothing was noted in this meeting."));

    // A single blank line still counts as notes.
    MeetingTexts::notesPage(document, "\n", {}, t, names, true, colours);
    EXPECT_EQ(document.toPlainText(), "Notes\n\n");

    MeetingTexts::notesPage(document, "- call Bob", {5000, 22000}, t, names, true, colours);
    QString text = document.toPlainText();
    EXPECT_TRUE(text.startsWith("Marked moments\n00:05\n\n00:22  Ann: First words. them A: Later words.\n\nNotes\n- call Bob"))
        << text.toStdString();
    // The link goes to the moment of the mark itself, not to the start of the words shown beside
    // it.
    EXPECT_EQ(linkOf(document, "00:22"), "scribwell-seek:22000");

    // No transcript, no audio: the times alone, plain.
    MeetingTexts::notesPage(document, "", {5000}, std::nullopt, std::nullopt, false, colours);
    EXPECT_EQ(document.toPlainText(), "Marked moments\n00:05\n\n");
    EXPECT_EQ(linkOf(document, "00:05"), "");

    // Notes kept beside the meeting's, each under the name of its file.
    MeetingTexts::notesPage(document, "edited by hand", {}, std::nullopt, std::nullopt, false, colours,
                            {{"notes-kept.md", "typed during the fault"}});
    EXPECT_EQ(document.toPlainText(),
              "Notes\nedited by hand\n\nKept notes \u2014 notes-kept.md\nTyped while Vesk could not write them, and kept "
              "here because the notes above changed after that.\ntyped during the fault");
    // Kept notes on their own are enough to fill the page: it begins with them, without an empty
    // "Notes" heading or the line that nothing was noted.
    MeetingTexts::notesPage(document, "", {}, std::nullopt, std::nullopt, false, colours, {{"notes-kept-2.md", "only"}});
    EXPECT_TRUE(document.toPlainText().startsWith("Kept notes \u2014 notes-kept-2.md\n")) << document.toPlainText().toStdString();
}
