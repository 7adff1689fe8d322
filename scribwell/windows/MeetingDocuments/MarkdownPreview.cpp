/*
 * Turns Markdown into styled text in two stages. The cmark-gfm parser builds a syntax tree, which
 * RunCollector flattens into a list of runs, each carrying its text, its inline styling and the
 * chain of blocks around it. render() goes through the runs in order and writes them into a
 * QTextDocument, starting a paragraph whenever the innermost block changes. inlineRuns() uses the
 * same parser for a single line but keeps only the strong marking. The one thing calls share is
 * the registration of the parser's extensions, done once per process.
 */
#include "scribwell/windows/MeetingDocuments/MarkdownPreview.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace scribwell {

namespace {

// One piece of text as the parser yields it, with the blocks around it
// (innermost first) and its inline styling.
struct Run {
    struct Block {
        enum class Kind { paragraph, header, listItem, orderedList, unorderedList, codeBlock, blockQuote, other };
        Kind kind;
        // Tells neighbouring blocks of the same kind apart: two paragraphs in a row may differ
        // only here, and render() compares it to decide whether a run continues the current
        // paragraph.
        int identity;
        int value = 0;  // a header's level, a list item's ordinal
    };
    std::string text;
    std::vector<Block> blocks;
    bool emphasized = false, strong = false, code = false, strikethrough = false;
    bool hasInline = false;
    std::string link;
};

// Visits the tree depth first, so the runs come out in reading order. blocks_ and inline_ describe
// the node being visited and are copied into each run. Use one collector per document, since runs
// and identities carry on from one walk to the next.
class RunCollector {
public:
    std::vector<Run> runs;

    void walk(cmark_node* node) {
        const cmark_node_type type = cmark_node_get_type(node);
        const bool isBlock = (type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK && type != CMARK_NODE_DOCUMENT;
        // Inserted at the front to keep the innermost block first; the matching erase after the
        // children must stay paired with it. The document node is left out because it adds no
        // styling.
        if (isBlock) blocks_.insert(blocks_.begin(), block(node, type));
        // Styling set by this node must reach its children but not its siblings, so the state
        // before it is put back once the children are done. In "**a *b* c**" the "c" is strong
        // again without emphasis.
        Inline saved = inline_;
        const std::string kind = cmark_node_get_type_string(node);
        switch (type) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE:
            emit(cmark_node_get_literal(node));
            break;
        case CMARK_NODE_SOFTBREAK:
            emit(" ");
            break;
        case CMARK_NODE_LINEBREAK:
            // U+2028 breaks the line inside the same paragraph; a "\n" would make
            // QTextCursor::insertText start a new one.
            emit("\u2028");
            break;
        case CMARK_NODE_CODE:
            inline_.code = true;
            emit(cmark_node_get_literal(node));
            break;
        case CMARK_NODE_CODE_BLOCK:
        case CMARK_NODE_HTML_BLOCK: {
            std::string literal = cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "";
            // The parser ends a code block's text with a newline, which would show as an empty
            // paragraph after the code. Only that last one goes; inner newlines stay.
            if (!literal.empty() && literal.back() == '\n') literal.pop_back();
            emit(literal);
            break;
        }
        case CMARK_NODE_EMPH:
            inline_.emphasized = true;
            break;
        case CMARK_NODE_STRONG:
            inline_.strong = true;
            break;
        case CMARK_NODE_LINK:
            inline_.link = cmark_node_get_url(node) ? cmark_node_get_url(node) : "";
            break;
        default:
            // The extension's node type gets its number when it is registered, so it can't be a
            // case label and is recognised by its name.
            if (kind == "strikethrough") inline_.strikethrough = true;
            break;
        }
        for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) walk(child);
        inline_ = saved;
        if (isBlock) blocks_.erase(blocks_.begin());
    }

private:
    struct Inline {
        bool emphasized = false, strong = false, code = false, strikethrough = false;
        std::string link;
    };
    std::vector<Run::Block> blocks_;
    Inline inline_;
    // Starts at 1 because render() uses 0 for a run without blocks.
    int nextIdentity_ = 1;

