/*
 * Fills in the texts of the import file chooser in the interface language at each call, leaving
 * filesOnly and severalFiles at their default of true.
 */
#include "scribwell/core/Import/MediaImportPicker.h"

#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

MediaImportPicker::Settings MediaImportPicker::settings() {
    Settings s;
    s.title = localised("Import recordings", "Импорт записей");
    s.prompt = localised("Import", "Импортировать");
    s.message = localised("Choose one or more audio or video files.", "Выберите один или несколько аудио- или видеофайлов.");
    s.mimeTypeFilters = {"audio/*", "video/*"};
    return s;
}

}  // namespace scribwell
