/*
 * Translates between the capture layer's formats and buffers and those of the track file. Both
 * ways of creating a track turn the settings into the file's encoding and the handed format into
 * the format its writes take. Reading and writing then derive the expected format from the file
 * itself, so a buffer in another format throws before any audio moves.
 */
#include "scribwell/core/Capture/TrackFileBuffers.h"

#include <vector>

namespace scribwell {

namespace {

using Samples = platform::TrackFormat::Samples;

platform::TrackFormat trackFormat(const AudioFormat& format) {
    Samples samples = Samples::float32;
    switch (format.sampleType) {
        case SampleType::float32: samples = Samples::float32; break;
        case SampleType::int16: samples = Samples::int16; break;
        case SampleType::int32: samples = Samples::int32; break;
        // Refused rather than narrowed, as the switch has no track sample type to map 64-bit
        // floats to.
        case SampleType::float64: throw platform::TrackFileError("processing format " + format.description() + " does not fit the file");
    }
    return {samples, format.sampleRate, format.channels, format.interleaved};
}

}  // namespace

namespace {

platform::TrackEncoding encodingOf(const PcmSettings& settings) {
    // Only rate, channels, bit depth and byte order are passed on below, so a setting they can't
    // express has to throw here or it would be lost unnoticed.
    if (settings.formatID != PcmSettings::linearPCM || settings.isFloat || settings.isNonInterleaved)
        throw platform::TrackFileError("unsupported file settings");
    return {settings.sampleRate, settings.channels, settings.bitDepth, settings.isBigEndian};
}

}  // namespace

std::unique_ptr<platform::TrackFile> createTrackFile(const std::filesystem::path& path, const PcmSettings& settings, const AudioFormat& handed,
                                                     bool batched) {
    // Both conversions run before the call, so settings or a format they refuse throw before an
    // existing track can be replaced.
    return platform::TrackFile::create(path, encodingOf(settings), trackFormat(handed), batched);
}

std::unique_ptr<platform::TrackFile> createTrackFile(const platform::OpenFolder& folder, std::string_view name, const PcmSettings& settings,
                                                     const AudioFormat& handed, bool batched) {
    return platform::TrackFile::create(folder, name, encodingOf(settings), trackFormat(handed), batched);
}

AudioFormat formatOf(const platform::TrackFile& file) {
    const auto& f = file.format();
    SampleType type = SampleType::float32;
    switch (f.samples) {
        case Samples::float32: type = SampleType::float32; break;
        case Samples::int16: type = SampleType::int16; break;
        case Samples::int32: type = SampleType::int32; break;
    }
    return AudioFormat{type, f.sampleRate, f.channels, f.interleaved};
}

void writeBuffer(platform::TrackFile& file, const PcmBuffer& buffer) {
    if (!(buffer.format() == formatOf(file)))
        throw platform::TrackFileError("buffer format " + buffer.format().description() + " differs from the file's");
    // Comes after the format check, so even an empty buffer throws when its format is wrong.
    if (buffer.frameLength() == 0) return;
    // One pointer per buffer: a handful of channels at most, kept on the stack.
    const void* pointers[8];
    std::vector<const void*> many;
    const void** at = pointers;
    // Two buffers fit the stack array; nine move `at` to the vector, which must outlive the write
    // below.
    if (buffer.bufferCount() > 8) {
        many.resize(buffer.bufferCount());
        at = many.data();
    }
    for (uint32_t b = 0; b < buffer.bufferCount(); ++b) at[b] = buffer.bufferData(b);
    file.write(at, buffer.frameLength());
}

void readBuffer(platform::TrackFile& file, PcmBuffer& into) {
    if (!(into.format() == formatOf(file)) || into.format().interleaved) throw platform::TrackFileError("buffer format differs from the file's");
    std::vector<float*> channels(into.bufferCount());
    for (uint32_t c = 0; c < into.bufferCount(); ++c) channels[c] = into.floatData(c);
    // The length is set only once the read returns: with room for 4096 frames and 1000 read, it
    // becomes 1000, and if the read throws it stays as it was.
    into.setFrameLength(file.read(channels.data(), into.frameCapacity()));
}

}  // namespace scribwell