    Run::Block block(cmark_node* node, cmark_node_type type) {
        using Kind = Run::Block::Kind;
        Run::Block out{Kind::other, nextIdentity_++, 0};
        switch (type) {
        case CMARK_NODE_PARAGRAPH: out.kind = Kind::paragraph; break;
        case CMARK_NODE_HEADING:
            out.kind = Kind::header;
            out.value = cmark_node_get_heading_level(node);
            break;
        case CMARK_NODE_LIST:
            out.kind = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST ? Kind::orderedList : Kind::unorderedList;
            break;
        case CMARK_NODE_ITEM: {
            out.kind = Kind::listItem;
            int index = 0;
            // The item's ordinal is its list's start plus the number of items before it: the
            // second item of a list starting at 3 has index 1 and gets 4. Items of a bullet list
            // count from 1.
            for (cmark_node* n = cmark_node_previous(node); n; n = cmark_node_previous(n)) ++index;
            cmark_node* list = cmark_node_parent(node);
            const int start = list && cmark_node_get_list_type(list) == CMARK_ORDERED_LIST ? cmark_node_get_list_start(list) : 1;
            out.value = start + index;
            break;
        }
        case CMARK_NODE_CODE_BLOCK: out.kind = Kind::codeBlock; break;
        case CMARK_NODE_BLOCK_QUOTE: out.kind = Kind::blockQuote; break;
        default: break;
        }
        return out;
    }

    void emit(const std::string& text) {
        Run run;
        run.text = text;
        run.blocks = blocks_;
        run.emphasized = inline_.emphasized;
        run.strong = inline_.strong;
        run.code = inline_.code;
        run.strikethrough = inline_.strikethrough;
        run.link = inline_.link;
        run.hasInline = run.emphasized || run.strong || run.code || run.strikethrough;
        runs.push_back(std::move(run));
    }
};

// The parser's runs, or nothing when it refuses the text.
std::optional<std::vector<Run>> parsed(const std::string& markdown) {
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    if (!parser) return std::nullopt;
    // Only strikethrough is attached, so other extended syntax such as tables reads as ordinary
    // text. Should the extension not be found, parsing goes on without it.
    if (cmark_syntax_extension* strike = cmark_find_syntax_extension("strikethrough"))
        cmark_parser_attach_syntax_extension(parser, strike);
    cmark_parser_feed(parser, markdown.data(), markdown.size());
    cmark_node* document = cmark_parser_finish(parser);
    // The finished tree belongs to the caller and outlives the parser. It is freed below once the
    // runs hold their own copies of the text.
    cmark_parser_free(parser);
    if (!document) return std::nullopt;
    RunCollector collector;
    collector.walk(document);
    cmark_node_free(document);
    return std::move(collector.runs);
}

// A no-break space before a line keeps the parser from reading block syntax
// ("#", "-", "1.") at its start while inline syntax reads as it would alone.
constexpr const char* inlineOnly = "\u00a0";

// Sizes are device-independent pixels, as every view's (on a 72-dpi PDF page, points).
QFont systemFont(double size, QFont::Weight weight = QFont::Normal) {
    QFont font = QGuiApplication::font();
    // Pixel sizes are whole numbers, so adding 0.5 rounds to the nearest instead of cutting off.
    font.setPixelSize(int(size + 0.5));
    font.setWeight(weight);
    return font;
}

QFont monospaced(double size) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(int(size + 0.5));
    font.setWeight(QFont::Normal);
    return font;
}

QTextBlockFormat paragraphStyle() {
    QTextBlockFormat format;
    format.setBottomMargin(8);
    format.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
    return format;
}

}  // namespace

// Joins neighbouring runs that agree on strong, so "a *b* c" comes back as the single piece "a b
// c", while "**Anna** joined" gives a strong "Anna" and a plain " joined".
std::vector<MarkdownPreview::InlineRun> MarkdownPreview::inlineRuns(const std::string& line) {
    auto runs = parsed(inlineOnly + line);
    if (!runs) return {{line, false}};
    std::vector<InlineRun> out;
    for (const auto& run : *runs) {
        if (!out.empty() && out.back().strong == run.strong)
            out.back().text += run.text;
        else
            out.push_back({run.text, run.strong});
    }
    const std::string space = inlineOnly;
    // Takes the no-break space off again. When the line opens with strong text, that space was a
    // piece of its own and is now empty, so it is dropped.
    if (!out.empty() && out.front().text.starts_with(space)) out.front().text.erase(0, space.size());
    if (!out.empty() && out.front().text.empty()) out.erase(out.begin());
    return out;
}

