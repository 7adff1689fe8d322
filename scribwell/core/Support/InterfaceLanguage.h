#pragma once
// The language of every text the program shows: English or Russian, fixed
// once at launch, with a task-scoped override.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scribwell {

enum class InterfaceLanguage { english, russian };

namespace interface_language {

// "en" / "ru".
std::string rawValue(InterfaceLanguage language);
// Exactly "en" or "ru", case-sensitive; anything else gives nothing.
std::optional<InterfaceLanguage> fromRawValue(std::string_view raw);

// The values the `interface_language` setting accepts: "auto", "en", "ru".
const std::vector<std::string>& configuredValues();

// The launch rule: the configured text ("auto", "en", "ru"; unknown values
// warn on standard error) and the system's preferred languages, first first.
InterfaceLanguage choose(const std::optional<std::string>& configured, const std::vector<std::string>& preferred);

// The system's preferred languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
std::vector<std::string> systemPreferredLanguages();

// The language in force for the calling task: the override when one is
// bound, else the launch value (English until the start-up stores one).
InterfaceLanguage current();

// Written once by the application's start-up.
void storeLaunchValue(InterfaceLanguage language);

// Binds a language for the current task and the tasks it starts.
class Scope {
public:
    explicit Scope(InterfaceLanguage language);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace interface_language

// The Russian text when the language in force is Russian, else the English.
inline const char* localised(const char* english, const char* russian) {
    return interface_language::current() == InterfaceLanguage::russian ? russian : english;
}
std::string localised(const std::string& english, const std::string& russian);

}  // namespace scribwell
