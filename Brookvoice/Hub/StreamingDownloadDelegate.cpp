/*
 * Streams an HTTP body into a file while tracking progress and the first file error. run connects
 * the stream's events to the two didReceive methods: the response opens and positions the file,
 * and each data block is then written to it. File failures are stored in the shared state rather
 * than thrown from the handlers, and run throws them once the stream has ended. The mutex guards
 * that state, and both user callbacks run outside it, so they may call the byte-count getters.
 */
#include "Brookvoice/Hub/StreamingDownloadDelegate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "Brookvoice/Hub/HFClient.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"

namespace brookvoice {
namespace {

// Returned as a pointer so that the failure can be stored now and thrown later by run.
std::exception_ptr fileError(const std::string& action, const std::filesystem::path& path, int errorNumber) {
    return std::make_exception_ptr(
        platform::FileError("couldn't " + action + " " + path.string() + ": " + std::strerror(errorNumber), errorNumber));
}

// Accepts the text only if all of it is one number that fits: "200" parses, while "*", "200 " and
// an overflowing value give nothing.
std::optional<int64_t> parseInteger(std::string_view text) {
    int64_t value = 0;
    if (text.empty()) return std::nullopt;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

StreamingDownloadDelegate::StreamingDownloadDelegate(std::filesystem::path destination, int64_t resumeOffset,
                                                     ProgressCallback onProgress, ResponseCallback onResponse)
    : destination_(std::move(destination)),
      resumeOffset_(resumeOffset),
      onProgress_(std::move(onProgress)),
      onResponse_(std::move(onResponse)) {}

// Covers a delegate whose response handler was driven without run, which closes the file itself.
StreamingDownloadDelegate::~StreamingDownloadDelegate() {
    std::lock_guard lock(mutex_);
    closeHandle(state_);
}

// The caller holds mutex_. Resetting to -1 makes a second call harmless; otherwise it could close
// a descriptor number that has since been reused.
void StreamingDownloadDelegate::closeHandle(State& state) {
    if (state.handle >= 0) ::close(state.handle);  // a close error changes nothing for the caller
    state.handle = -1;
}

int64_t StreamingDownloadDelegate::bytesWritten() const {
    std::lock_guard lock(mutex_);
    return state_.bytesWritten;
}

int64_t StreamingDownloadDelegate::expectedTotal() const {
    std::lock_guard lock(mutex_);
    return state_.expectedTotal;
}

void StreamingDownloadDelegate::didReceiveResponse(const platform::HttpResponse& response) {
    if (onResponse_) onResponse_(response);
    const int status = response.status;
    if (status < 200 || status > 299) return;  // the body is dropped; the caller judges the status

    int64_t start = 0;
    std::exception_ptr failure;
    // Opened without O_TRUNC, because only the status tells whether the existing bytes are to be
    // kept.
    int fd = ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, platform::privateFileMode);
    if (fd < 0) {
        failure = fileError("open", destination_, errno);
    } else if (status != 206) {
        // Any success other than 206 carries the whole body, so the earlier partial content must
        // go and counting restarts at 0.
        if (::ftruncate(fd, 0) != 0) failure = fileError("truncate", destination_, errno);
    } else {
        // New bytes land at the end of the file while counting starts at resumeOffset_, so the two
        // agree only if the file holds exactly that many bytes.
        if (::lseek(fd, 0, SEEK_END) < 0) failure = fileError("seek in", destination_, errno);
        start = resumeOffset_;
    }

    int64_t total = -1;
    auto contentRange = response.header("content-range");
    std::optional<int64_t> fromRange;
    if (contentRange) {
        std::string_view range = *contentRange;
        while (!range.empty() && range.back() == '/') range.remove_suffix(1);
        auto slash = range.rfind('/');
        if (slash != std::string_view::npos) fromRange = parseInteger(range.substr(slash + 1));
    }
    if (fromRange) {
        total = *fromRange;
    } else if (auto length = response.header("content-length")) {
        if (auto n = parseInteger(*length); n && *n >= 0) total = start + *n;
    }

    std::lock_guard lock(mutex_);
    // `fd` may be open here, when truncating or seeking failed. The first error is kept, and
    // cancelRequested makes the next data block stop the transfer.
    if (failure) {
        if (fd >= 0) ::close(fd);
        if (!state_.writeError) state_.writeError = failure;
        state_.cancelRequested = true;
        return;
    }
    closeHandle(state_);
    state_.handle = fd;
    state_.bytesWritten = start;
    state_.expectedTotal = total;
}

// Returning false asks the stream to stop.
bool StreamingDownloadDelegate::didReceiveData(const char* data, size_t size) {
    std::optional<std::pair<int64_t, int64_t>> progress;
    {
        std::lock_guard lock(mutex_);
        if (state_.cancelRequested) return false;
        // With no file open, as after a 404, the body is swallowed so that the transfer can finish
        // and the caller gets the status.
        if (state_.handle < 0 || state_.writeError) return true;
        size_t done = 0;
        // write may take only part of the block or be interrupted by a signal, so it is repeated
        // until everything is out. After an error bytesWritten is not raised, even if part of the
        // block reached the file.
        while (done < size) {
            ssize_t n = ::write(state_.handle, data + done, size - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                state_.writeError = fileError("write", destination_, errno);
                break;
            }
            done += static_cast<size_t>(n);
        }
        if (!state_.writeError) {
            state_.bytesWritten += static_cast<int64_t>(size);
            progress.emplace(state_.bytesWritten, state_.expectedTotal);
        }
    }
    if (progress) {
        if (onProgress_) onProgress_(progress->first, progress->second);
        return true;
    }
    return false;  // a write error: cancel the transfer
}

platform::HttpResponse StreamingDownloadDelegate::run(const platform::HttpRequest& request, std::stop_token stop) {
    platform::HttpStreamHandlers handlers;
    platform::HttpResponse current;
    handlers.onResponse = [&](int status, const platform::HttpHeaders& headers) {
        current.status = status;
        current.headers = headers;
        current.url = request.url;
        didReceiveResponse(current);
    };
    handlers.onData = [&](const char* data, size_t size) { return didReceiveData(data, size); };

    std::exception_ptr transferError;
    platform::HttpResponse response;
    // The exception is held back so that the file is closed before anything leaves this method.
    try {
        response = HFClient::stream(request, handlers, stop);
    } catch (...) {
        transferError = std::current_exception();
    }

    std::exception_ptr writeError;
    {
        std::lock_guard lock(mutex_);
        if (state_.finished) throw std::logic_error("a transfer delegate serves one transfer");
        state_.finished = true;
        closeHandle(state_);
        writeError = state_.writeError;
    }
    // A stored file error is what made the handlers stop the stream, so it is the cause to report.
    if (writeError) std::rethrow_exception(writeError);
    if (transferError) std::rethrow_exception(transferError);
    return response;
}

}  // namespace brookvoice
