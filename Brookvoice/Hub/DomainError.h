#pragma once
// An error described by a domain and a code, with an optional underlying
// error: the shape that callers inspect when they need to tell an HTTP status,
// a cancelled transfer or a cancelled file operation apart from other
// failures, whatever layer raised them.
#include <memory>
#include <stdexcept>
#include <string>

namespace brookvoice {

class DomainError : public std::runtime_error {
public:
    // An HTTP status carried as an error (code = the status).
    static constexpr const char* httpDomain = "HTTP";
    // Transfer errors; codes are the URL error codes (-999 cancelled, ...).
    static constexpr const char* urlDomain = "URLError";
    // File operations; `userCancelledCode` is an operation the user cancelled.
    static constexpr const char* fileDomain = "FileError";
    static constexpr int userCancelledCode = 3072;
    static constexpr int noSuchFileCode = 4;
    static constexpr int corruptFileCode = 259;

    DomainError(std::string domain, int code, std::string description = {},
                std::shared_ptr<const DomainError> underlying = nullptr);

    // "The operation couldn't be completed. (HTTP error 404.)" style text.
    static DomainError http(int status);

    const std::string& domain() const { return domain_; }
    int code() const { return code_; }
    std::string description() const { return what(); }

    // The error this one was caused by, when known. Mutable so that a chain
    // can be built after the fact; a chain may even lead back to itself.
    std::shared_ptr<const DomainError> underlying() const { return underlying_; }
    void setUnderlying(std::shared_ptr<const DomainError> underlying) { underlying_ = std::move(underlying); }

    // The file the error is about, when it is about one.
    const std::string& filePath() const { return filePath_; }
    DomainError& withFilePath(std::string path) {
        filePath_ = std::move(path);
        return *this;
    }

private:
    std::string domain_;
    int code_;
    std::shared_ptr<const DomainError> underlying_;
    std::string filePath_;
};

}  // namespace brookvoice
