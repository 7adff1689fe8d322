/*
 * Words the import's progress and its result for display, in the interface language, each paired
 * with an optional fraction for a progress indicator. The finished text is gathered as a list of
 * parts and joined with a middle dot.
 */
#include "scribwell/Import/MediaImportPresentation.h"

#include <vector>

#include "scribwell/Support/InterfaceLanguage.h"

namespace scribwell {

namespace {
const std::string separator = " \u00B7 ";

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    // The separator goes in only once there is text before it, so none leads or trails.
    for (const auto& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}
}  // namespace

MediaImportPresentation::Copy MediaImportPresentation::progress(const MediaImportCoordinator::Update& update) {
    const std::string index = std::to_string(update.index);
    const std::string total = std::to_string(update.total);
    const std::string stage = update.stage == MediaImportCoordinator::Update::Stage::checking
                                  ? localised("checking", "проверка")
                                  : localised("converting", "конвертация");
    const std::string name = update.source.filename().string();
    return {localised("Importing " + index + " of " + total, "Импорт " + index + " из " + total) + separator + name +
                separator + stage,
            update.fraction};
}

MediaImportPresentation::Copy MediaImportPresentation::finished(const MediaImportCoordinator::Result& result) {
    // Cancelling outranks the counts: files already imported are not mentioned, and no fraction is
    // given.
    if (result.cancelled) return {localised("Import cancelled", "Импорт остановлен"), std::nullopt};
    std::vector<std::string> parts;
    const std::string imported = std::to_string(result.imported.size());
    parts.push_back(localised("Imported " + imported, "Импортировано: " + imported));
    // Zero counts of duplicates and failures are left out, while the imported count is shown even
    // at 0.
    if (!result.duplicates.empty()) {
        const std::string count = std::to_string(result.duplicates.size());
        parts.push_back(localised(count + " already here", "уже было: " + count));
    }
    if (!result.failures.empty()) {
        const std::string count = std::to_string(result.failures.size());
        parts.push_back(localised(count + " failed", "ошибок: " + count));
        // Only the first failure is spelled out. With three failures, the first being a.mp3 with
        // message "bad", the parts are "3 failed" and "a.mp3: bad (+2 more)".
        const auto& first = result.failures.front();
        std::string detail = first.source.filename().string() + ": " + first.message;
        if (result.failures.size() > 1) {
            const std::string more = std::to_string(result.failures.size() - 1);
            detail += localised(" (+" + more + " more)", " (+ещё " + more + ")");
        }
        parts.push_back(detail);
    }
    // The fraction is full even when some files failed, because the run itself is over.
    return {joined(parts), 1.0};
}

}  // namespace scribwell
