// A meeting's Markdown document, its file name and the PDF of it.
#include "scribwell/windows/MeetingDocuments/MarkdownPreview.h"
#include "scribwell/windows/MeetingDocuments/MeetingExport.h"

#include <gtest/gtest.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <map>
#include <mutex>
#include <regex>

#include <nlohmann/json.hpp>

#include <QTextBlock>
#include <QTextDocument>

#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using scribwell::MeetingExport;
using scribwell::Transcript;

namespace {

// Sets only the segments; every other field of the transcript keeps its default.
Transcript lines(std::vector<Transcript::Segment> segments) {
    Transcript t;
    t.segments = std::move(segments);
    return t;
}

TEST(MeetingExport, TheMarkdownDocument) {
    // "them B" has a record but no name in it, so the document falls back to the label itself.
    const auto names = scribwell::SpeakerNameRecord::decode(
        R"({"created_at": "x", "speakers": {"them A": {"name": "Zoe", "source": "model"}, "them B": {"source": "model"}}})");
    // Covers the three shapes of a time stamp. 65000 ms is 01:05, 3725000 ms is 3600 + 125 seconds
    // and gains an hour as 1:02:05, and a negative start is shown as 00:00. The early line stays
    // last: lines keep the order they are given in.
    const Transcript t = lines({{"them A", 65000, 66000, "Hello."}, {"them B", 3725000, 3726000, "Bye."},
                                {"me", -10, 0, "Early."}});
    // The line breaks around the notes are dropped, so exactly one blank line separates them from
    // their neighbours.
    EXPECT_EQ(MeetingExport::markdown("Plan", "4 March 2026", {"Ann", "Bob"}, "\n\n## Summary\nDone.\n\n", t, names, true),
              "# Plan\n\n4 March 2026 \u00b7 Ann, Bob\n\n## Summary\nDone.\n\n## Transcript\n\n**01:05 Zoe:** Hello.\n\n"
              "**1:02:05 them B:** Bye.\n\n**00:00 me:** Early.\n");
    // Empty parts leave no trace, and the final false leaves the transcript out although one is
    // passed.
    EXPECT_EQ(MeetingExport::markdown("Plan", "", {}, "", t, names, false), "# Plan\n");
    EXPECT_EQ(MeetingExport::markdown("Plan", "", {"Ann"}, std::nullopt, std::nullopt, names, true), "# Plan\n\nAnn\n");
    // A transcript without lines still gets its heading, whereas no transcript at all, as in the
    // case before, gets none.
    EXPECT_EQ(MeetingExport::markdown("Plan", "today", {}, "S", lines({}), std::nullopt, true),
              "# Plan\n\ntoday\n\nS\n\n## Transcript\n\n\n");
    // In Russian both the heading and the unnamed speaker "them" are translated, while the title
    // stays as given.
    scribwell::interface_language::Scope russian(scribwell::InterfaceLanguage::russian);
    EXPECT_EQ(MeetingExport::markdown("План", "", {}, std::nullopt, lines({{"them", 0, 1, "Да."}}), std::nullopt, true),
              "# План\n\n## Расшифровка\n\n**00:00 они:** Да.\n");
}

// Both Markdown forms of a transcript, read back by the Markdown reader: one
// paragraph per line of speech, whatever line breaks the words hold.
TEST(MeetingExport, LineBreaksInTheWordsStartNoBlock) {
    // Each line break in the words becomes one space, with \r\n counted as a single break. The
    // blank line before "# Budget" therefore leaves two spaces, and "item\r\n> quoted" only one.
    const Transcript t = lines({{"S1", 0, 1000, "Yes.\n\n# Budget\n\n- item\r\n> quoted"}, {"S2", 61000, 62000, "Fine."}});
    EXPECT_EQ(MeetingExport::markdown("Plan", "", {}, std::nullopt, t, std::nullopt, true),
              "# Plan\n\n## Transcript\n\n**00:00 S1:** Yes.  # Budget  - item > quoted\n\n**01:01 S2:** Fine.\n");
    // Renders the Markdown and lists the text of each block, so a line that wrongly started a
    // block would show up as an extra entry.
    auto blocks = [](const std::string& markdown) {
        std::vector<std::string> out;
        auto document = scribwell::MarkdownPreview::render(markdown);
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            out.push_back(block.text().toStdString());
        return out;
    };
    EXPECT_EQ(blocks(MeetingExport::markdown("Plan", "", {}, std::nullopt, t, std::nullopt, true)),
              (std::vector<std::string>{"Plan", "Transcript", "00:00 S1: Yes.  # Budget  - item > quoted",
                                        "01:01 S2: Fine."}));
    Transcript file = t;
    // Only the engine's name is set, which is why the parentheses after it are empty in the
    // rendered line.
    file.engine = "parakeet";
    EXPECT_EQ(blocks(file.rendered("Plan", std::nullopt)),
              (std::vector<std::string>{"Plan", "engine: parakeet ()", "[0:00] S1: Yes.  # Budget  - item > quoted",
                                        "[1:01] S2: Fine."}));
}

// How many blocks of each kind a Markdown reader with every GFM extension
// finds: "heading", "list", "table", "block_quote", "paragraph"…
std::map<std::string, int> blockKinds(const std::string& markdown) {
    static std::once_flag registered;
    // The extensions have to be registered before cmark_find_syntax_extension can find them by
    // name; once per process is enough.
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist", "tagfilter"})
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    cmark_parser_feed(parser, markdown.data(), markdown.size());
    cmark_node* document = cmark_parser_finish(parser);
    // The finished document belongs to the caller and outlives the parser. It is freed only after
    // the iterator that walks it.
    cmark_parser_free(parser);
    std::map<std::string, int> kinds;
    cmark_iter* walk = cmark_iter_new(document);
    for (cmark_event_type e = cmark_iter_next(walk); e != CMARK_EVENT_DONE; e = cmark_iter_next(walk)) {
        cmark_node* node = cmark_iter_get_node(walk);
        // A container is visited on entry and again on exit, so only entries count. The document
        // node itself and all inline nodes are left out.
        if (e == CMARK_EVENT_ENTER && cmark_node_get_type(node) != CMARK_NODE_DOCUMENT &&
            (cmark_node_get_type(node) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK)
            ++kinds[cmark_node_get_type_string(node)];
    }
    cmark_iter_free(walk);
    cmark_node_free(document);
    return kinds;
}

// A speaker's name, a meeting's title or a person's name with line breaks
// in it adds no heading, list, table, quote or code to either Markdown form
// of a meeting: only the headings the documents ask for are there.
TEST(MeetingExport, HostileNamesAndTitlesAddNoBlocks) {
    // Each text pairs a line break with something that would start a block after it. The breaks go
    // beyond \n to \r, \r\n, vertical tab, form feed, next line, and the Unicode line and
    // paragraph separators.
    const std::string hostile[] = {
        "Bob\n# Boss",
        "Bob\r\n- one\n- two",
        "Bob\n\n1. first",
        "Bob\n| a | b |\n|---|---|\n| c | d |",
        "Ann\u2028> quoted\u2029## More",
        "Ann\n\n    indented code",
        "Ann\n===",
        "Ann\n---\n",
        "Ann\r```\ncode",
        "Ann\n<div>html</div>",
        "Ann\x0b# vertical tab\x0c# form feed\u0085# next line",
    };
    const Transcript t = lines({{"S1", 0, 1000, "Hi."}, {"S2", 2000, 3000, "Yes."}});
    for (const auto& text : hostile) {
        SCOPED_TRACE(text);
        scribwell::SpeakerNameMap map{{"S1", text}, {"S2", "Zoe"}};
        // Built through the JSON library so that the line breaks in the name are escaped properly
        // before decoding.
        const auto record = scribwell::SpeakerNameRecord::decode(
            nlohmann::json{{"created_at", "x"}, {"speakers", {{"S1", {{"name", text}, {"source", "user"}}}}}}.dump());
        Transcript file = t;
        file.engine = "whisper";
        // The heading is the title; the paragraphs are the engine line and the two lines of
        // speech.
        const std::map<std::string, int> markdownFile{{"heading", 1}, {"paragraph", 3}};
        EXPECT_EQ(blockKinds(file.rendered(text, map)), markdownFile) << file.rendered(text, map);
        const std::string exported = MeetingExport::markdown(text, text, {text, "Zoe"}, "Notes.", t, record, true);
        // The headings are the title and "Transcript". The paragraphs are the line with date and
        // people, the notes, and two lines of speech.
        const std::map<std::string, int> document{{"heading", 2}, {"paragraph", 4}};
        EXPECT_EQ(blockKinds(exported), document) << exported;
    }
    // What the documents ask for is still read as asked.
    EXPECT_EQ(blockKinds("# T\n\n- a\n\n| a |\n|---|\n"),
              (std::map<std::string, int>{{"heading", 1}, {"item", 1}, {"list", 1}, {"paragraph", 1}, {"table", 1}, {"table_header", 1},
                                          {"table_cell", 1}}));
}

TEST(MeetingExport, FileNames) {
    EXPECT_EQ(MeetingExport::fileName("   ", "md"), "meeting.md");
    EXPECT_EQ(MeetingExport::fileName("/:*", "pdf"), "---.pdf");
    // The leading space is trimmed, but the line break at the end has become a dash like the other
    // unusable characters, so the space before it stays.
    EXPECT_EQ(MeetingExport::fileName(" Q1: plans/costs? \n", "md"), "Q1- plans-costs- -.md");
    EXPECT_EQ(MeetingExport::fileName(std::string(200, 'a'), "md"), std::string(120, 'a') + ".md");
    // The accent follows the 130th letter and falls away with the cut at 120, which leaves 120
    // bytes and 3 for ".md".
    EXPECT_EQ(MeetingExport::fileName(std::string(130, 'e') + "\u0301", "md").size(), 123u);
}

// Counts page objects in the raw bytes. The [^s] keeps out "/Type /Pages", the node that groups
// the pages and would add one to the count.
int pageCount(const std::string& pdf) {
    static const std::regex page("/Type\\s*/Page[^s]");
    return int(std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page), std::sregex_iterator()));
}

