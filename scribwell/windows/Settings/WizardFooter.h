#pragma once
// What the wizard's footer shows for a step and the state of its page: the
// note and the four buttons.
#include <string>

#include "scribwell/windows/Settings/SetupForm.h"

namespace scribwell {

struct WizardFooter {
    struct Input {
        int step = 0;
        // Step 1.
        SetupForm::NextGrant nextGrant = SetupForm::NextGrant::none;
        bool granting = false;
        bool microphoneGranted = false;
        bool warningVisible = false;
        std::string accessSentence;
        // Step 5.
        bool keyNeedsAccessibility = false;
        // Step 6.
        SetupForm::CheckPhase phase;
        // Steps 2 to 5.
        bool downloadRuns = false;
    };
    bool backShown = false;
    bool skipShown = false;
    std::string note;
    std::string primaryTitle;
    bool primaryEnabled = true;
    bool operator==(const WizardFooter&) const = default;

    static WizardFooter compute(const Input& in);
};

}  // namespace scribwell
