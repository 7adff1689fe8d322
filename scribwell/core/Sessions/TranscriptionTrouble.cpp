/*
 * Turns what a failed transcription left behind into a cause, and that cause into localised text
 * on the reason and the next step. `read` prefers the failure stored in the session record and
 * falls back to the tail of the log, whose wording `of` classifies. The text methods work from the
 * fields filled in there, and some parse `detail` again, so it must keep the pipeline's own
 * wording. `recorded` and `fromRecord` are the two directions of the stored form and share one
 * table of kind names.
 */
#include "scribwell/core/Sessions/TranscriptionTrouble.h"

#include <algorithm>
#include <regex>
#include <vector>

#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/SuppliedModel.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Sessions/TranscriptionLogLines.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {

namespace lines = transcription_log;

// How an old log names an engine that could not be prepared.
constexpr std::string_view prepared = " could not be prepared: ";

// These names are stored in session records, so renaming one makes older records that hold it read
// as `other`. A new cause needs its own row, or `kindName` writes it as "other".
constexpr std::pair<TranscriptionTrouble::Cause, std::string_view> kindNames[] = {
    {TranscriptionTrouble::Cause::offline, "no_connection"},
    {TranscriptionTrouble::Cause::modelNotPublished, "model_missing"},
    {TranscriptionTrouble::Cause::noKey, "no_key"},
    {TranscriptionTrouble::Cause::keyRefused, "key_refused"},
    {TranscriptionTrouble::Cause::modelRefused, "model_refused"},
    {TranscriptionTrouble::Cause::other, "other"},
};

// The end of a session log is enough to find its last run.
constexpr std::streamoff tailBytes = 64 * 1024;

// In what `logTail` returns, `when` is always set: a line without a time is joined to the entry
// before it.
struct Entry {
    std::optional<SystemTime> when;
    std::string text;
};

// The log's entries, oldest first. An entry is "<UTC time> <text>"; a text
// that ran over several lines continues on lines without a time.
std::vector<Entry> logTail(const fs::path& session) {
    // Only a regular file beneath the folder, of any length: its end is read.
    auto log = platform::openBeneath(session, "transcribe.log", SIZE_MAX);
    // A log that can't be opened or read counts as one without entries, which leaves `read` with
    // the record alone.
    if (!log) return {};
    const std::streamoff size = std::streamoff(log.size());
    // A log of 100 KiB (102400 bytes) is read from byte 36864; one of 64 KiB or less is read from
    // the start.
    const std::streamoff from = std::max<std::streamoff>(0, size - tailBytes);
    auto tail = log.readFrom(uint64_t(from));
    if (!tail) return {};
    std::string data = std::move(*tail.bytes);
    // A tail that starts inside a line drops that piece.
    if (from > 0) {
        // If the tail has no newline at all, it is one piece of a longer line and everything goes.
        const auto newline = data.find('\n');
        data.erase(0, newline == std::string::npos ? data.size() : newline + 1);
    }
    std::vector<Entry> entries;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos) end = data.size();
        const std::string_view line(data.data() + start, end - start);
        // The text before the first space decides: if it parses as a time, a new entry starts,
        // otherwise the whole line belongs to the entry above. Continuation lines ahead of the
        // first timed line have no entry to join and are dropped.
        const auto space = line.find(' ');
        auto when = space == std::string_view::npos ? std::nullopt : parseIsoDate(line.substr(0, space));
        if (when)
            entries.push_back({when, std::string(line.substr(space + 1))});
        else if (!entries.empty())
            entries.back().text += "\n" + std::string(line);
        // Steps over the newline; after a last line without one, `start` passes the end and the
        // loop stops.
        start = end + 1;
    }
    return entries;
}

// `substr` clamps the length, so a text shorter than the prefix compares unequal instead of
// reading past its end.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The network's own failures, as the HTTP layer words them.
bool isOffline(const std::string& text) {
    // Matched anywhere in the text and with exact case, so these must stay letter for letter what
    // the HTTP layer writes.
    static constexpr std::string_view signs[] = {
        "Couldn't resolve host name", "Couldn't resolve proxy name", "Couldn't connect to server",
        "Failed sending data to the peer", "Failure when receiving data from the peer", "Server returned nothing",
        "Transferred a partial file", "SSL connect error", " timed out", "offline"};
    return std::any_of(std::begin(signs), std::end(signs), [&](std::string_view sign) { return contains(text, sign); });
}

