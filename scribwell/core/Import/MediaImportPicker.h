#pragma once
// How the file chooser for importing recordings is set up.
#include <string>
#include <vector>

namespace scribwell {

struct MediaImportPicker {
    struct Settings {
        std::string title;    // "Import recordings"
        std::string prompt;   // the accepting button: "Import"
        std::string message;  // "Choose one or more audio or video files."
        bool filesOnly = true;
        bool severalFiles = true;
        std::vector<std::string> mimeTypeFilters;  // audio, then video
    };
    static Settings settings();
};

}  // namespace scribwell
