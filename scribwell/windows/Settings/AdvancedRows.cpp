/*
 * Decides what a generated settings control displays and what an edit in it does to the stored
 * value, and words the rows about models on disk. shown() and commit() are the two directions of
 * one value: stored JSON becomes control content, and control input becomes a write, a removal or
 * nothing at all. The model texts lean on the file-local unpublished(), which tells a model that
 * has to be supplied by hand from one that downloads. Nothing is remembered between calls, so a
 * caller passes in the stored value or the model list as it is now.
 */
#include "scribwell/windows/Settings/AdvancedRows.h"

#include <algorithm>

#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Settings/SetupTexts.h"

namespace scribwell {
using Tag = SettingsSchema::Kind::Tag;
using Json = nlohmann::json;

namespace {
// Turns a stored value into field text. Integers are tested before numbers in general, because
// is_number() is true for them as well. A string comes back bare, where dump() would put it in
// quotes: "abc" gives abc, 30 gives 30, and an array or object falls through to its JSON text.
std::string written(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    if (v.is_number()) return Config::describe(v);
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    return v.dump();
}
}  // namespace

// Keys are matched whole, not by their "auto_record." prefix, so a new key of that group stays
// independent until it is listed here. The result is itself a key, which the window looks up among
// the schema's toggles.
std::optional<std::string> AdvancedRows::worksOnlyWith(const std::string& key) {
    // Recording limits that apply to manual recordings too (silence, the
    // ceiling) are not among them.
    static const std::vector<std::string> automaticOnly{
        "auto_record.ask_first",          "auto_record.mic_activity",      "auto_record.calendar",
        "auto_record.any_app",            "auto_record.apps",              "auto_record.ignore_apps",
        "auto_record.start_delay_seconds", "auto_record.stop_delay_seconds", "auto_record.min_duration_seconds"};
    if (std::find(automaticOnly.begin(), automaticOnly.end(), key) != automaticOnly.end()) return "auto_record.enabled";
    return std::nullopt;
}

// The key is ignored because worksOnlyWith() knows a single switch. A second switch there would
// need a sentence of its own here.
std::string AdvancedRows::offNote(const std::string& key) {
    (void)key;
    return localised("Not in force: “Record meetings automatically” is off.",
                     "Не действует: «Записывать встречи автоматически» выключено.");
}

std::string AdvancedRows::placeholder(const SettingsSchema::Entry& entry) {
    const std::string key = entry.key();
    // Empty, a destination is simply not set up: nothing goes there.
    if (key == "delivery.webhook_url" || key == "delivery.telegram_chat_id")
        return localised("not set: nothing is sent", "не задан: ничего не уходит");
    // The English is the same as above; the Russian participle is feminine here, which is why this
    // key has its own branch.
    if (key == "delivery.notion_page") return localised("not set: nothing is sent", "не задана: ничего не уходит");
    return SettingsSchema::describeDefault(entry);
}

// A stored value of the wrong type counts as absent for a choice, a switch and a multi-line text:
// the schema's default is shown in its place. A number, a short text and a list don't fall back to
// the default, and the empty field leaves room for the placeholder that describes it.
AdvancedRows::Shown AdvancedRows::shown(const SettingsSchema::Entry& entry, const std::optional<Json>& stored) {
    Shown s;
    switch (entry.kind.tag) {
        case Tag::choice:
            if (stored && stored->is_string())
                s.option = stored->get<std::string>();
            else if (entry.hasValueDefault && entry.defaultValue.is_string())
                s.option = entry.defaultValue.get<std::string>();
            break;
        case Tag::toggle:
            if (stored && stored->is_boolean())
                s.on = stored->get<bool>();
            else if (entry.defaultValue.is_boolean())
                s.on = entry.defaultValue.get<bool>();
            break;
        case Tag::number:
        case Tag::text:
            if (stored && !stored->is_null()) s.text = written(*stored);
            break;
        case Tag::multilineText:
            if (stored && stored->is_string())
                s.text = stored->get<std::string>();
            else if (entry.hasValueDefault && entry.defaultValue.is_string())
                s.text = entry.defaultValue.get<std::string>();
            break;
        case Tag::list:
            if (stored)
                if (auto items = Config::listValue(*stored)) {
                    for (size_t i = 0; i < items->size(); ++i) s.text += (i ? ", " : "") + (*items)[i];
                }
            break;
    }
    return s;
}

// Sorts an edit into one of four outcomes without touching the file; the caller does the writing.
// Only a write carries a value, the other three carry null.
AdvancedRows::Commit AdvancedRows::commit(const SettingsSchema::Entry& entry, const SettingsSchema::Input& input,
                                          const std::optional<Json>& stored) {
    const auto resolution = SettingsSchema::resolve(input, entry);
    using Case = SettingsSchema::Resolution::Case;
    if (resolution.kind == Case::invalid) return {Commit::Kind::invalid, nullptr};
    if (resolution.kind == Case::clear) {
        if (!stored) return {Commit::Kind::nothing, nullptr};
        return {Commit::Kind::remove, nullptr};
    }
    // Leaving a field untouched ends here: its text resolves to what is stored, and the file isn't
    // rewritten.
    if (SettingsSchema::same(resolution.value, stored)) return {Commit::Kind::nothing, nullptr};
    return {Commit::Kind::write, resolution.value};
}

std::string AdvancedRows::purpose(ModelStorage::Model::Kind kind) {
    using K = ModelStorage::Model::Kind;
    switch (kind) {
        case K::parakeet:
            return localised("Transcribes on this computer, after the meeting.",
                             "Расшифровывает на этом компьютере, после встречи.");
        case K::whisper:
            return localised("Local multilingual transcription with whisper.cpp.",
                             "Локальная многоязычная расшифровка через whisper.cpp.");
        case K::gigaAM:
            return localised("Local Russian transcription with transcribe.cpp.",
                             "Локальная русская расшифровка через transcribe.cpp.");
        case K::live:
            return localised("The live transcript shown during a meeting.",
                             "Расшифровка, которая идёт прямо во время встречи.");
    }
    return {};
}

std::string AdvancedRows::friendlyPath(const std::filesystem::path& path, const std::filesystem::path& home) {
    return SetupTexts::homeRelative(path, home);
}

std::string AdvancedRows::totalLine(const std::vector<ModelStorage::Model>& models, const std::filesystem::path& home) {
    int64_t total = 0;
    for (const auto& m : models) total += m.bytes;
    // Models can be listed without being on disk, their bytes being 0, so an empty list and a zero
    // total get the same sentence.
    if (models.empty() || total == 0)
        return localised("Nothing downloaded yet. The setup tab is where they are fetched.",
                         "Пока ничего не скачано. Скачать модели можно на вкладке «Настройка».");
    // The models lie in more than one place (the speech package's folder,
    // the application's own): each folder that holds one on disk is named.
    std::vector<std::filesystem::path> folders;
    // Folders are kept in the order first met, and a model with no bytes on disk adds none. With
    // the home at /h, models in /h/a/x, /h/a/y and /h/b/z give "~/a, ~/b".
    for (const auto& m : models)
        if (m.bytes > 0 && std::find(folders.begin(), folders.end(), m.directory.parent_path()) == folders.end())
            folders.push_back(m.directory.parent_path());
    std::string where;
    for (const auto& folder : folders) where += (where.empty() ? "" : ", ") + friendlyPath(folder, home);
    const std::string size = ModelStorage::describe(total);
    return localised(size + " in total · " + where, "всего " + size + " · " + where);
}

namespace {
// The speech package's models that are published only for another
// computer's model runtime: here they come only from a supplied copy.
std::optional<UnpublishedModel::Which> unpublished(const ModelStorage::Model& model) {
    using K = ModelStorage::Model::Kind;
    // No result means that the model isn't one of those needing a supplied copy, which is so for
    // whisper and gigaAM. A parakeet model is told apart by the end of its name: "v2" is one,
    // whatever else is the other.
    if (model.kind == K::live) return UnpublishedModel::Which::liveTranscript;
    if (model.kind == K::parakeet)
        return model.name.ends_with("v2") ? UnpublishedModel::Which::parakeetV2 : UnpublishedModel::Which::parakeetV3;
    return std::nullopt;
}
}  // namespace

std::string AdvancedRows::about(const ModelStorage::Model& model) {
    std::string text = purpose(model.kind);
    if (model.bytes < 1)
        if (auto which = unpublished(model)) text += " " + UnpublishedModel::needs(*which);
    return text;
}

std::string AdvancedRows::sizeLine(const ModelStorage::Model& model) {
    const std::string size = ModelStorage::describe(model.advertisedBytes);
    // This test has to come before the plain one below, which is true for the same models and
    // would call them merely not downloaded. An absent model shows its advertised size, a present
    // one its bytes on disk.
    if (model.bytes < 1 && unpublished(model))
        return localised("not supplied · about ", "не положена · около ") + size;
    if (model.bytes < 1) return localised("not downloaded · about ", "не скачана · около ") + size;
    return ModelStorage::describe(model.bytes);
}

// Builds the freed size followed by one ending, chosen by the first test that fits. switchesOff
// says that the deletion also turns settings off, and the endings after the first two rely on it.
std::string AdvancedRows::consequence(const ModelStorage::Model& model, const TranscriptionChoice& choice,
                                      bool switchesOff) {
    const std::string size = ModelStorage::describe(model.bytes);
    std::string text = localised(size + " comes back. ", "Освободится " + size + ". ");
    // A model that does not download here comes back only as a copy put back.
    const bool supplied = unpublished(model).has_value();
    if (!switchesOff && supplied) {
        const std::string folder = Home::current().abbreviating(UnpublishedModel::folder().string());
        return text + localised("It doesn't download on this computer: to use it again, put a copy back in " + folder + ".",
                                "На этот компьютер она не скачивается: чтобы пользоваться ею снова, положите копию "
                                "обратно в " + folder + ".");
    }
    if (!switchesOff)
        return text + localised("It downloads again if you switch it back on.",
                                "Скачается снова, если её опять включить.");
    // The live model is dealt with before the cloud choice, since losing it stops the live
    // transcript and not the transcription of finished meetings.
    if (model.kind == ModelStorage::Model::Kind::live)
        return text + (supplied ? localised("The live transcript goes off with it.",
                                            "Расшифровка по ходу встречи выключится.")
                                : localised("The live transcript goes off with it — otherwise the model comes back at "
                                            "the next meeting.",
                                            "Расшифровка по ходу встречи выключится — иначе модель скачается снова при "
                                            "следующей встрече."));
    // From here on the model is one that transcribes finished meetings, and its setting is going
    // off. A cloud provider takes over if one is chosen; otherwise nothing is left to transcribe
    // with.
    if (choice.cloud) {
        const std::string name = SetupTexts::providerName(choice.provider);
        return text + localised("Transcribing on this computer goes off with it, so meetings go to " + name +
                                    " instead.",
                                "Расшифровка на этом компьютере выключится, и встречи пойдут " + name + ".");
    }
    if (supplied)
        return text + localised("Nothing else is set up to transcribe, so transcription goes off entirely.",
                                "Расшифровывать больше нечем, поэтому расшифровка выключится совсем.");
    return text + localised("Nothing else is set up to transcribe, so transcription goes off entirely — otherwise the "
                            "model comes back at the next meeting.",
                            "Расшифровывать больше нечем, поэтому расшифровка выключится совсем — иначе модель "
                            "скачается снова при следующей встрече.");
}

}  // namespace scribwell
