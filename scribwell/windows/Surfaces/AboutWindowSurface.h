#pragma once
// The about panel, built on first use.
namespace scribwell {

class AboutWindowSurface {
public:
    virtual ~AboutWindowSurface() = default;
    // Makes the panel key and brings it forward.
    virtual void show() = 0;
};

}  // namespace scribwell
