#pragma once
// A meeting as a document: its Markdown (title, date and participants, the
// summary and, on request, the transcript with speaker names), a file name
// made from its title, and that Markdown laid out on A4 pages as a PDF.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Sessions/SpeakerNameRecord.h"
#include "scribwell/core/Sessions/Transcript.h"

namespace scribwell {

class MeetingExport {
public:
    // A4 portrait in points, with 54-point margins on every side.
    static constexpr double pageWidth = 595, pageHeight = 842, margin = 54;

    static std::string markdown(const std::string& title, const std::string& date,
                                const std::vector<std::string>& participants, const std::optional<std::string>& summary,
                                const std::optional<Transcript>& transcript, const std::optional<SpeakerNameRecord>& names,
                                bool includeTranscript);
    // The title with characters file names can't hold replaced, "meeting" for an empty one.
    static std::string fileName(const std::string& title, const std::string& extension);
    // False when the PDF file can't be created. Needs a QGuiApplication.
    static bool writePDF(const std::string& markdown, const std::filesystem::path& file);
};

}  // namespace scribwell