TEST(MeetingExport, PdfPagesOfA4) {
    testsupport::TempDir dir;
    ASSERT_TRUE(MeetingExport::writePDF("# Plan\n\nShort.", dir / "one.pdf"));
    const std::string one = testsupport::readText(dir / "one.pdf");
    EXPECT_TRUE(one.starts_with("%PDF-"));
    EXPECT_EQ(pageCount(one), 1);
    // A4 in points is 595 by 842; the pattern also accepts the numbers with zero decimals.
    EXPECT_TRUE(std::regex_search(one, std::regex("/MediaBox \\[0 0 595(\\.0*)? 842(\\.0*)?\\]")));

    std::string longer = "# Long\n\n";
    for (int i = 0; i < 300; ++i) longer += "Paragraph number " + std::to_string(i) + " of a long export.\n\n";
    ASSERT_TRUE(MeetingExport::writePDF(longer, dir / "long.pdf"));
    // Only a lower bound, as the exact number of pages depends on the fonts of the machine.
    EXPECT_GT(pageCount(testsupport::readText(dir / "long.pdf")), 3);

    // Empty Markdown is no failure: the file is written and is a PDF, only without a page.
    ASSERT_TRUE(MeetingExport::writePDF("", dir / "empty.pdf"));
    const std::string empty = testsupport::readText(dir / "empty.pdf");
    EXPECT_TRUE(empty.starts_with("%PDF-"));
    EXPECT_EQ(pageCount(empty), 0);

    // A missing folder makes the export fail and is not created, not even its first level.
    EXPECT_FALSE(MeetingExport::writePDF("# x", dir / "no/such/folder/x.pdf"));
    EXPECT_FALSE(fs::exists(dir / "no"));
}

}  // namespace
