// The libsndfile half of the media layer's WAV, CAF and AIFF files. Built as
// a shared library of its own (libscribwell-sndfile.so) that the layer loads
// the first time it reads or writes such a file.
#include "platform/media/SndfileCalls.h"

extern "C" __attribute__((visibility("default"))) const platform::SndfileCalls* scribwell_sndfile_calls(int version) {
    static const platform::SndfileCalls calls{
        &sf_open,     &sf_open_fd,      &sf_close,       &sf_command,      &sf_seek,
        &sf_error,    &sf_strerror,     &sf_error_number, &sf_format_check, &sf_readf_float,
        &sf_writef_float, &sf_writef_short, &sf_writef_int, &sf_write_raw,  &sf_write_sync};
    return version == platform::SndfileCalls::interfaceVersion ? &calls : nullptr;
}
