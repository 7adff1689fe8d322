#pragma once
// Carries one streamed transfer: writes the body straight into the partial
// file (appending after a honoured range, from byte 0 otherwise), reports
// progress per chunk and hands the response (or the first error) back once.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>

#include "platform/net/HttpClient.h"

namespace brookvoice {

class StreamingDownloadDelegate {
public:
    using ProgressCallback = std::function<void(int64_t written, int64_t expected)>;
    using ResponseCallback = std::function<void(const platform::HttpResponse& response)>;

    StreamingDownloadDelegate(std::filesystem::path destination, int64_t resumeOffset, ProgressCallback onProgress,
                              ResponseCallback onResponse);
    StreamingDownloadDelegate() = delete;
    ~StreamingDownloadDelegate();
    StreamingDownloadDelegate(const StreamingDownloadDelegate&) = delete;
    StreamingDownloadDelegate& operator=(const StreamingDownloadDelegate&) = delete;

    const std::filesystem::path& destination() const { return destination_; }
    int64_t resumeOffset() const { return resumeOffset_; }

    // Sends the request and waits for the transfer to end: the response
    // (headers only; the body is in the file) or the first failure, a write
    // error taking precedence over the transfer's own error.
    platform::HttpResponse run(const platform::HttpRequest& request, std::stop_token stop = {});

    // The callbacks of the transfer (public so that tests can drive them).
    void didReceiveResponse(const platform::HttpResponse& response);
    bool didReceiveData(const char* data, size_t size);

    int64_t bytesWritten() const;
    int64_t expectedTotal() const;

private:
    struct State {
        int handle = -1;
        int64_t bytesWritten = 0;
        int64_t expectedTotal = -1;
        std::exception_ptr writeError;
        bool finished = false;
        bool cancelRequested = false;
    };

    void closeHandle(State& state);

    std::filesystem::path destination_;
    int64_t resumeOffset_;
    ProgressCallback onProgress_;
    ResponseCallback onResponse_;
    mutable std::mutex mutex_;
    State state_;
};

}  // namespace brookvoice
