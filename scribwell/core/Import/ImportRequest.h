#pragma once
// One file to import as a session, as the application or the phone inbox asks for it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace scribwell {

struct ImportRequest {
    using Time = std::chrono::system_clock::time_point;

    std::filesystem::path source;
    // When the recording began, if the requester knows it.
    std::optional<Time> started;
    // How `started` was found ("file-metadata", "filename", "file-date", "estimated").
    std::optional<std::string> startedSource;
    // Session title; absent: the file's name without its extension.
    std::optional<std::string> title;
    std::vector<std::string> attendees;
    std::optional<std::string> app;
    // "manual" for files the user chose, "phone" for the phone inbox.
    std::string origin = "manual";
    std::optional<std::string> originId;

    // A request for a file the user chose or dropped.
    static ImportRequest manual(std::filesystem::path source) {
        ImportRequest request;
        request.source = std::move(source);
        return request;
    }

    bool operator==(const ImportRequest&) const = default;
};

}  // namespace scribwell
