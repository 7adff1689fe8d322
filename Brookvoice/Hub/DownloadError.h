#pragma once
// The failures of the model download layer, each with its fixed text.
#include <exception>
#include <string>
#include <vector>

namespace brookvoice {

class DownloadError : public std::exception {
public:
    enum class Kind {
        rateLimited,
        downloadFailed,
        modelNotFound,
        htmlErrorResponse,
        invalidArtifact,
        networkDisabled,
        modelMissing,
        invalidResponse,
    };

    static DownloadError rateLimited(int statusCode, std::string message);
    static DownloadError downloadFailed(std::string path, std::exception_ptr underlying);
    static DownloadError modelNotFound(std::string path);
    static DownloadError htmlErrorResponse(std::string path, std::string snippet);
    static DownloadError invalidArtifact(std::string path, std::string reason);
    static DownloadError networkDisabled(std::string operation);
    static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
    static DownloadError invalidResponse();

    Kind kind() const { return kind_; }
    int statusCode() const { return statusCode_; }
    // The text payload of the case: the message (rateLimited), the path
    // (downloadFailed, modelNotFound, htmlErrorResponse, invalidArtifact), the
    // operation (networkDisabled) or the repository (modelMissing).
    const std::string& subject() const { return subject_; }
    // The snippet (htmlErrorResponse) or the reason (invalidArtifact).
    const std::string& detail() const { return detail_; }
    const std::vector<std::string>& missing() const { return missing_; }
    std::exception_ptr underlying() const { return underlying_; }

    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    DownloadError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}

    Kind kind_;
    std::string description_;
    int statusCode_ = 0;
    std::string subject_;
    std::string detail_;
    std::vector<std::string> missing_;
    std::exception_ptr underlying_;
};

// The text of any error: what() of a standard exception, else a fixed text.
std::string describeError(std::exception_ptr error);

}  // namespace brookvoice
