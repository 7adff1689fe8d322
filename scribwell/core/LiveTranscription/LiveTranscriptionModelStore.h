#pragma once
// Where the live recogniser's models live on disk, whether every file a
// language needs is there, and their download. Callers pass the language as
// the prompt `LiveTranscriptionLanguage::prompt` makes ("en-US", "auto").
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace scribwell {

class LiveTranscriptionModelStore {
public:
    // Without a root: the speech package's own models folder
    // ("$XDG_DATA_HOME/Brookvoice/Models").
    explicit LiveTranscriptionModelStore(std::optional<std::filesystem::path> root = std::nullopt);

    const std::filesystem::path& root() const { return root_; }
    // <root>/nemotron-multilingual/<latin|multilingual>/1120ms (not created).
    std::filesystem::path variantDirectory(const std::string& language) const;
    // The configuration, vocabulary, encoder and a decode path are present.
    bool isReady(const std::string& language) const;
    // Why the live transcript can't run for the language the settings
    // choose: its model is not here, with where a copy goes or how a mirror
    // of the models brings it; none when the model is ready.
    std::optional<std::string> whyNotReady() const;
    // Fetches what is missing; the variant folder. Throws the download's errors.
    std::filesystem::path download(const std::string& language, std::function<void(double)> progress = {},
                                   std::stop_token stop = {}) const;

private:
    std::filesystem::path root_;
};

}  // namespace scribwell
