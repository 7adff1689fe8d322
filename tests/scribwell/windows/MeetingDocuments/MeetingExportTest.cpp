// A meeting's Markdown document, its file name and the PDF of it.
#include "scribwell/windows/MeetingDocuments/MarkdownPreview.h"
#include "scribwell/windows/MeetingDocuments/MeetingExport.h"

#include <gtest/gtest.h>

#include <regex>

#include <QTextBlock>
#include <QTextDocument>

#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using scribwell::MeetingExport;
using scribwell::Transcript;

namespace {

Transcript lines(std::vector<Transcript::Segment> segments) {
    Transcript t;
    t.segments = std::move(segments);
    return t;
}

TEST(MeetingExport, TheMarkdownDocument) {
    const auto names = scribwell::SpeakerNameRecord::decode(
        R"({"created_at": "x", "speakers": {"them A": {"name": "Zoe", "source": "model"}, "them B": {"source": "model"}}})");
    const Transcript t = lines({{"them A", 65000, 66000, "Hello."}, {"them B", 3725000, 3726000, "Bye."},
                                {"me", -10, 0, "Early."}});
    EXPECT_EQ(MeetingExport::markdown("Plan", "4 March 2026", {"Ann", "Bob"}, "\n\n## Summary\nDone.\n\n", t, names, true),
              "# Plan\n\n4 March 2026 \u00b7 Ann, Bob\n\n## Summary\nDone.\n\n## Transcript\n\n**01:05 Zoe:** Hello.\n\n"
              "**1:02:05 them B:** Bye.\n\n**00:00 me:** Early.\n");
    EXPECT_EQ(MeetingExport::markdown("Plan", "", {}, "", t, names, false), "# Plan\n");
    EXPECT_EQ(MeetingExport::markdown("Plan", "", {"Ann"}, std::nullopt, std::nullopt, names, true), "# Plan\n\nAnn\n");
    EXPECT_EQ(MeetingExport::markdown("Plan", "today", {}, "S", lines({}), std::nullopt, true),
              "# Plan\n\ntoday\n\nS\n\n## Transcript\n\n\n");
    scribwell::interface_language::Scope russian(scribwell::InterfaceLanguage::russian);
    EXPECT_EQ(MeetingExport::markdown("План", "", {}, std::nullopt, lines({{"them", 0, 1, "Да."}}), std::nullopt, true),
              "# План\n\n## Расшифровка\n\n**00:00 они:** Да.\n");
}

// Both Markdown forms of a transcript, read back by the Markdown reader: one
// paragraph per line of speech, whatever line breaks the words hold.
TEST(MeetingExport, LineBreaksInTheWordsStartNoBlock) {
    const Transcript t = lines({{"S1", 0, 1000, "Yes.\n\n# Budget\n\n- item\r\n> quoted"}, {"S2", 61000, 62000, "Fine."}});
    EXPECT_EQ(MeetingExport::markdown("Plan", "", {}, std::nullopt, t, std::nullopt, true),
              "# Plan\n\n## Transcript\n\n**00:00 S1:** Yes.  # Budget  - item > quoted\n\n**01:01 S2:** Fine.\n");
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
    file.engine = "parakeet";
    EXPECT_EQ(blocks(file.rendered("Plan", std::nullopt)),
              (std::vector<std::string>{"Plan", "engine: parakeet ()", "[0:00] S1: Yes.  # Budget  - item > quoted",
                                        "[1:01] S2: Fine."}));
}

TEST(MeetingExport, FileNames) {
    EXPECT_EQ(MeetingExport::fileName("   ", "md"), "meeting.md");
    EXPECT_EQ(MeetingExport::fileName("/:*", "pdf"), "---.pdf");
    EXPECT_EQ(MeetingExport::fileName(" Q1: plans/costs? \n", "md"), "Q1- plans-costs- -.md");
    EXPECT_EQ(MeetingExport::fileName(std::string(200, 'a'), "md"), std::string(120, 'a') + ".md");
    EXPECT_EQ(MeetingExport::fileName(std::string(130, 'e') + "\u0301", "md").size(), 123u);
}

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
    EXPECT_TRUE(std::regex_search(one, std::regex("/MediaBox \\[0 0 595(\\.0*)? 842(\\.0*)?\\]")));

    std::string longer = "# Long\n\n";
    for (int i = 0; i < 300; ++i) longer += "Paragraph number " + std::to_string(i) + " of a long export.\n\n";
    ASSERT_TRUE(MeetingExport::writePDF(longer, dir / "long.pdf"));
    EXPECT_GT(pageCount(testsupport::readText(dir / "long.pdf")), 3);

    ASSERT_TRUE(MeetingExport::writePDF("", dir / "empty.pdf"));
    const std::string empty = testsupport::readText(dir / "empty.pdf");
    EXPECT_TRUE(empty.starts_with("%PDF-"));
    EXPECT_EQ(pageCount(empty), 0);

    EXPECT_FALSE(MeetingExport::writePDF("# x", dir / "no/such/folder/x.pdf"));
    EXPECT_FALSE(fs::exists(dir / "no"));
}

}  // namespace
