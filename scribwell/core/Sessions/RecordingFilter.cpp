/*
 * Narrows a list of items by scope and by the words of a query, keeping their order. The scope is
 * tested first, and a word is looked up in an item's files only when its label lacks it, so files
 * are read as late as possible. Every word has to turn up, but different words may be found in
 * different places.
 */
#include "scribwell/core/Sessions/RecordingFilter.h"

#include "platform/fs/AtomicFile.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Sessions/TextTools.h"

namespace scribwell {

bool RecordingFilter::mentions(const std::vector<std::string>& words, const SessionInventory::Item& item) {
    std::string label;
    for (const auto* part : {&item.title, &item.project}) {
        if (!*part) continue;
        if (!label.empty()) label += ' ';
        label += **part;
    }
    // The spaces keep a word from matching across two parts: "Weekly", "Acme" and folder "a1" give
    // "Weekly Acme a1".
    if (!label.empty()) label += ' ';
    label += item.name;

    std::vector<std::string> remaining;
    for (const auto& word : words)
        if (!text::containsIgnoringCase(label, word)) remaining.push_back(word);
    // The summary before the transcript, and only while a word is still missing.
    for (const char* file : {"summary.md", "transcript.md"}) {
        if (remaining.empty()) break;
        auto bytes = platform::readFileBeneath(item.dir, file);
        // A file that can't be read or isn't valid UTF-8 settles no word; the search goes on with
        // the next one.
        if (!bytes || !text::isValidUtf8(*bytes)) continue;
        std::erase_if(remaining, [&](const std::string& word) { return text::containsIgnoringCase(*bytes, word); });
    }
    return remaining.empty();
}

std::vector<SessionInventory::Item> RecordingFilter::apply(const std::vector<SessionInventory::Item>& items) const {
    std::vector<std::string> words = text::words(query);
    std::vector<SessionInventory::Item> out;
    for (const auto& item : items) {
        // A project scope wants the exact path: "Clients" doesn't take in an item filed under
        // "Clients/Acme".
        bool inScope = scope.kind == Scope::Kind::all ||
                       (scope.kind == Scope::Kind::unfiled && !item.project) ||
                       (scope.kind == Scope::Kind::project && item.project && *item.project == scope.path);
        if (!inScope) continue;
        if (!words.empty() && !mentions(words, item)) continue;
        out.push_back(item);
    }
    return out;
}

}  // namespace scribwell
