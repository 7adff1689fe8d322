// Markdown as styled text: blocks, prefixes, fonts and inline styles.
#include "scribwell/windows/MeetingDocuments/MarkdownPreview.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

using scribwell::MarkdownPreview;

namespace {

// Each text fragment with the look that matters here.
struct Piece {
    std::string text;
    double size;
    bool bold, italic, mono, strike;
    std::string link;
};

// Walks the blocks in order and the fragments within each. A fragment is a run of text in one
// format, so "Plain `code`" comes out as two pieces, the first with its trailing space.
std::vector<Piece> pieces(const QTextDocument& document) {
    std::vector<Piece> out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const QFont font = format.font();
            // Semi-bold already counts as bold. Any one of three signs makes a piece mono: fixed
            // pitch, the monospace hint, or the family of the system's fixed font.
            out.push_back({fragment.text().toStdString(), double(font.pixelSize()), font.weight() >= QFont::DemiBold,
                           font.italic(), font.fixedPitch() || font.styleHint() == QFont::Monospace ||
                                              font.family() == QFontDatabase::systemFont(QFontDatabase::FixedFont).family(),
                           format.fontStrikeOut(), format.anchorHref().toStdString()});
        }
    return out;
}

std::string plain(const std::string& markdown) { return MarkdownPreview::render(markdown)->toPlainText().toStdString(); }

TEST(MarkdownPreview, BlocksAreSeparatedByOneLineBreak) {
    EXPECT_EQ(plain(""), "");
    // A single line break inside a paragraph turns into a space, while a blank line between blocks
    // shrinks to one break.
    EXPECT_EQ(plain("# Title\n\nFirst paragraph\nsame paragraph.\n\nSecond."),
              "Title\nFirst paragraph same paragraph.\nSecond.");
    EXPECT_EQ(plain("- one\n- two"), "\u2022 one\n\u2022 two");
    EXPECT_EQ(plain("1. first\n2. second"), "1. first\n2. second");
    EXPECT_EQ(plain("3. three\n4. four"), "3. three\n4. four");
    // A nested item shows the outermost item's marker: its ordinal when an ordered list encloses it.
    EXPECT_EQ(plain("- outer\n- second\n  1. inner"), "\u2022 outer\n\u2022 second\n2. inner");
    EXPECT_EQ(plain("```\nline 1\nline 2\n```\nafter"), "line 1\nline 2\nafter");
    EXPECT_EQ(plain("> quoted\n> still\n\n> again"), "quoted still\nagain");
}

TEST(MarkdownPreview, FontsFollowTheBlockAndInlineStyles) {
    auto document = MarkdownPreview::render("# Head\n\nPlain `code` **bold *both*** ~~gone~~ [site](https://x.org/a)\n\n"
                                            "###### Six\n\n```\nblock\n```");
    auto found = pieces(*document);
    // Asserted, as the lines below index into the list and would read past its end if it were
    // empty.
    ASSERT_GE(found.size(), 9u);
    EXPECT_EQ(found[0].text, "Head");
    EXPECT_EQ(found[0].size, 22);
    EXPECT_TRUE(found[0].bold);
    // Finds a piece by its exact text, spaces included. When there is none the test fails by name
    // and gets an empty piece, so the remaining checks still run.
    auto piece = [&](const std::string& text) {
        for (const auto& p : found)
            if (p.text == text) return p;
        ADD_FAILURE() << "no piece " << text;
        return Piece{};
    };
    EXPECT_EQ(piece("Plain ").size, 13);
    EXPECT_FALSE(piece("Plain ").mono);
    EXPECT_TRUE(piece("code").mono);
    // Inline code is set one pixel smaller than the 13 of the text around it.
    EXPECT_EQ(piece("code").size, 12);
    EXPECT_TRUE(piece("bold ").bold);
    EXPECT_FALSE(piece("bold ").italic);
    EXPECT_TRUE(piece("both").bold && piece("both").italic);
    EXPECT_TRUE(piece("gone").strike);
    EXPECT_EQ(piece("site").link, "https://x.org/a");
    // Even the lowest heading level stays larger than body text: 14 against 13.
    EXPECT_EQ(piece("Six").size, 14);
    EXPECT_TRUE(piece("Six").bold);
    EXPECT_TRUE(piece("block").mono);

    // Paragraph styles: quotes and list items are indented.
    auto quote = MarkdownPreview::render("> a\n> b");
    EXPECT_EQ(quote->begin().blockFormat().leftMargin(), 16);
    EXPECT_EQ(quote->begin().blockFormat().textIndent(), 0);
    auto list = MarkdownPreview::render("- a\n- b");
    EXPECT_EQ(list->begin().blockFormat().leftMargin(), 20);
    // A hanging indent: the first line starts at 20 - 20 = 0 with its bullet, and wrapped lines
    // start at 20, under the words.
    EXPECT_EQ(list->begin().blockFormat().textIndent(), -20);
    EXPECT_EQ(list->begin().blockFormat().bottomMargin(), 4);
}

}  // namespace
