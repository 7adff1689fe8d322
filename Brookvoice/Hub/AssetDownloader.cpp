/*
 * Downloads one file to disk or into memory and accepts it only after its status has been checked.
 * ensure either loads the body into memory for a DataWriter, or streams it to a temporary file
 * that a FileMover then puts in place. On the streaming path the temporary file belongs to
 * downloadToTemporary until it returns, then to ensure, and whichever holds it removes it on
 * failure. fetchData shares the request and status steps but leaves the disk alone.
 */
#include "Brookvoice/Hub/AssetDownloader.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Brookvoice/Hub/HFClient.h"
#include "platform/fs/AtomicFile.h"
#include "platform/net/HttpClient.h"

namespace fs = std::filesystem;

namespace brookvoice {
namespace {

platform::HttpRequest requestFor(const std::string& url, const SessionConfiguration& session) {
    platform::HttpRequest request;
    request.url = url;
    session.apply(request);
    return request;
}

void requireSuccess(const platform::HttpResponse& response, const std::string& description) {
    if (response.status < 200 || response.status > 299) throw AssetDownloader::Error(description, response.status);
}

// Streams the body into a new temporary file beside the destination.
fs::path downloadToTemporary(const platform::HttpRequest& request, const fs::path& destination,
                             const std::string& description, std::stop_token stop) {
    // Staying in the destination's directory keeps both paths on one file system, which rename
    // needs. mkstemp overwrites the X's in place, so pattern holds the real name afterwards.
    std::string pattern = (destination.parent_path() / ("." + destination.filename().string() + ".download-XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw platform::FileError("couldn't create a temporary file for " + destination.string() + ": " +
                                              std::strerror(errno), errno);
    const fs::path temporary = pattern;
    int writeErrno = 0;
    platform::HttpStreamHandlers handlers;
    handlers.onData = [&](const char* data, size_t size) {
        size_t done = 0;
        while (done < size) {
            // write may take only part of the data: if 4 of 10 bytes go out, the next pass sends
            // the other 6. EINTR just repeats the call.
            ssize_t n = ::write(fd, data + done, size - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                // The error is stored rather than thrown from the callback; returning false
                // reports the failure to the stream.
                writeErrno = errno;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    };
    try {
        auto response = HFClient::stream(request, handlers, stop);
        // Covers a stream that returns normally after the handler refused data, so a truncated
        // file isn't taken as complete.
        if (writeErrno) throw platform::FileError("couldn't write " + temporary.string() + ": " + std::strerror(writeErrno), writeErrno);
        ::close(fd);
        // Marks the descriptor as closed, so that a bad status thrown next doesn't make the
        // handler below close it again.
        fd = -1;
        requireSuccess(response, description);
        return temporary;
    } catch (...) {
        if (fd >= 0) ::close(fd);
        std::error_code ec;
        fs::remove(temporary, ec);
        // The disk error is the real cause, so it replaces whatever the interrupted stream threw.
        if (writeErrno) throw platform::FileError("couldn't write " + temporary.string() + ": " + std::strerror(writeErrno), writeErrno);
        throw;
    }
}

}  // namespace

const AssetDownloader::DataWriter& AssetDownloader::defaultDataWriter() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const DataWriter writer{[](const std::string& body, const fs::path& destination) {
        platform::writeFileAtomically(destination, body, {.createParents = std::nullopt});
    }};
    return writer;
}

const AssetDownloader::FileMover& AssetDownloader::defaultFileMover() {
    static const FileMover mover{[](const fs::path& temporary, const fs::path& destination) {
        // symlink_status looks at the link itself, so a dangling link is found too, and remove
        // deletes the link, not its target.
        if (fs::exists(fs::symlink_status(destination))) fs::remove(destination);
        fs::rename(temporary, destination);
    }};
    return mover;
}

fs::path AssetDownloader::ensure(const Descriptor& descriptor, const SessionConfiguration& session,
                                 const AppLogger& logger, std::stop_token stop) {
    const fs::path& destination = descriptor.destinationURL;
    std::error_code ec;
    // With the error_code overload a failed check counts as "not there" and leads to a download
    // instead of an exception.
    if (descriptor.skipIfExists && fs::exists(destination, ec)) return destination;
    // Must come before the transfer, since mkstemp can't create a file in a directory that doesn't
    // exist. A bare file name has no parent to create.
    if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
    logger.info("Downloading " + descriptor.description + "\u2026");

    const auto request = requestFor(descriptor.remoteURL, session);
    if (const auto* writer = std::get_if<DataWriter>(&descriptor.transferMode)) {
        auto response = HFClient::send(request, stop);
        // Checked before the writer runs, so an error page never reaches the destination.
        requireSuccess(response, descriptor.description);
        writer->write(response.body, destination);
    } else {
        const auto& mover = std::get<FileMover>(descriptor.transferMode);
        fs::path temporary = downloadToTemporary(request, destination, descriptor.description, stop);
        try {
            mover.move(temporary, destination);
        } catch (...) {
            // Using ec keeps a failed cleanup from throwing in place of the mover's own exception.
            fs::remove(temporary, ec);
            throw;
        }
    }
    logger.info("Cached " + descriptor.description + " at " + destination.string());
    return destination;
}

std::string AssetDownloader::fetchData(const std::string& url, const std::string& description,
                                       const SessionConfiguration& session, const AppLogger& logger,
                                       std::stop_token stop) {
    logger.debug("Fetching " + description + " from " + url);
    auto response = HFClient::send(requestFor(url, session), stop);
    requireSuccess(response, description);
    return std::move(response.body);
}

}  // namespace brookvoice
