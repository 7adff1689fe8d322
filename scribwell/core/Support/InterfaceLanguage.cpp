/*
 * Picks English or Russian and answers which is in force. The environment gives a list of
 * preferred locales, and choose weighs such a list against the setting. The launch value is shared
 * by the whole process under a lock, while a Scope binds its own value for a task. Each localised
 * call asks current() afresh, so it follows both.
 */
#include "scribwell/core/Support/InterfaceLanguage.h"

#include <unicode/locid.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/dispatch/TaskLocal.h"
#include "platform/env/Environment.h"
#include "platform/fs/StandardError.h"

namespace scribwell {
namespace interface_language {
namespace {
std::mutex storeLock;
InterfaceLanguage launchValue = InterfaceLanguage::english;

// Built on first use, so it is ready even for a caller that runs during static initialisation.
platform::TaskLocal<std::optional<InterfaceLanguage>>& scoped() {
    static platform::TaskLocal<std::optional<InterfaceLanguage>> value;
    return value;
}
}  // namespace

struct Scope::Impl {
    platform::TaskLocal<std::optional<InterfaceLanguage>>::Binding binding;
};

// The binding lives inside impl_, so it ends when the Scope is destroyed.
Scope::Scope(InterfaceLanguage language) : impl_(new Impl{{scoped(), language}}) {}
Scope::~Scope() { delete impl_; }

std::string rawValue(InterfaceLanguage language) { return language == InterfaceLanguage::russian ? "ru" : "en"; }

std::optional<InterfaceLanguage> fromRawValue(std::string_view raw) {
    if (raw == "en") return InterfaceLanguage::english;
    if (raw == "ru") return InterfaceLanguage::russian;
    return std::nullopt;
}

const std::vector<std::string>& configuredValues() {
    static const std::vector<std::string> values{"auto", "en", "ru"};
    return values;
}

InterfaceLanguage choose(const std::optional<std::string>& configured, const std::vector<std::string>& preferred) {
    // Unset, empty and "auto" all go on to the system's list without a warning; an unknown value
    // warns and then does the same.
    if (configured && !configured->empty() && *configured != "auto") {
        if (auto known = fromRawValue(*configured)) return *known;
        platform::writeStandardError("warning: unknown interface_language \"" + *configured +
                                     "\" \u2014 using the system's language instead\n");
    }
    if (preferred.empty()) return InterfaceLanguage::english;
    const std::string& first = preferred.front();
    icu::Locale locale = icu::Locale::createCanonical(first.c_str());
    const char* code = locale.getLanguage();
    // Only the first preference counts: "de_DE" followed by "ru_RU" gives English.
    if (code && *code) return std::string_view(code) == "ru" ? InterfaceLanguage::russian : InterfaceLanguage::english;
    // Fallback for a name in which ICU finds no language: the part before the first "-" or "_" is
    // compared in lower case.
    std::string prefix = first.substr(0, first.find_first_of("-_"));
    std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return std::tolower(c); });
    return prefix == "ru" ? InterfaceLanguage::russian : InterfaceLanguage::english;
}

std::vector<std::string> systemPreferredLanguages() {
    std::vector<std::string> out;
    auto addLocale = [&](const std::string& value) {
        // "ru_RU.UTF-8" becomes "ru_RU", and "C.UTF-8" becomes "C", which names no language and is
        // left out.
        std::string v = value.substr(0, value.find_first_of(".@"));  // drop encoding and modifier
        if (v.empty() || v == "C" || v == "POSIX") return;
        out.push_back(v);
    };
    if (auto languages = platform::Environment::get("LANGUAGE"); languages && !languages->empty()) {
        size_t start = 0;
        while (start <= languages->size()) {
            size_t colon = languages->find(':', start);
            // For the last entry colon is npos, and substr cuts the oversized count at the end of
            // the text.
            addLocale(languages->substr(start, colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        if (!out.empty()) return out;
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto v = platform::Environment::get(name); v && !v->empty()) {
            addLocale(*v);
            // The first variable that yields a locale wins. LC_ALL=C yields none, so LANG can
            // still decide.
            if (!out.empty()) return out;
        }
    }
    return out;
}

InterfaceLanguage current() {
    // A bound language is returned without taking the lock.
    if (auto bound = scoped().get()) return *bound;
    std::lock_guard lock(storeLock);
    return launchValue;
}

void storeLaunchValue(InterfaceLanguage language) {
    std::lock_guard lock(storeLock);
    launchValue = language;
}

}  // namespace interface_language

std::string localised(const std::string& english, const std::string& russian) {
    return interface_language::current() == InterfaceLanguage::russian ? russian : english;
}

}  // namespace scribwell
