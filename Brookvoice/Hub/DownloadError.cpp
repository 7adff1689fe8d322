/*
 * Builds each download failure through a factory that first forms the full message and then stores
 * its parts in fields callers can inspect. Messages about a server's answer look up the mirror
 * while the error is being made, so a later change of mirror doesn't alter them. Fields a factory
 * doesn't set keep their defaults, such as status code 0.
 */
#include "Brookvoice/Hub/DownloadError.h"

#include "Brookvoice/Hub/ModelRegistry.h"
#include "platform/dispatch/ErrorText.h"

namespace brookvoice {
namespace {
// Where the answer came from: a mirror in use is named, never the public hub.
std::optional<std::string> mirrorInUse() { return ModelRegistry::mirror(); }
}  // namespace

std::string describeError(std::exception_ptr error) { return platform::errorText(error); }

DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
    const auto mirror = mirrorInUse();
    // The text copies message here, before the move into subject_ below empties it; the other
    // factories keep the same order.
    DownloadError e(Kind::rateLimited, (mirror ? "The model mirror " + *mirror + " is limiting requests: "
                                               : std::string("Hugging Face rate limit encountered: ")) +
                                           message);
    e.statusCode_ = statusCode;
    e.subject_ = std::move(message);
    return e;
}

DownloadError DownloadError::downloadFailed(std::string path, std::exception_ptr underlying) {
    DownloadError e(Kind::downloadFailed, "Failed to download " + path + ": " + describeError(underlying));
    e.subject_ = std::move(path);
    // Keeps the original exception besides its text, so a caller can rethrow it and catch it by
    // type.
    e.underlying_ = std::move(underlying);
    return e;
}

DownloadError DownloadError::modelNotFound(std::string path) {
    DownloadError e(Kind::modelNotFound, "Model file not found: " + path);
    e.subject_ = std::move(path);
    return e;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
    const auto mirror = mirrorInUse();
    DownloadError e(Kind::htmlErrorResponse, (mirror ? "The model mirror " + *mirror : std::string("HuggingFace")) +
                                                 " returned HTML instead of JSON for " + path +
                                                 " (rate limit or server issue): " + snippet);
    // Path and snippet are also kept apart, so callers needn't parse them out of the message.
    e.subject_ = std::move(path);
    e.detail_ = std::move(snippet);
    return e;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
    DownloadError e(Kind::invalidArtifact,
                    "Downloaded artifact for " + path + " is invalid (" + reason + "); refusing to cache it.");
    e.subject_ = std::move(path);
    e.detail_ = std::move(reason);
    return e;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
    DownloadError e(Kind::networkDisabled, "Brookvoice offline mode: " + operation + " blocked");
    e.subject_ = std::move(operation);
    return e;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
    std::string joined;
    // The separator goes before each name but the first: "a" and "b" give "a, b". An empty list
    // leaves nothing after the colon.
    for (size_t i = 0; i < missing.size(); ++i) joined += (i ? ", " : "") + missing[i];
    DownloadError e(Kind::modelMissing, "Brookvoice offline mode: required models missing for " + repo + ": " + joined);
    e.subject_ = std::move(repo);
    e.missing_ = std::move(missing);
    return e;
}

DownloadError DownloadError::invalidResponse() {
    // Read once into a local, so the test and the name in the text come from the same answer.
    const auto mirror = mirrorInUse();
    return DownloadError(Kind::invalidResponse, mirror ? "Received an invalid response from the model mirror " + *mirror + "."
                                                       : std::string("Received an invalid response from Hugging Face."));
}

}  // namespace brookvoice
