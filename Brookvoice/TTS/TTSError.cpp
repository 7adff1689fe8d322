/*
 * Builds an error's message once, at construction, so that what() can hand out a pointer into a
 * string the exception itself owns.
 */
#include "Brookvoice/TTS/TTSError.h"

namespace brookvoice {

TTSError::TTSError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
    // The messages read text_, because the parameter of the same content was moved from above.
    switch (kind) {
    case Kind::downloadFailed: description_ = "Download failed: " + text_; break;
    case Kind::corruptedModel: description_ = "Model " + text_ + " is corrupted"; break;
    case Kind::modelNotFound: description_ = "Model " + text_ + " not found"; break;
    case Kind::processingFailed: description_ = "Processing failed: " + text_; break;
    }
}

}  // namespace brookvoice
