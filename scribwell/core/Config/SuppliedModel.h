#pragma once
// The models the on-device engines fetch on first use live in the program's
// models folder, and the user may put Whisper's there by hand instead: any
// Whisper model in whisper.cpp's ggml form, under the one name the program
// looks for. This is where it goes, the sentence that says so, and the
// refusal of a file that is not usable, told in plain words.
#include <filesystem>
#include <optional>
#include <string>

namespace scribwell {

struct SuppliedModel {
    // "<data folder>/Vesk ScribWell/models/<kind>" of the current home
    // ("whisper", "gigaam").
    static std::filesystem::path folder(const std::string& kind);

    // The name the Whisper model has in its folder.
    static const char* whisperFileName();
    // The folder and that name.
    static std::filesystem::path whisperPlace();

    // "A Whisper model of your own (a ggml .bin file) can go at ~/…/ggml-large-v3-turbo-q5_0.bin
    // instead; it is checked the first time it is used.", in the interface language.
    static std::string whereWhisperGoes();

    // A model store's refusal of a model file (its English description, as
    // errors and session logs keep it), in the interface language: what was
    // wrong and where the file went. Nothing for any other text.
    static std::optional<std::string> refusal(const std::string& description);
};

}  // namespace scribwell
