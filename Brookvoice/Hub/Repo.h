#pragma once
// The closed catalogue of model repositories on the model hub: where each
// repository lives, the variant sub-folder inside it and the local cache
// folder that holds its files.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brookvoice {

class Repo {
public:
    enum Case : int {
        vad,
        parakeetV3,
        parakeetV2,
        parakeetCtc110m,
        parakeetCtc06b,
        senseVoiceSmall,
        paraformerLargeZh,
        parakeetJa,
        parakeetEou160,
        parakeetEou320,
        parakeetEou1280,
        nemotronStreaming2240,
        nemotronStreaming1120,
        nemotronStreaming560,
        parakeetUnified,
        nemotronMultilingual,
        diarizer,
        kokoro,
        kokoroAne,
        kokoroAneZh,
        kokoroAneJa,
        sortformer,
        lseendAmi,
        lseendCallHome,
        lseendDihard2,
        lseendDihard3,
        pocketTts,
        multilingualG2p,
        parakeetTdtCtc110m,
        cohereTranscribeCoreml,
        styletts2,
        supertonic3,
    };

    constexpr Repo(Case value) : value_(value) {}

    constexpr Case value() const { return value_; }
    constexpr operator Case() const { return value_; }

    // The case whose raw value equals `rawValue` exactly.
    static std::optional<Repo> fromRawValue(std::string_view rawValue);
    static const std::vector<Repo>& allCases();

    // "Ostrelind/<repository>[/<sub path>]".
    std::string rawValue() const;
    // The raw value without the owner; keeps any sub path.
    std::string name() const;
    // "<owner>/<repository>": the repository the hub lists and resolves from.
    std::string remotePath() const;
    // The folder inside the remote repository holding this case's files.
    std::optional<std::string> subPath() const;
    // Relative path of the local cache folder (may contain one "/").
    std::string folderName() const;

private:
    Case value_;
};

}  // namespace brookvoice
