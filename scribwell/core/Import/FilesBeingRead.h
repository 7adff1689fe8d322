#pragma once
// The files the import is reading, each named by a mark on the disk from
// before anything looks into it until its reading is over. A process that
// ends while it reads (a decoder's own fault, a kill, whatever the cause)
// leaves its mark behind; at the next start such a mark becomes the record
// of a file that ended its reader, and that file is not read again: the
// import refuses it and says why, and the phone inbox sets it aside.
//
// A file is known by what it is, not by its name: its device, inode, size
// and modification time, so the same file moved aside is still known, and a
// file written anew is read afresh.
#include <filesystem>
#include <string>

namespace scribwell {

class FilesBeingRead {
public:
    // Keeps its marks in `folder` (made when first needed). Marks left there
    // by processes that have ended become records at once.
    explicit FilesBeingRead(std::filesystem::path folder = defaultFolder());
    // "<data folder>/Vesk ScribWell/import" of the current home.
    static std::filesystem::path defaultFolder();

    const std::filesystem::path& folder() const { return folder_; }

    // Held while a file is read: its mark goes with it.
    class Mark {
    public:
        Mark() = default;
        Mark(std::filesystem::path folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {}
        Mark(Mark&& other) noexcept;
        Mark& operator=(Mark&& other) noexcept;
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;
        ~Mark();

    private:
        std::filesystem::path folder_;
        std::string name_;
    };

    // Marks `file` as read by this process; the mark is on the disk before
    // this returns. A mark that can't be made is said on standard error
    // and the reading goes on: the import never waits on its own records.
    Mark mark(const std::filesystem::path& file) const;

    // Whether `file` is one that ended a process reading it.
    bool endedAReader(const std::filesystem::path& file) const;

    // Why such a file, called `name`, is not read, for the user.
    static std::string refusal(const std::string& name);

    // Makes records of the marks of processes that have ended. The
    // constructor does it; a later call finds those that ended since.
    void collectLeftovers() const;

private:
    std::filesystem::path folder_;
};

}  // namespace scribwell
