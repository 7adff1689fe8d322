/*
 * Builds the place where a Whisper model file is looked for, words the hint that names it, and
 * rewrites known English refusal texts in the interface language. Paths are worked out from the
 * current home at each call, so nothing is cached. refusal() tries three patterns in turn and puts
 * the captured file name and new place into the sentences. The patterns follow the store's wording
 * literally, so a change of that wording must be made here too, or the refusal comes back as
 * nothing.
 */
#include "scribwell/core/Config/SuppliedModel.h"

#include <regex>

#include "scribwell/core/Config/DataFolder.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {
// Only the sentences use this shortened form; folder() and whisperPlace() answer the full path.
std::string shown(const fs::path& path) { return Home::current().abbreviating(path.string()); }
}  // namespace

fs::path SuppliedModel::folder(const std::string& kind) {
    return dataFolder(Home::current()) / "Vesk ScribWell" / "models" / kind;
}

const char* SuppliedModel::whisperFileName() { return "ggml-large-v3-turbo-q5_0.bin"; }

fs::path SuppliedModel::whisperPlace() { return folder("whisper") / whisperFileName(); }

std::string SuppliedModel::whereWhisperGoes() {
    const std::string place = shown(whisperPlace());
    return localised("A Whisper model of your own (a ggml .bin file) can go at " + place +
                         " instead; it is checked the first time it is used.",
                     "Вместо этого можно положить свою модель Whisper (файл ggml .bin) в " + place +
                         "; её проверят при первом использовании.");
}

std::optional<std::string> SuppliedModel::refusal(const std::string& description) {
    // The texts of the model store's refusals.
    static const std::regex unusable(R"(the model file (\S+) is not a usable model \((.*)\)(?:, so it was moved to (.+)| and could not be moved aside))");
    // The new place is group 2 here but group 3 above, where the reason in brackets takes a group;
    // the movedTo() calls below rely on these numbers.
    static const std::regex changed(R"(the model file (\S+) is not the one checked before \(its SHA-256 differs\)(?:, so it was moved to (.+)| and could not be moved aside))");
    static const std::regex mirror(R"(the mirror's copy of (\S+) is not a usable model \((.*)\))");
    std::smatch m;
    auto movedTo = [](const std::ssub_match& place) -> std::string {
        // The group is unmatched when the text says the file could not be moved aside; the
        // sentence about moving is then left out.
        if (!place.matched) return "";
        // The greedy group also takes the full stop that ends a sentence, so "/m/a.bin.bad." is
        // cut to "/m/a.bin.bad".
        std::string path = place.str();
        while (!path.empty() && (path.back() == '\n' || path.back() == '.')) path.pop_back();
        return localised(" It was moved to " + shown(path) + ".", " Файл перенесён в " + shown(path) + ".");
    };
    // A search, not a full match: the refusal may stand in the middle of a longer log line.
    if (std::regex_search(description, m, unusable))
        return localised("The model file " + m[1].str() + " doesn't load, so it isn't used.",
                         "Файл модели " + m[1].str() + " не загружается, поэтому не используется.") +
               movedTo(m[3]);
    if (std::regex_search(description, m, changed))
        return localised("The model file " + m[1].str() + " changed since it was checked, so it isn't used.",
                         "Файл модели " + m[1].str() + " изменился после проверки, поэтому не используется.") +
               movedTo(m[2]);
    if (std::regex_search(description, m, mirror))
        return localised("The model mirror's copy of " + m[1].str() + " doesn't load, so it isn't used.",
                         "Копия " + m[1].str() + " из зеркала моделей не загружается, поэтому не используется.");
    return std::nullopt;
}

}  // namespace scribwell
