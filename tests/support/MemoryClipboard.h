#pragma once
// An in-memory clipboard for the dictation's tests, behaving as the system's
// does: a change counter that moves with every change, the program's own
// writes and restores marked as no copy of the user's, and a switch that
// makes it unreadable. For the tests of `scribwell/`, which link dictation.
#include <cstdint>
#include <string>
#include <vector>

#include "scribwell/core/Dictation/PasteInserter.h"

namespace testsupport {

struct MemoryClipboard : scribwell::DictationClipboard {
    static constexpr const char* textType = "text/plain;charset=utf-8";
    static constexpr const char* transientType = "org.nspasteboard.TransientType";

    std::vector<Item> items;
    int64_t count = 0;
    bool readable = true;

    int64_t changeCount() const override { return count; }
    Snapshot snapshot() const override {
        if (!readable) return std::nullopt;
        return items;
    }
    void restore(const std::vector<Item>& saved) override {
        items.clear();
        for (auto item : saved) {
            item[transientType] = "";
            items.push_back(item);
        }
        ++count;
    }
    void write(const std::string& text) override {
        items = {{{textType, text}, {transientType, ""}}};
        ++count;
    }
    // What a copy in another application leaves.
    void userCopies(const std::string& text) {
        items = {{{textType, text}}};
        ++count;
    }
    // The first item's text; empty when it has none.
    std::string text() const {
        if (items.empty()) return "";
        const auto found = items.front().find(textType);
        return found == items.front().end() ? "" : found->second;
    }
};

}  // namespace testsupport
