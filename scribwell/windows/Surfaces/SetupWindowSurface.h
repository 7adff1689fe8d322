#pragma once
// The setup wizard, built on first use.
#include <functional>

namespace scribwell {

class SetupWindowSurface {
public:
    virtual ~SetupWindowSurface() = default;
    std::function<bool()> isRecording;
    std::function<void()> onFinished, onCompleted;
    // Re-reads the configuration and rebuilds its rows.
    virtual void reload() = 0;
    // Makes the wizard key and brings it forward.
    virtual void show() = 0;
};

}  // namespace scribwell
