#pragma once
// The file chooser for importing recordings, set up as the import asks.
class QFileDialog;

namespace scribwell {

struct MediaImportDialog {
    // Title, accepting button, several existing files, audio and video types.
    static void configure(QFileDialog& dialog);
};

}  // namespace scribwell
