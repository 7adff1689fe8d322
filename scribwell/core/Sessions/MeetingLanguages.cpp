/*
 * Builds the menu of meeting languages and turns the configured language into the list an engine
 * is to expect. Both rest on the table of names: a code without a name there is neither offered in
 * the menu nor passed on as expected. The lists are built on first use and then shared by
 * reference, unchanged, for the rest of the run.
 */
#include "scribwell/core/Sessions/MeetingLanguages.h"

#include <algorithm>
#include <map>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "Brookvoice/Foundation/Language.h"
#include "scribwell/core/Sessions/TextTools.h"

namespace scribwell {

namespace {
const std::map<std::string, std::string>& names() {
    static const std::map<std::string, std::string> table = {
        {"en", "English"},    {"ru", "Русский"},   {"de", "Deutsch"},    {"fr", "Français"},  {"es", "Español"},
        {"be", "Беларуская"}, {"bg", "Български"}, {"bs", "Bosanski"},   {"cs", "Čeština"},   {"da", "Dansk"},
        {"el", "Ελληνικά"},   {"et", "Eesti"},     {"fi", "Suomi"},      {"hr", "Hrvatski"},  {"hu", "Magyar"},
        {"it", "Italiano"},   {"lt", "Lietuvių"},  {"lv", "Latviešu"},   {"mt", "Malti"},     {"nl", "Nederlands"},
        {"pl", "Polski"},     {"pt", "Português"}, {"ro", "Română"},     {"sk", "Slovenčina"}, {"sl", "Slovenščina"},
        {"sr", "Српски"},     {"sv", "Svenska"},   {"uk", "Українська"},
    };
    return table;
}
}  // namespace

const std::vector<std::string>& MeetingLanguages::recognitionLanguages() {
    static const std::vector<std::string> codes(brookvoice::languageCodes.begin(), brookvoice::languageCodes.end());
    return codes;
}

const std::vector<std::string>& MeetingLanguages::pinned() {
    static const std::vector<std::string> codes = {"en", "ru", "de", "fr", "es"};
    return codes;
}

std::optional<std::string> MeetingLanguages::name(const std::string& code) {
    auto it = names().find(code);
    if (it == names().end()) return std::nullopt;
    return it->second;
}

const std::vector<MeetingLanguages::Choice>& MeetingLanguages::menu() {
    static const std::vector<Choice> built = [] {
        const auto& codes = recognitionLanguages();
        std::vector<Choice> out;
        // A pinned code still has to be among the recognition languages, so the menu offers
        // nothing the speech package doesn't list.
        for (const auto& code : pinned())
            if (std::find(codes.begin(), codes.end(), code) != codes.end())
                if (auto n = name(code)) out.push_back({code, *n});
        std::vector<Choice> others;
        for (const auto& code : codes) {
            // The pinned ones are already in the menu and would otherwise appear twice.
            if (std::find(pinned().begin(), pinned().end(), code) != pinned().end()) continue;
            if (auto n = name(code)) others.push_back({code, *n});
        }
        // Sorted by the name shown, not by the code; equal names keep the package's order.
        std::stable_sort(others.begin(), others.end(),
                         [](const Choice& a, const Choice& b) { return text::compareNames(a.name, b.name) < 0; });
        out.insert(out.end(), others.begin(), others.end());
        return out;
    }();
    return built;
}

std::vector<std::string> MeetingLanguages::expected(const std::optional<std::string>& primary) {
    if (!primary) return {};
    std::string trimmed = text::trimmed(*primary);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(trimmed);
    // The root locale keeps the result independent of the system's language: under Turkish rules
    // "IT" would get a dotless i and miss the table. With the trimming, " DE " becomes "de" and
    // gives "de", "en".
    u.toLower(icu::Locale::getRoot());
    std::string code;
    u.toUTF8String(code);
    // An unknown code, such as "de-DE" with its region, ends up like no setting at all: an empty
    // list.
    if (code.empty() || !name(code)) return {};
    if (code == "en") return {"en"};
    return {code, "en"};
}

}  // namespace scribwell
