#pragma once
// Importing audio and video files as sessions, as the application controller
// uses it: the import coordinator of one recordings root (the controller
// makes a new one when the root changes) and the phone inbox. The standard
// parts put the import area's coordinator and inbox behind these; without
// them every import request says that import is unavailable.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Import/ImportRequest.h"
#include "scribwell/core/Import/MediaImportCoordinator.h"
#include "scribwell/core/Import/PhoneInbox.h"

namespace scribwell {

using MediaImportUpdate = MediaImportCoordinator::Update;
using MediaImportResult = MediaImportCoordinator::Result;
using PhoneInboxReport = PhoneInbox::Report;

class MediaImportService {
public:
    using Progress = MediaImportCoordinator::Progress;
    virtual ~MediaImportService() = default;

    // Imports each file as a session folder; blocks until done, so the
    // controller calls it off the main thread. Never throws: failures are
    // in the result. `progress` is called on the importing thread.
    virtual MediaImportResult importFiles(const std::vector<ImportRequest>& requests, const Progress& progress) = 0;
    // Any thread: the import in progress ends early and reports itself cancelled.
    virtual void cancel() = 0;
};

// The phone inbox folder: hands out recordings that arrived from a phone and
// files them away once imported. Blocking calls, made off the main thread.
class PhoneInboxService {
public:
    virtual ~PhoneInboxService() = default;
    virtual PhoneInboxReport pass(const std::filesystem::path& folder, bool mayImport) = 0;
    virtual MediaImportResult settle(const MediaImportResult& result) = 0;
    virtual void leaveUnsettledAlone() = 0;
    virtual std::optional<std::string> note(const PhoneInboxReport& report) = 0;
};

}  // namespace scribwell