// Any identifier other than the first two comes out as Parakeet, so callers must rule out an empty
// subject first, as `reason` does.
std::string engineTitle(const std::string& engine) {
    if (engine == "whisper") return "Whisper";
    if (engine == "gigaam") return "GigaAM";
    return "Parakeet";
}

// Lets `reason` close the sentence with a single full stop: "bad file. \n" becomes "bad file".
std::string withoutFinalStop(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) text.pop_back();
    return text;
}

}  // namespace

// The first test that matches wins, so their order is part of the result. The loose network
// phrases come last, after the tests that recognise a more specific failure. A text that matches
// nothing keeps the default cause, `other`.
TranscriptionTrouble TranscriptionTrouble::of(const std::string& description) {
    TranscriptionTrouble trouble;
    trouble.detail = description;
    std::smatch match;
    if (UnpublishedModel::named(description)) {
        trouble.cause = Cause::modelNotPublished;
    } else if (SuppliedModel::refusal(description)) {
        // The engine is taken from the start of the text: "whisper could not be prepared: ..."
        // gives the subject "whisper". Without such a start the subject stays empty, and
        // `nextStep` gives its general advice.
        trouble.cause = Cause::modelRefused;
        for (const auto& engine : Config::localEngines())
            if (startsWith(description, engine + std::string(prepared))) trouble.subject = engine;
    } else if (static const std::regex noKey(R"(\bno ([A-Za-z]+) API key)"); std::regex_search(description, match, noKey)) {
        // "no AssemblyAI API key" gives the subject "AssemblyAI".
        trouble.cause = Cause::noKey;
        trouble.subject = match[1];
    } else if (contains(description, "has no key for a cloud engine")) {
        // This wording names no service, so the subject stays empty and `reason` uses its general
        // sentence.
        trouble.cause = Cause::noKey;
    } else if (static const std::regex refused(R"(([A-Za-z]+)(?: [a-z]+)* refused the API key)");
               std::regex_search(description, match, refused)) {
        // Lower-case words between the name and "refused" are skipped: "AssemblyAI speech service
        // refused the API key" still gives "AssemblyAI".
        trouble.cause = Cause::keyRefused;
        trouble.subject = match[1];
    } else if (isOffline(description)) {
        // An empty subject after this loop means a service was out of reach, not a model download;
        // `reason` words the two differently.
        trouble.cause = Cause::offline;
        for (const auto& engine : Config::localEngines())
            if (startsWith(description, engine + std::string(prepared))) trouble.subject = engine;
    }
    return trouble;
}

std::string_view TranscriptionTrouble::kindName(Cause cause) {
    for (const auto& [c, name] : kindNames)
        if (c == cause) return name;
    return "other";
}

// `gaveUp` is not part of this object; `read` takes it from a separate key of the session record.
// Fields left out here come back as their defaults in `fromRecord`.
nlohmann::json TranscriptionTrouble::recorded() const {
    nlohmann::json value = {{"kind", std::string(kindName(cause))}, {"detail", detail}};
    if (when) value["at"] = isoDateText(*when);
    if (!subject.empty()) value["subject"] = subject;
    if (permanent) value["permanent"] = true;
    return value;
}

