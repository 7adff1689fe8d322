/*
 * Turns text into CTC token ids by forwarding to a BpeTokenizer, and reports loading failures as
 * CtcTokenizer::Error. Loading without a folder first resolves the 110M variant's default one,
 * which needs a usable data or home directory in the environment.
 */
#include "Brookvoice/Vocabulary/CtcTokenizer.h"

#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Hub/Repo.h"
#include "platform/env/Environment.h"

namespace brookvoice {

namespace fs = std::filesystem;

namespace {

// Rethrowing is the way to read the message out of an exception_ptr. A null pointer, or an
// exception not derived from std::exception, gives the fixed text.
std::string describe(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace

CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(std::exception_ptr underlying) {
    return {Kind::initializationFailed, "Failed to initialize HuggingFace tokenizer: " + describe(underlying),
            underlying};
}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load(const fs::path& folder) {
    std::error_code ec;
    // With the error_code overload, a folder that cannot be examined counts as not found instead
    // of raising a filesystem_error.
    if (!fs::exists(folder / "tokenizer.json", ec)) throw Error::tokenizerNotFound(folder);
    try {
        return std::make_shared<const CtcTokenizer>(BpeTokenizer::load(folder));
    } catch (...) {
        throw Error::initializationFailed(std::current_exception());
    }
}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load() { return load(getCtcModelDirectory()); }

fs::path CtcTokenizer::getCtcModelDirectory() {
    const auto xdg = platform::Environment::get("XDG_DATA_HOME");
    const auto home = platform::Environment::get("HOME");
    // XDG_DATA_HOME counts only as an absolute path: "data" is ignored and HOME decides, "/data"
    // is enough alone.
    const bool hasDataFolder = (xdg && !xdg->empty() && xdg->front() == '/') || (home && !home->empty());
    if (!hasDataFolder) throw Error::applicationSupportNotFound();
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo(Repo::parakeetCtc110m).folderName());
}

std::vector<std::int64_t> CtcTokenizer::encode(std::string_view text) const {
    return bpeTokenizer_->encode(text, false, true);
}

std::vector<std::int64_t> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const {
    return bpeTokenizer_->encode(text, false, false);
}

std::vector<std::vector<std::int64_t>> CtcTokenizer::encodeVariants(std::string_view text) const {
    auto marked = encode(text);
    auto plain = encodeWithoutBoundary(text);
    // Must be compared before either list is moved from. Two empty encodings also agree and give
    // one empty list.
    if (marked == plain) return {std::move(marked)};
    return {std::move(marked), std::move(plain)};
}

}  // namespace brookvoice
