/*
 * Turns JSON values into text and back, reporting bad input through return values: readJsonFile
 * hands the file's bytes to parseJson, which scans the nesting before it builds anything.
 */
#include "platform/fs/JsonText.h"

#include "platform/fs/AtomicFile.h"

namespace platform {

std::string jsonText(const nlohmann::json& value) {
    // Non-ASCII text stays as UTF-8; invalid bytes become U+FFFD, where the default handler would
    // throw.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool nestedDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so the quote in "a\"[" doesn't end the string and its
            // bracket isn't counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{':
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                // Stray closers stop at zero; a negative depth would let later openers nest past
                // the limit uncounted.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

nlohmann::json parseJson(std::string_view text) {
    if (nestedDeeperThan(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, false);
}

std::optional<nlohmann::json> readJsonFile(const std::filesystem::path& path) {
    auto bytes = readFile(path);
    if (!bytes) return std::nullopt;
    auto parsed = parseJson(*bytes);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace platform
