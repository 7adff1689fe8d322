#include "platform/media/SndfileCalls.h"

#include "platform/loader/BundledLibrary.h"
#include "platform/media/MediaError.h"

namespace platform {

const SndfileCalls& SndfileCalls::shared() {
    try {
        return BundledLibrary::table<SndfileCalls>("the sound-file library", SCRIBWELL_SNDFILE_LIBRARY_BUILD_PATH);
    } catch (const BundledLibraryError& e) {
        throw MediaError(e.what());
    }
}

}  // namespace platform
