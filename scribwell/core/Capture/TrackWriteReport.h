#pragma once
// What a recorder says when its track can't be written: one line on standard
// error when writes start failing and one when they succeed again, never a
// line per buffer. A full disk is also told to the user, once for all the
// tracks that run out of room together.
//
// One report per track, used by whichever thread writes that track (one at a
// time).
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

namespace scribwell {

}  // namespace scribwell

namespace platform {
class TrackFile;
}  // namespace platform

namespace scribwell {

class TrackWriteReport {
public:
    // `label` names the track in the lines ("mic", "system"); `track` is its file.
    TrackWriteReport(std::string label, std::filesystem::path track);
    ~TrackWriteReport();
    TrackWriteReport(const TrackWriteReport&) = delete;
    TrackWriteReport& operator=(const TrackWriteReport&) = delete;

    // A write of `file` failed with `error`.
    void failed(const std::exception& error, const platform::TrackFile& file);
    // A write of `file` succeeded.
    void succeeded(const platform::TrackFile& file);

private:
    std::string label_;
    std::filesystem::path track_;
    bool failing_ = false;
    bool outOfSpace_ = false;
    int64_t droppedBefore_ = 0;
};

}  // namespace scribwell
