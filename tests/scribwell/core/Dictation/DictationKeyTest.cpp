/*
 * Pins down how a dictation key is parsed, written, titled, mapped to X key symbols, followed
 * while held and chosen by the user. Parsing, writing and mapping are checked through tables of
 * cases. The tracker and the capture carry state between calls, so their events are fed in the
 * order a keyboard would send them, and an answer can depend on the events before it. Titles
 * depend on the interface language in force, which a scope object sets.
 */
#include <gtest/gtest.h>

#include "scribwell/core/Dictation/DictationKey.h"
#include "scribwell/core/Dictation/DictationKeyCapture.h"
#include "scribwell/core/Dictation/DictationKeyCodes.h"
#include "scribwell/core/Dictation/DictationKeyTracker.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

using namespace scribwell;
using M = DictationKey::Modifiers;
using Action = DictationKeyTracker::Action;

namespace {

// Takes only text that fromRawValue accepts: the optional is dereferenced unchecked, which is
// undefined behaviour when it is empty.
DictationKey key(const std::string& raw) { return *DictationKey::fromRawValue(raw); }

TEST(DictationKey, ReadsEveryLoneModifierAndRefusesNearMisses) {
    for (const auto& row : DictationKey::loneModifiers()) {
        auto k = DictationKey::fromRawValue(row.name);
        ASSERT_TRUE(k) << row.name;
        EXPECT_TRUE(k->isLoneModifier());
        EXPECT_EQ(k->keyCode, row.code);
        EXPECT_EQ(k->rawValue(), row.name);
    }
    // Matching is exact in case and spacing. The codes 54 and 63 belong to right_command and fn,
    // so they are refused in the key: form; key:127 is accepted in the next test, but key:128 is
    // out of range; "control" gives a modifier with no key.
    for (const char* bad : {"Right_command", " right_command", "rightcommand", "", "key:54", "shift+key:63", "key:128",
                            "key:-1", "key:", "key:a", "key:5 ", "cmd+key:5", "Control+key:5", "+", "control"})
        EXPECT_FALSE(DictationKey::fromRawValue(bad)) << bad;
    // An unreadable setting falls back to the standard key instead of failing.
    EXPECT_EQ(DictationKey::configured("Right_command"), DictationKey::standard());
    EXPECT_EQ(DictationKey::standard().keyCode, 54);
    EXPECT_EQ(DictationKey::fn().lone->mask, 0x800000u);
}

TEST(DictationKey, ReadsAndWritesOrdinaryKeysInTableOrder) {
    // raw may hold repeated modifiers, empty parts around plus signs, leading zeros or another
    // order; written is the one normal form: control, option, shift, command, then the key. So
    // "shift+control+key:49" comes back as "control+shift+key:49".
    struct Case {
        const char* raw;
        int64_t code;
        uint64_t modifiers;
        const char* written;
    } cases[] = {
        {"key:127", 127, 0, "key:127"},
        {"key:0005", 5, 0, "key:5"},
        {"control+control+key:5", 5, M::control, "control+key:5"},
        {"+key:5+", 5, 0, "key:5"},
        {"shift+control+key:49", 49, M::control | M::shift, "control+shift+key:49"},
        {"command+option+shift+control+key:2", 2, M::all, "control+option+shift+command+key:2"},
        {"command+key:9", 9, M::command, "command+key:9"},
    };
    for (const auto& c : cases) {
        auto k = DictationKey::fromRawValue(c.raw);
        ASSERT_TRUE(k) << c.raw;
        EXPECT_EQ(k->keyCode, c.code);
        EXPECT_EQ(k->modifiers.rawValue, c.modifiers);
        EXPECT_FALSE(k->isLoneModifier());
        EXPECT_EQ(k->rawValue(), c.written);
        // The normal form reads back as an equal key, so writing and rereading loses nothing.
        EXPECT_EQ(DictationKey::fromRawValue(k->rawValue()), k);
    }
}

// The key codes against X's key symbols (the values are X's own): either case
// of a letter, a key's further symbols, and names kept for grabbing.
TEST(DictationKeyCodes, MapKeySymbolsBothWays) {
    // Several symbols can share a code: 0x61 and 0x41 both give 0, and 0xffec and 0xffe8 both give
    // 54. A symbol without a key, such as 0x20ac, gives an empty optional and not 0, which is a
    // real code.
    struct Case {
        unsigned long keysym;
        std::optional<int64_t> code;
    } cases[] = {
        {0x61, 0},   {0x41, 0},    {0x5a, 6},    {0x31, 18},   {0xa7, 10},          {0xff0d, 36},
        {0xffec, 54}, {0xffe8, 54}, {0xffe7, 55}, {0xfe03, 61}, {0xff7e, 61},       {0xffc2, 96},
        {0xff55, 116}, {0xff56, 121}, {0xff52, 126}, {0xffe5, 57}, {0x20ac, std::nullopt}, {0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DictationKeyCodes::fromKeysym(c.keysym), c.code) << std::hex << c.keysym;
    // The way back yields one symbol per code, so 54 returns 0xffec and not 0xffe8. A code without
    // a name or symbol gives an empty optional.
    EXPECT_EQ(DictationKeyCodes::keysymName(54), "Super_R");
    EXPECT_EQ(DictationKeyCodes::keysym(54), 0xffecu);
    EXPECT_EQ(DictationKeyCodes::keysymName(61), "Alt_R");
    EXPECT_EQ(DictationKeyCodes::keysym(0), 0x61u);
    EXPECT_EQ(DictationKeyCodes::keysymName(116), "Prior");
    EXPECT_FALSE(DictationKeyCodes::keysymName(52));
    EXPECT_FALSE(DictationKeyCodes::keysym(200));
}

TEST(DictationKey, TitlesInBothLanguages) {
    const DictationKey space{49, {M::control | M::option}, std::nullopt};
    {
        // title() takes no language argument, so the scope decides; the enclosing block ends this
        // one before the Russian scope opens.
        interface_language::Scope english(InterfaceLanguage::english);
        EXPECT_EQ(space.title(), "Ctrl+Alt+Space");
        EXPECT_EQ(key("key:105").title(), "F13");
        // Code 82 has no title of its own, so a translated word and the number stand in.
        EXPECT_EQ(key("key:82").title(), "Key 82");
        EXPECT_EQ(key("shift+command+key:2").title(), "Shift+Super+D");
        EXPECT_EQ(key("control+key:36").title(), "Ctrl+Enter");
        EXPECT_EQ(key("option+key:51").title(), "Alt+Backspace");
        EXPECT_EQ(key("control+key:117").title(), "Ctrl+Delete");
        EXPECT_EQ(key("key:47").title(), ".");
        // Stored names stay; titles are the PC keyboard's.
        const std::pair<const char*, const char*> lone[] = {
            {"right_command", "Right Super"}, {"left_option", "Left Alt"}, {"right_control", "Right Ctrl"},
            {"left_shift", "Left Shift"},     {"fn", "Fn"}};
        for (const auto& [raw, title] : lone) {
            EXPECT_EQ(key(raw).title(), title);
            EXPECT_EQ(key(raw).rawValue(), raw);
        }
    }
    // Ctrl, Alt and Super read the same in both languages; the side of a modifier, Space and the
    // numbered fallback are translated.
    interface_language::Scope russian(InterfaceLanguage::russian);
    EXPECT_EQ(space.title(), "Ctrl+Alt+Пробел");
    EXPECT_EQ(key("key:82").title(), "Клавиша 82");
    EXPECT_EQ(DictationKey::rightCommand().title(), "Правый Super");
    EXPECT_EQ(key("left_option").title(), "Левый Alt");
}

// One event fed to a tracker and what it must answer.
struct Step {
    // down and repeat go to keyDown, mods to flagsChanged.
    enum Kind { down, repeat, mods } kind;
    int64_t code;
    uint64_t flags;
    std::optional<Action> action;
    // Compared for key-downs only, as flagsChanged answers with an action and no swallow verdict.
    bool swallow = false;
};

// Feeds the steps to one fresh tracker, so state carries from step to step. The end phase defaults
// to idle, which requires a hold, even a cancelled one, to be over once its key is released.
void run(const char* raw, const std::vector<Step>& steps,
         DictationKeyTracker::Phase end = DictationKeyTracker::Phase::idle) {
    DictationKeyTracker tracker(key(raw));
    int i = 0;
    for (const auto& s : steps) {
        // Adds the key and step index to a failure message, since the checks below are shared by
        // every run.
        SCOPED_TRACE(std::string(raw) + " step " + std::to_string(i++));
        if (s.kind == Step::mods) {
            EXPECT_EQ(tracker.flagsChanged(s.code, s.flags), s.action);
        } else {
            auto v = tracker.keyDown(s.code, s.flags, s.kind == Step::repeat);
            EXPECT_EQ(v.action, s.action);
            EXPECT_EQ(v.swallow, s.swallow);
        }
    }
    EXPECT_EQ(tracker.phase, end) << raw;
}

TEST(DictationKeyTracker, FollowsHoldsCancelsAndReleases) {
    // Each value joins a bit for the particular side with the general modifier bit, as the flags
    // of a real press would.
    constexpr uint64_t rightCmd = 0x10 | M::command, leftShift = 0x2 | M::shift;
    // F5 held: start swallowed, repeats swallowed without a second start.
    {
        DictationKeyTracker t(key("key:96"));
        EXPECT_EQ(t.keyDown(96, 0, false), (DictationKeyTracker::Verdict{Action::start, true}));
        EXPECT_EQ(t.keyDown(96, 0, true), (DictationKeyTracker::Verdict{std::nullopt, true}));
        // A: cancel, and A reaches the application; F5 repeats are still swallowed.
        EXPECT_EQ(t.keyDown(0, 0, false), (DictationKeyTracker::Verdict{Action::cancel, false}));
        EXPECT_EQ(t.keyDown(96, 0, true), (DictationKeyTracker::Verdict{std::nullopt, true}));
        // Abandoned, not idle: the hold was cancelled but F5 is still down, so its repeats must
        // not start a new one.
        EXPECT_EQ(t.phase, DictationKeyTracker::Phase::abandoned);
    }
    // ⌃⌥Space: an extra Shift starts nothing; Caps Lock and the Fn bit don't matter.
    run("control+option+key:49",
        {{Step::down, 49, M::control | M::option | M::shift, std::nullopt, false},
         {Step::down, 49, M::control | M::option | 0x10000 | 0x800000, Action::start, true}},
        DictationKeyTracker::Phase::holding);
    // Right Command alone: start, stop.
    run("right_command", {{Step::mods, 54, rightCmd, Action::start}, {Step::mods, 54, 0, Action::stop}});
    // ⌘C while held: cancel, C passes; later release gives nothing.
    run("right_command", {{Step::mods, 54, rightCmd, Action::start},
                          {Step::down, 8, rightCmd, Action::cancel, false},
                          {Step::mods, 54, 0, std::nullopt}});
    // Left Shift while held: cancel; its release and the key's release give nothing.
    run("right_command", {{Step::mods, 54, rightCmd, Action::start},
                          {Step::mods, 56, rightCmd | leftShift, Action::cancel},
                          {Step::mods, 56, rightCmd, std::nullopt},
                          {Step::mods, 54, 0, std::nullopt}});
    // Letting go of a modifier held before the key does not cancel.
    run("right_command", {{Step::mods, 56, leftShift, std::nullopt},
                          {Step::mods, 54, rightCmd | leftShift, Action::start},
                          {Step::mods, 56, rightCmd, std::nullopt},
                          {Step::mods, 54, 0, Action::stop}});
    // A lone-modifier key is never pressed by its key-down (Fn's flags mask only).
    run("fn", {{Step::mods, 63, 0x800000, Action::start}, {Step::mods, 63, 0, Action::stop}});
}

TEST(DictationKeyCapture, ChoosesRefusesAndCancels) {
    using R = DictationKeyCapture::Refusal;
    // A typing key is refused when bare or with Shift alone, and code 9 with Command alone is
    // refused as a shortcut; adding Shift to Command, or using Control instead, makes it
    // acceptable. Code 53 cancels when bare but can be chosen with Control; 105, titled F13 above,
    // needs no modifier.
    struct Case {
        int64_t code;
        uint64_t flags;
        DictationKeyCapture::Outcome outcome;
    } cases[] = {
        {53, 0, DictationKeyCapture::Cancelled{}},
        {53, M::control, DictationKey{53, {M::control}, std::nullopt}},
        {105, 0, DictationKey{105, {}, std::nullopt}},
        {0, 0, R::typingKey},
        {0, M::shift, R::typingKey},
        {9, M::command, R::commandShortcut},
        {9, M::shift | M::command, DictationKey{9, {M::shift | M::command}, std::nullopt}},
        {9, M::control, DictationKey{9, {M::control}, std::nullopt}},
    };
    for (const auto& c : cases) {
        DictationKeyCapture capture;
        EXPECT_EQ(capture.keyDown(c.code, c.flags), c.outcome) << c.code << " " << c.flags;
    }

    DictationKeyCapture capture;
    // A modifier going down decides nothing, as more may follow; the choice falls when the flags
    // return to 0. Here the press of 61 gives no outcome and its release gives right_option.
    EXPECT_EQ(capture.flagsChanged(61, 0x40), std::nullopt);
    EXPECT_EQ(capture.flagsChanged(61, 0), DictationKeyCapture::Outcome(key("right_option")));
    // Both Shifts overlap: the flags go 0x2, 0x6, 0x4, 0. The release that leaves 0x4 stays
    // silent, and the last one refuses because two were down at once.
    EXPECT_EQ(capture.flagsChanged(56, 0x2), std::nullopt);
    EXPECT_EQ(capture.flagsChanged(60, 0x2 | 0x4), std::nullopt);
    EXPECT_EQ(capture.flagsChanged(56, 0x4), std::nullopt);
    EXPECT_EQ(capture.flagsChanged(60, 0), DictationKeyCapture::Outcome(R::severalModifiers));
    // The peak is cleared along with the outcome; otherwise the next lone modifier would still
    // count as several.
    EXPECT_EQ(capture.mostAtOnce, 0);
    // Caps Lock is refused at its first event, without waiting for a release.
    EXPECT_EQ(capture.flagsChanged(57, 0x10000), DictationKeyCapture::Outcome(R::capsLock));
    // A release never seen going down is ignored.
    EXPECT_EQ(capture.flagsChanged(54, 0), std::nullopt);
}

}  // namespace
