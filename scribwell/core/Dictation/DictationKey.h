#pragma once
// The push-to-talk key: one modifier key held by itself (right Super, Fn…)
// or an ordinary key with a set of modifiers (F5, Ctrl+Alt+Space), with its
// raw text form as stored under "dictation.key" and its title.
//
// Key codes are the virtual key codes of the stored form (the platform
// layer maps its own key codes onto them); modifier bits are those of a
// keyboard event's flags.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scribwell {

struct DictationKey {
    struct Modifiers {
        uint64_t rawValue = 0;

        static constexpr uint64_t control = 0x40000;
        static constexpr uint64_t option = 0x80000;
        static constexpr uint64_t shift = 0x20000;
        static constexpr uint64_t command = 0x100000;
        static constexpr uint64_t all = control | option | shift | command;

        struct Named {
            uint64_t bit;
            const char* name;
            const char* label;
        };
        // Control, option, shift, command: the order of the raw form and of titles.
        static const std::vector<Named>& named();

        bool empty() const { return rawValue == 0; }
        bool contains(uint64_t bit) const { return (rawValue & bit) == bit; }
        // The four modifier bits of an event's flags, nothing else.
        static Modifiers of(uint64_t flags) { return {flags & all}; }
        bool operator==(const Modifiers&) const = default;
    };

    struct LoneModifier {
        std::string name;
        int64_t code = 0;
        uint64_t mask = 0;
        std::string english;
        std::string russian;
        bool operator==(const LoneModifier&) const = default;
    };
    // Fn, then the right-hand and the left-hand Super (command), Alt (option), Ctrl, Shift.
    static const std::vector<LoneModifier>& loneModifiers();

    int64_t keyCode = 0;
    Modifiers modifiers;
    std::optional<LoneModifier> lone;

    bool isLoneModifier() const { return lone.has_value(); }
    bool operator==(const DictationKey&) const = default;

    std::string rawValue() const;
    static std::optional<DictationKey> fromRawValue(const std::string& raw);
    // The key as the user sees it, in the interface language of the moment.
    std::string title() const;

    static const DictationKey& rightCommand();
    static const DictationKey& standard();
    static const DictationKey& fn();

    // The configured key: the parsed text, else `standard`.
    static DictationKey configured(const std::string& raw);

    // F1…F20 by virtual key code.
    static const std::map<int64_t, int>& functionKeys();
    static const std::map<int64_t, std::string>& typingKeys();
};

}  // namespace scribwell
