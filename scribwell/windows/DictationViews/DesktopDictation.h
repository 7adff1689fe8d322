#pragma once
// Dictation as the running program has it: the controller with the HUD, the
// dictation bar, the desktop clipboard and paste key, the key tap, the front
// window's name and the microphone; the application controller reaches it as
// its DictationService.
#include <functional>
#include <memory>

#include "platform/input/InputLayer.h"
#include "scribwell/core/Dictation/DictationController.h"
#include "scribwell/windows/Surfaces/DictationService.h"

namespace platform {
class FocusedField;
class PortalKeyboard;
}  // namespace platform

namespace scribwell {

class DictationBar;
class DictationHUD;
class SystemDictationClipboard;

class DesktopDictation : public DictationService {
public:
    using MakeRecognizer = std::function<std::shared_ptr<DictationRecognizer>(Config::DictationEngine)>;

    // Keys go through `layer`: by default the one this desktop offers,
    // chosen when dictation first needs it.
    explicit DesktopDictation(MakeRecognizer makeRecognizer,
                              std::optional<platform::InputLayer> layer = std::nullopt);
    ~DesktopDictation() override;

    void reloadSettings(const Settings& settings) override;
    std::optional<std::string> lastPhrase() const override;
    void setMeetingRecording(bool recording) override;
    void finishForTermination() override;

    DictationController& controller() { return *controller_; }
    platform::InputLayer inputLayer() const;
    DictationBar& bar() { return *bar_; }

    // The controller's settings from the application's.
    static DictationController::Settings controllerSettings(const Settings& settings);

private:
    mutable std::optional<platform::InputLayer> layer_;
    std::unique_ptr<platform::PortalKeyboard> keyboard_;
    std::unique_ptr<platform::FocusedField> focus_;
    std::unique_ptr<DictationHUD> hud_;
    std::unique_ptr<DictationBar> bar_;
    std::unique_ptr<SystemDictationClipboard> clipboard_;
    std::unique_ptr<PasteInserter> inserter_;
    std::unique_ptr<DictationController> controller_;
};

}  // namespace scribwell
