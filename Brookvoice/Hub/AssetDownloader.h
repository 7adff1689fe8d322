#pragma once
// Fetches one auxiliary file (a pronunciation lexicon, for example) from a
// URL to a fixed place on disk, or into memory. No listing, no resume, no
// retry; nothing but a 2xx answer is accepted.
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <variant>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Hub/SessionConfiguration.h"

namespace brookvoice {

class AssetDownloader {
public:
    class Error : public std::runtime_error {
    public:
        Error(std::string description, int statusCode)
            : std::runtime_error("Unexpected response (status " + std::to_string(statusCode) + ") while downloading " +
                                 description),
              description_(std::move(description)),
              statusCode_(statusCode) {}
        const std::string& description() const { return description_; }
        int statusCode() const { return statusCode_; }

    private:
        std::string description_;
        int statusCode_;
    };

    // The body in memory is handed to the writer with the destination.
    struct DataWriter {
        std::function<void(const std::string& body, const std::filesystem::path& destination)> write;
    };
    // The body is downloaded to a temporary file that the mover puts in place.
    struct FileMover {
        std::function<void(const std::filesystem::path& temporary, const std::filesystem::path& destination)> move;
    };
    using TransferMode = std::variant<DataWriter, FileMover>;

    struct Descriptor {
        std::string description;
        std::string remoteURL;
        std::filesystem::path destinationURL;
        bool skipIfExists;
        TransferMode transferMode;
    };

    // Replaces the destination in one step.
    static const DataWriter& defaultDataWriter();
    // Removes an existing destination, then moves the temporary file there.
    static const FileMover& defaultFileMover();

    // Makes sure the asset exists at the destination and returns its path.
    static std::filesystem::path ensure(const Descriptor& descriptor, const SessionConfiguration& session,
                                        const AppLogger& logger, std::stop_token stop = {});
    // Loads one URL into memory; nothing is written.
    static std::string fetchData(const std::string& url, const std::string& description,
                                 const SessionConfiguration& session, const AppLogger& logger,
                                 std::stop_token stop = {});
};

}  // namespace brookvoice
