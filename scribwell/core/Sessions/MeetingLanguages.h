#pragma once
// The languages a meeting may be expected in: the menu of choices, and the
// list an engine is told to expect for the configured language.
#include <optional>
#include <string>
#include <vector>

namespace scribwell {

class MeetingLanguages {
public:
    struct Choice {
        std::string code;
        std::string name;  // in the language itself
        bool operator==(const Choice&) const = default;
    };

    // "en", "ru", "de", "fr", "es": always first in the menu.
    static const std::vector<std::string>& pinned();
    // The pinned languages, then the others by name; built once.
    static const std::vector<Choice>& menu();
    // Empty: detect the language. A known code gives that code then "en" ("en" alone for English).
    static std::vector<std::string> expected(const std::optional<std::string>& primary);
    // The speech package's recognition languages, in its own order.
    static const std::vector<std::string>& recognitionLanguages();
    // The language's own name, or nothing for a code outside the table.
    static std::optional<std::string> name(const std::string& code);
};

}  // namespace scribwell
