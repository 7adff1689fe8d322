#pragma once
// Scoped guards for what every window of the process is told: the look
// the user chose, whether the desktop composites windows and whether it asks
// for less motion. A test that changes one leaves it, however it ends, as the
// next test expects to find it: as a program that just started has it.
#include <gtest/gtest.h>

#include "PrivateBus.h"
#include "platform/desktop/FloatingWindow.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/WindowMotion.h"

namespace desktopstate {

// The windows wear `look` ("light", "dark", "system") while this lives; the
// look chosen before is back afterwards.
class Look {
public:
    explicit Look(const char* look) : before_(scribwell::BrandAppearance::shared().choice()) {
        scribwell::BrandAppearance::shared().apply(look);
    }
    ~Look() { scribwell::BrandAppearance::shared().apply(scribwell::app_appearance::rawValue(before_)); }
    Look(const Look&) = delete;
    Look& operator=(const Look&) = delete;

private:
    const scribwell::AppAppearance before_;
};

// Floating windows are told the desktop composites them (or not) while
// this lives; the desktop's own answer is back afterwards.
class Compositing {
public:
    explicit Compositing(bool on) : on_(on) { platform::FloatingWindow::overrideCompositing(&on_); }
    ~Compositing() { platform::FloatingWindow::overrideCompositing(nullptr); }
    Compositing(const Compositing&) = delete;
    Compositing& operator=(const Compositing&) = delete;

private:
    const bool on_;
};

// The windows move again when this ends: the shared motion reader asks the
// desktop again and, with no settings portal left on the bus, hears nothing.
// Declare it before the test's portal, so that it ends after the portal.
class MotionRestored {
public:
    MotionRestored() = default;
    ~MotionRestored() {
        auto& motion = scribwell::WindowMotion::shared();
        motion.followDesktop();
        EXPECT_TRUE(testbus::waitUntil([&] { return !motion.reduced(); })) << "the windows still hold still";
    }
    MotionRestored(const MotionRestored&) = delete;
    MotionRestored& operator=(const MotionRestored&) = delete;
};

}  // namespace desktopstate
