#pragma once
// Markdown written by a language model (summaries, chat answers, exports) as
// styled text for reading and printing: headers, lists with their markers,
// code, quotes, emphasis, strikethrough and links, each block one paragraph.
// A compact reading view, not a full Markdown renderer.
#include <memory>
#include <string>
#include <vector>

class QTextDocument;

namespace scribwell {

class MarkdownPreview {
public:
    // Base text size and the sizes of the other styles, in device-independent
    // pixels (points on a PDF page).
    static constexpr double baseSize = 13;
    static constexpr double codeSize = 12;
    static double headerSize(int level);

    // Never fails: text the parser refuses comes back whole, unstyled. Needs a
    // QGuiApplication (fonts).
    static std::unique_ptr<QTextDocument> render(const std::string& markdown);

    // One line read as inline Markdown only (no block syntax): its pieces of
    // text in order, each marked when strongly emphasised. Other inline
    // styles show their text without their markers.
    struct InlineRun {
        std::string text;
        bool strong = false;
        bool operator==(const InlineRun&) const = default;
    };
    static std::vector<InlineRun> inlineRuns(const std::string& line);
};

}  // namespace scribwell
