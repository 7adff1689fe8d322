#pragma once
// The About window: icon, name, version, a line on what the program does,
// the plan notice and the rights notice, in a small fixed-width window built
// once; closing it only hides it.
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "scribwell/windows/Surfaces/AboutWindowSurface.h"

class QWidget;

namespace scribwell {

class AboutWindow final : public AboutWindowSurface {
public:
    static constexpr int width = 340;

    // Texts come from the interface language in force now; `version` is the
    // build's version (none shown when empty); `planNote` is the plan notice.
    AboutWindow(const std::string& version, const std::string& planNote);
    ~AboutWindow() override;

    void show() override;
    QWidget* panel() const { return panel_.get(); }

    // "Version 1.4", or none without a version.
    static std::optional<std::string> versionLine(const std::string& version);

private:
    std::unique_ptr<QWidget> panel_;
};

}  // namespace scribwell