// Levels 1 to 5 give 22, 20, 18, 16 and 14; level 6 would give 12, below the body text, and is
// held at 14.
double MarkdownPreview::headerSize(int level) { return std::max(24.0 - 2.0 * level, 14.0); }

std::unique_ptr<QTextDocument> MarkdownPreview::render(const std::string& markdown) {
    auto document = std::make_unique<QTextDocument>();
    // Qt's default margin would add to the one the caller lays out, such as the page margins of
    // the PDF.
    document->setDocumentMargin(0);
    QTextCursor cursor(document.get());
    const QColor label = QGuiApplication::palette().color(QPalette::Text);

    auto runs = parsed(markdown);
    if (!runs) {
        QTextCharFormat plain;
        plain.setFont(systemFont(baseSize));
        plain.setForeground(label);
        cursor.insertText(QString::fromUtf8(markdown.data(), qsizetype(markdown.size())), plain);
        return document;
    }

    using Kind = Run::Block::Kind;
    int lastBlock = 0;
    bool outside = true;
    bool empty = true;
    for (const auto& run : *runs) {
        const int identity = run.blocks.empty() ? 0 : run.blocks.front().identity;
        QTextBlockFormat paragraph = paragraphStyle();
        QFont font = systemFont(baseSize);
        bool codeBlock = false;
        std::string prefix;
        const bool ordered = std::any_of(run.blocks.begin(), run.blocks.end(),
                                         [](const Run::Block& b) { return b.kind == Kind::orderedList; });
        // Goes from the inner block outwards, so where two blocks set the same property the outer
        // one wins: a list item inside a quote ends with the quote's margin of 16 and no indent,
        // but keeps its marker.
        for (const auto& block : run.blocks) {
            switch (block.kind) {
            case Kind::header:
                font = systemFont(headerSize(block.value), QFont::DemiBold);
                paragraph.setTopMargin(8);
                break;
            case Kind::listItem:
                prefix = ordered ? std::to_string(block.value) + ". " : "\u2022 ";
                paragraph.setLeftMargin(20);
                // A hanging indent: the negative value puts the marker at 0, while wrapped lines
                // start at 20.
                paragraph.setTextIndent(-20);
                paragraph.setBottomMargin(4);
                break;
            case Kind::codeBlock:
                codeBlock = true;
                break;
            case Kind::blockQuote:
                paragraph.setLeftMargin(16);
                paragraph.setTextIndent(0);
                break;
            default:
                break;
            }
        }
        // Replaces the whole font, a header's included, so it has to come before the weight and
        // slant are set; bold code then stays both monospaced and bold.
        if (codeBlock || run.code) font = monospaced(codeSize);
        if (run.strong) font.setWeight(QFont::Bold);
        if (run.emphasized) font.setItalic(true);

        QTextCharFormat format;
        format.setFont(font);
        format.setForeground(label);
        if (!run.link.empty()) {
            format.setAnchor(true);
            format.setAnchorHref(QString::fromStdString(run.link));
        }
        if (run.strikethrough) format.setFontStrikeOut(true);

        bool separate;
        if (run.blocks.empty())
            separate = !outside;
        else
            separate = outside || identity != lastBlock;
        if (separate) {
            // A new document already holds one empty paragraph. The first text takes it over, as
            // inserting a block would leave a blank line on top.
            if (!empty)
                cursor.insertBlock(paragraph, format);
            else
                cursor.setBlockFormat(paragraph);
            if (!prefix.empty()) cursor.insertText(QString::fromStdString(prefix), format);
            lastBlock = identity;
            outside = run.blocks.empty();
        } else if (!run.blocks.empty()) {
            outside = false;
        }
        if (empty) cursor.setBlockFormat(paragraph);
        cursor.insertText(QString::fromStdString(run.text), format);
        // Asks the document instead of just clearing the flag: if the first run had no text, such
        // as an empty code block, the next one can still use the first paragraph.
        empty = document->isEmpty();
    }
    return document;
}

}  // namespace scribwell
