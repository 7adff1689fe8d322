#pragma once
// The file chooser for importing recordings, set up as the import asks.
#include <QStringList>
#include <string>
#include <vector>

class QFileDialog;

namespace scribwell {

struct MediaImportDialog {
    // Title, accepting button, several existing files, audio and video types.
    static void configure(QFileDialog& dialog);
    // The chooser's name filters for types such as "audio/*" and "video/*":
    // all of them together, then one filter per type, each listing the file
    // name patterns of the type (in lower and upper case).
    static QStringList nameFilters(const std::vector<std::string>& types);
};

}  // namespace scribwell
