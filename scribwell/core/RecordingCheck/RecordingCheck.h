#pragma once
// The last step of setup: a few seconds of the microphone with a live level,
// then the on-device engine the user chose turns them back into words.
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace scribwell {

class RecordingCheck {
public:
    // The default input is no microphone (no sound server, no input, or an
    // output's monitor), so nothing was opened.
    enum class Failure { noMicrophone };

    static constexpr unsigned sampleRate = 16000;

    // Records the default input for `seconds` whole seconds as 16 kHz mono
    // samples; `level` (0...1, any thread) follows the input. Looks at the
    // microphone first, as the health report does: Failure::noMicrophone
    // when the default input is no microphone, before anything is opened.
    // Throws platform::PulseError when the input can't be opened, and
    // platform::CancelledError when `stop` is requested (capture stopped).
    static std::vector<float> capture(int seconds, const std::function<void(float)>& level, std::stop_token stop = {});

    // The recognised text of the samples with the on-device engine `engine`
    // ("whisper", "gigaam"; any other name means parakeet). The scratch WAV
    // file never remains. Engine and file errors propagate.
    static std::string transcribe(const std::vector<float>& samples, const std::string& engine);
};

}  // namespace scribwell
