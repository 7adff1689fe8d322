#pragma once
// Finds the echo-cancellation library and its model file on disk.
#include <filesystem>
#include <optional>
#include <string_view>

namespace scribwell {

class LocalVQEAssets {
public:
    struct URLs {
        std::filesystem::path library;
        std::filesystem::path model;
    };

    static constexpr std::string_view modelFileName = "localvqe-v1.4-aec-200K-f32.gguf";
    static constexpr std::string_view libraryFileName = "liblocalvqe.so";
    // SHA-256 of the model file that belongs to the library; a model with any
    // other digest is never handed to it.
    static constexpr std::string_view expectedModelDigest =
        "c8aa255c99bf1fc7a9c05986ce2ad7ec4c4be9321cc5b247ca1f366926709187";

    // The configured library and model ("echo_cancellation.library" and
    // "echo_cancellation.model"), else the installed ones beside the program
    // ("../lib/scribwell" and "../share/scribwell/models" from the
    // executable's folder), else those of the build tree the program was
    // compiled in. Throws EchoCancellationError (missingAsset) when the
    // library, then the model, is not a readable file.
    static URLs resolve();

    // The same check for given candidates (no configuration involved).
    static URLs resolve(const std::filesystem::path& library, const std::filesystem::path& model);
};

}  // namespace scribwell
