/*
 * Copies a source into numbered AAC files of equal frame counts, reading at most one second at a
 * time, so the buffer does not grow with the piece length. The source is opened and checked first,
 * and one that fits into a single piece is handed back before the folder is touched. After that
 * one running frame position supplies each offset, and a piece that receives no frames ends the
 * loop.
 */
#include "scribwell/core/Audio/AudioSlicer.h"

#include <cstdio>
#include <memory>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"
#include "platform/media/AudioFile.h"
#include "platform/media/AudioFileWriter.h"

namespace scribwell {
namespace fs = std::filesystem;

std::string AudioSlicer::pieceName(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "slice-%03d.m4a", index);
    return name;
}

std::vector<AudioSlicer::Slice> AudioSlicer::slice(const fs::path& source, double every, const fs::path& folder) {
    std::unique_ptr<platform::AudioFile> file;
    try {
        file = platform::AudioFile::open(source);
    } catch (const platform::MediaError& e) {
        throw SliceError::unreadable(source, e.what());
    }
    const double rate = file->sampleRate();
    const int64_t length = file->frames();
    const int channels = file->channels();
    if (length < 1 || !(rate > 0)) throw SliceError::unreadable(source);
    if (!(every > 0)) throw std::invalid_argument("the slice length must be positive");
    if (every >= static_cast<double>(length) / rate) return {Slice{source, 0}};

    platform::createDirectories(folder, platform::privateFolderMode);
    // Cut down to whole frames but at least one, so that a tiny length still moves forward: 2.5 s
    // at 44100 Hz gives 110250.
    const int64_t perPiece = std::max<int64_t>(1, static_cast<int64_t>(every * rate));
    const int64_t second = std::max<int64_t>(1, static_cast<int64_t>(rate));
    std::vector<float> buffer(static_cast<size_t>(second) * channels);

    std::vector<Slice> slices;
    int64_t position = 0;
    for (int index = 0;; ++index) {
        const int64_t first = position;
        const fs::path piece = folder / pieceName(index);
        std::error_code ec;
        fs::remove(piece, ec);
        std::unique_ptr<platform::AudioFileWriter> writer;
        try {
            writer = platform::AudioFileWriter::create(piece, platform::AudioFileWriter::Format::aac, rate, channels, 64000);
        } catch (const platform::MediaError& e) {
            throw SliceError::unwritable(piece, e.what());
        }
        int64_t copied = 0;
        while (copied < perPiece) {
            int64_t got;
            try {
                got = file->read(buffer.data(), std::min(second, perPiece - copied));
            } catch (const platform::MediaError& e) {
                throw SliceError::unreadable(source, e.what());
            }
            // The source may end inside a piece, which makes the last one shorter.
            if (got == 0) break;
            try {
                writer->write(buffer.data(), got);
            } catch (const platform::MediaError& e) {
                throw SliceError::unwritable(piece, e.what());
            }
            copied += got;
        }
        position += copied;
        // A source that is an exact multiple of the piece length shows its end only here: 30 s cut
        // every 10 s opens slice-003.m4a, copies nothing and removes it again. The writer is
        // released before its file is deleted.
        if (copied == 0) {
            writer.reset();
            fs::remove(piece, ec);
            break;
        }
        try {
            writer->close();
        } catch (const platform::MediaError& e) {
            throw SliceError::unwritable(piece, e.what());
        }
        // Taken from the frames really copied, not from index times length: 0.1 s at 11025 Hz is
        // cut to 1102 frames, so piece 10 starts at 11020 / 11025 s, not at 1 s.
        slices.push_back({piece, static_cast<double>(first) / rate});
    }
    return slices;
}

}  // namespace scribwell