// Only a value that is no object, or has no text under "kind", is turned down. Any other field
// that is missing or of the wrong type falls back to its default, so one bad field doesn't lose
// the failure.
std::optional<TranscriptionTrouble> TranscriptionTrouble::fromRecord(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = value.find(key);
        if (it == value.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto kind = text("kind");
    if (!kind) return std::nullopt;
    TranscriptionTrouble trouble;
    // A kind that isn't in the table leaves `cause` at its default, `other`.
    for (const auto& [c, name] : kindNames)
        if (name == *kind) trouble.cause = c;
    trouble.detail = text("detail").value_or("");
    trouble.subject = text("subject").value_or("");
    if (auto at = text("at")) trouble.when = parseIsoDate(*at);
    if (auto it = value.find("permanent"); it != value.end() && it->is_boolean()) trouble.permanent = it->get<bool>();
    return trouble;
}

std::optional<TranscriptionTrouble> TranscriptionTrouble::read(const fs::path& session) {
    const auto record = SessionState::record(session);
    std::optional<std::string> retired;
    if (record) {
        // Not the same key as `recordKey`: "transcription_failed" holds a plain text, and its
        // presence marks a run that gave up.
        if (auto failed = record->find("transcription_failed"); failed != record->end() && failed->is_string())
            retired = failed->get<std::string>();
        // What the pipeline recorded decides; the log is read only for a
        // meeting from before it recorded failures.
        if (auto stored = record->find(std::string(recordKey)); stored != record->end())
            if (auto trouble = fromRecord(*stored)) {
                trouble->gaveUp = retired.has_value();
                return trouble;
            }
    }

    // Also reached when the record has a stored failure that `fromRecord` turns down.
    const auto entries = logTail(session);
    bool gaveUp = false;
    std::optional<SystemTime> gaveUpWhen;
    // Goes from the newest entry back and returns at the first one that describes a failure.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const std::string& text = it->text;
        // A transcript made, or a new one asked for, ends what went before.
        if (startsWith(text, lines::made) || startsWith(text, lines::requested)) break;
        // This line has no description, so its time is kept and the search goes on to the failure
        // before it. With "transcription failed: X" followed by "giving up after 3 attempts", the
        // result is X, given up, at the time of the second line.
        if (startsWith(text, lines::gaveUpAfter)) {
            gaveUp = true;
            gaveUpWhen = it->when;
            continue;
        }
        std::string description;
        bool permanent = false;
        if (startsWith(text, lines::failed)) {
            description = text.substr(lines::failed.size());
        } else if (startsWith(text, lines::gaveUp)) {
            description = text.substr(lines::gaveUp.size());
            // "giving up: bad audio — retrying cannot change this" becomes "bad audio" with
            // `permanent` set; anything after the phrase is cut as well.
            if (auto at = description.rfind(lines::cannotChange); at != std::string::npos) {
                description.erase(at);
                permanent = true;
            }
            gaveUp = true;
        } else {
            continue;
        }
        auto trouble = of(description);
        trouble.permanent = permanent;
        trouble.gaveUp = gaveUp || retired.has_value();
        // The moment of giving up counts before that of the failed attempt.
        trouble.when = gaveUpWhen ? gaveUpWhen : it->when;
        return trouble;
    }
    // The log gave no failure to describe, so the text kept in the record is classified instead.
    // Its time is known only if a "giving up after" line was passed on the way.
    if (!retired) return std::nullopt;
    auto trouble = of(*retired);
    trouble.gaveUp = true;
    trouble.when = gaveUpWhen;
    return trouble;
}

std::string TranscriptionTrouble::reason() const {
    switch (cause) {
    case Cause::offline:
        if (!subject.empty())
            return localised("Couldn't download the " + engineTitle(subject) + " model: no connection.",
                             "Не удалось скачать модель " + engineTitle(subject) + ": нет соединения.");
        return localised("Couldn't reach the transcription service: no connection.",
                         "Не удалось связаться с сервисом расшифровки: нет соединения.");
    case Cause::modelNotPublished:
        // If `detail` doesn't name a model after all, the general sentence at the end is used;
        // `modelRefused` does the same.
        if (auto which = UnpublishedModel::named(detail)) return UnpublishedModel::sentence(*which);
        break;
    case Cause::noKey:
        if (subject.empty()) return localised("There's no API key for a cloud service.", "Нет ключа API облачного сервиса.");
        return localised("There's no " + subject + " API key.", "Нет ключа API " + subject + ".");
    case Cause::keyRefused:
        return localised(subject + " refused the API key.", subject + " не принял ключ API.");
    case Cause::modelRefused:
        if (auto refusal = SuppliedModel::refusal(detail)) return *refusal;
        break;
    case Cause::other: break;
    }
    // One word for a failed run, whether or not it is tried again by itself:
    // the next step tells which.
    return localised("Transcription failed: " + withoutFinalStop(detail) + ".",
                     "Расшифровка не получилась: " + withoutFinalStop(detail) + ".");
}

