#pragma once
// Cuts one audio file into consecutive AAC pieces of a given length
// ("slice-000.m4a", "slice-001.m4a", ...) and tells where each starts.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace scribwell {

class AudioSlicer {
public:
    struct Slice {
        std::filesystem::path url;
        // Seconds from the start of the source to the piece's first frame.
        double offset = 0;
    };

    class SliceError : public std::runtime_error {
    public:
        enum class Kind { unreadable, unwritable };
        static SliceError unreadable(const std::filesystem::path& source, std::optional<std::string> error = std::nullopt) {
            std::string text = "can't read " + source.filename().string();
            if (error) text += ": " + *error;
            return SliceError(Kind::unreadable, text);
        }
        static SliceError unwritable(const std::filesystem::path& piece, const std::string& error) {
            return SliceError(Kind::unwritable, "can't write " + piece.filename().string() + ": " + error);
        }
        Kind kind() const { return kind_; }

    private:
        SliceError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
        Kind kind_;
    };

    // A source no longer than `every` seconds is returned itself, offset 0,
    // and nothing is written. Throws SliceError, std::invalid_argument for a
    // piece length that is not positive, or std::filesystem::filesystem_error
    // when the folder can't be made. Pieces already written stay on failure.
    static std::vector<Slice> slice(const std::filesystem::path& source, double every, const std::filesystem::path& folder);

    // "slice-%03d.m4a"
    static std::string pieceName(int index);
};

}  // namespace scribwell
