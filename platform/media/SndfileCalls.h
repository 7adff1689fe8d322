#pragma once
// The boundary between the media layer and libsndfile. The calls are made
// through a shared library of the program's own (libscribwell-sndfile.so,
// built from native/), the only thing that links libsndfile and its codecs;
// the layer loads it the first time a file is read or written through it, so
// a command that touches no audio pays nothing for them at start. The types
// and constants come from libsndfile's header as usual.
#include <sndfile.h>

namespace platform {

struct SndfileCalls {
    static constexpr int interfaceVersion = 1;
    static constexpr const char* libraryFileName = "libscribwell-sndfile.so";
    static constexpr const char* entryName = "scribwell_sndfile_calls";

    decltype(&::sf_open) open;
    decltype(&::sf_open_fd) openFd;
    decltype(&::sf_close) close;
    decltype(&::sf_command) command;
    decltype(&::sf_seek) seek;
    decltype(&::sf_error) error;
    decltype(&::sf_strerror) strerror;
    decltype(&::sf_error_number) errorNumber;
    decltype(&::sf_format_check) formatCheck;
    decltype(&::sf_readf_float) readfFloat;
    decltype(&::sf_writef_float) writefFloat;
    decltype(&::sf_writef_short) writefShort;
    decltype(&::sf_writef_int) writefInt;
    decltype(&::sf_write_raw) writeRaw;
    decltype(&::sf_write_sync) writeSync;

    // Opens the file open as `fd` from its start: the library gets a
    // descriptor of its own for it (for reading, with a position of its
    // own), which it closes whatever happens (it closes one it fails to open
    // even when told not to); `fd` stays the caller's. Null when the file
    // can't be opened (strerror(nullptr) says why).
    SNDFILE* openDuplicate(int fd, int mode, SF_INFO* info) const;

    // The calls, loaded on first use. Throws MediaError when the library is
    // missing or unusable; a later call tries again.
    static const SndfileCalls& shared();
};

using SndfileCallsEntry = const SndfileCalls* (*)(int interfaceVersion);

// The calls, for the files that use them.
inline const SndfileCalls& sndfile() {
    static const SndfileCalls& calls = SndfileCalls::shared();
    return calls;
}

}  // namespace platform
