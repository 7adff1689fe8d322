/*
 * Turns the coordinator's progress updates and run results into one line of text plus an optional
 * bar value. Both entry points build their wording through localised, giving the English and
 * Russian forms side by side, and put the same separator between the parts. They keep no state, so
 * the text depends only on the argument and the interface language.
 */
#include "scribwell/core/Import/MediaImportPresentation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "scribwell/core/Sessions/Transcript.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

namespace {
const std::string separator = " \u00B7 ";

// "m:ss", or "h:mm:ss" from an hour on, to the nearest second.
std::string clock(double seconds) {
    // Rounding comes before the change to milliseconds, so 59.6 becomes 60 and then 60000.
    // Negative input counts as 0, and so does NaN, because std::max returns its first argument
    // when the comparison is false.
    return Transcript::clock(static_cast<int64_t>(std::llround(std::max(0.0, seconds))) * 1000);
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    // The separator is added only once there is text before it, so the line never starts with one.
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
    // A cancelled run returns before any counting, so files imported before the stop are not
    // mentioned. Without a fraction the status line hides its bar.
    if (result.cancelled) return {localised("Import cancelled", "Импорт остановлен"), std::nullopt};
    std::vector<std::string> parts;
    const std::string imported = std::to_string(result.imported.size());
    parts.push_back(localised("Imported " + imported, "Импортировано: " + imported));
    // These pointers refer to elements of the caller's result, which stays unchanged during the
    // call. Damaged files are also part of the imported count above.
    std::vector<const MediaImportCoordinator::Imported*> damaged;
    for (const auto& item : result.imported)
        if (item.damage) damaged.push_back(&item);
    if (!damaged.empty()) {
        const std::string count = std::to_string(damaged.size());
        parts.push_back(localised(count + " damaged", "повреждено: " + count));
        const auto& first = *damaged.front();
        const std::string read = clock(first.damage->readSeconds), declared = clock(first.damage->declaredSeconds);
        std::string detail = first.source.filename().string() + ": " +
                             localised("it ends early, " + read + " of " + declared + " imported",
                                       "файл обрывается, импортировано " + read + " из " + declared);
        // Only the first damaged file is spelled out: with three damaged, the detail ends in "(+2
        // more)".
        if (damaged.size() > 1) {
            const std::string more = std::to_string(damaged.size() - 1);
            detail += localised(" (+" + more + " more)", " (+ещё " + more + ")");
        }
        parts.push_back(detail);
    }
    if (!result.duplicates.empty()) {
        const std::string count = std::to_string(result.duplicates.size());
        parts.push_back(localised(count + " already here", "уже было: " + count));
    }
    if (!result.failures.empty()) {
        const std::string count = std::to_string(result.failures.size());
        parts.push_back(localised(count + " failed", "ошибок: " + count));
        const auto& first = result.failures.front();
        std::string detail = first.source.filename().string() + ": " + first.message;
        if (result.failures.size() > 1) {
            const std::string more = std::to_string(result.failures.size() - 1);
            detail += localised(" (+" + more + " more)", " (+ещё " + more + ")");
        }
        parts.push_back(detail);
    }
    // The bar is full for every run that was not cancelled, even when files failed or nothing was
    // imported.
    return {joined(parts), 1.0};
}

}  // namespace scribwell