std::string TranscriptionTrouble::nextStep() const {
    // A run that gave up is tried again only on request.
    const std::string press = gaveUp ? localised("press Re-transcribe", "нажмите «Расшифровать заново»")
                                     : localised("press Finish processing", "нажмите «Завершить обработку»");
    switch (cause) {
    // Only a run that hasn't given up is promised to start by itself; after giving up the text
    // names the button to press.
    case Cause::offline: {
        // Without a connection, Whisper's model can still come from the user.
        const std::string supplied = subject == "whisper" ? " " + SuppliedModel::whereWhisperGoes() : "";
        if (!gaveUp)
            return localised("It tries again by itself when the computer is online.",
                             "Расшифровка начнётся сама, когда компьютер будет в сети.") +
                   supplied;
        return localised("Once the computer is online, " + press + ".", "Когда компьютер будет в сети, " + press + ".") +
               supplied;
    }
    case Cause::modelRefused:
        if (subject == "whisper")
            return localised("Put a Whisper model (a ggml .bin file) at " +
                                 Home::current().abbreviating(SuppliedModel::whisperPlace().string()) + ", then " +
                                 press + "; with a connection, it also downloads by itself.",
                             "Положите модель Whisper (файл ggml .bin) в " +
                                 Home::current().abbreviating(SuppliedModel::whisperPlace().string()) + " и " + press +
                                 "; при подключении к сети она скачается и сама.");
        // Covers the other engines and a refusal whose engine isn't known.
        return localised("Put a working model in its place, or choose another engine in Settings, then " + press + ".",
                         "Положите на место рабочую модель или выберите другой движок в настройках, затем " + press +
                             ".");
    case Cause::modelNotPublished:
        return localised("Or choose another engine in Settings, then " + press + ".",
                         "Или выберите другой движок в настройках, затем " + press + ".");
    case Cause::noKey:
        return localised("Add a key in Settings or choose an engine on this computer, then " + press + ".",
                         "Добавьте ключ в настройках или выберите движок на этом компьютере, затем " + press + ".");
    case Cause::keyRefused:
        return localised("Put a working key in Settings, then " + press + ".",
                         "Укажите рабочий ключ в настройках, затем " + press + ".");
    case Cause::other: break;
    }
    // What the log says retrying cannot change is not offered as a retry.
    if (permanent)
        return localised("Trying again the same way won't change this: Re-transcribe with another engine, or see "
                         "transcribe.log in the meeting's folder for the details.",
                         "Повтор тем же способом этого не изменит: расшифруйте заново другим движком или посмотрите "
                         "подробности в transcribe.log в папке встречи.");
    // `permanent` has to be tested before this: a log line saying that retrying can't help sets
    // both flags, and would otherwise get this advice to try again.
    if (gaveUp)
        return localised("Press Re-transcribe to try again, perhaps with another engine; transcribe.log in the "
                         "meeting's folder has the details.",
                         "Нажмите «Расшифровать заново», чтобы попробовать снова, может быть другим движком; "
                         "подробности — в transcribe.log в папке встречи.");
    return localised("Press Finish processing to try again; transcribe.log in the meeting's folder has the details.",
                     "Нажмите «Завершить обработку», чтобы попробовать снова; подробности — в transcribe.log в папке "
                     "встречи.");
}

// "parakeet" is never returned, even when it is the subject of an offline failure.
std::string TranscriptionTrouble::awaitedModel() const {
    for (const char* engine : {"whisper", "gigaam"}) {
        const bool named = subject == engine;
        if ((cause == Cause::offline || cause == Cause::modelRefused) && named) return engine;
        // Both conditions are needed: the start of the text names the engine, and the refusal
        // check keeps out its other preparation failures.
        if (cause == Cause::other && startsWith(detail, std::string(engine) + std::string(prepared)) &&
            SuppliedModel::refusal(detail))
            return engine;
    }
    return {};
}

std::string TranscriptionTrouble::writtenModel() const {
    if (cause != Cause::other) return {};
    // "whisper could not be prepared: model.bin is still being written" gives "whisper".
    for (const char* engine : {"whisper", "gigaam"})
        if (startsWith(detail, std::string(engine) + std::string(prepared)) && contains(detail, " is still being written"))
            return engine;
    return {};
}

std::string TranscriptionTrouble::sentence() const { return reason() + " " + nextStep(); }

// Chosen by `cause` alone, without `subject` or `detail`, so the length of a row doesn't depend on
// the failure's text.
std::string TranscriptionTrouble::brief() const {
    switch (cause) {
    case Cause::offline:
        return localised("No connection \u00B7 tries again when online", "Нет сети \u00B7 повторит, когда появится");
    case Cause::modelNotPublished:
        return localised("Model not on this computer \u00B7 choose another engine",
                         "Модели нет на компьютере \u00B7 выберите другой движок");
    case Cause::noKey: return localised("No API key \u00B7 add one in Settings", "Нет ключа API \u00B7 добавьте в настройках");
    case Cause::keyRefused:
        return localised("API key refused \u00B7 check it in Settings", "Ключ API не принят \u00B7 проверьте в настройках");
    case Cause::modelRefused:
        return localised("Model file doesn't load \u00B7 see the meeting", "Файл модели не загружается \u00B7 подробности во встрече");
    case Cause::other: break;
    }
    return localised("Transcription failed \u00B7 see the meeting",
                     "Расшифровка не получилась \u00B7 подробности во встрече");
}

}  // namespace scribwell
