/*
 * Works out what state a local speech model is in and puts that state into words for windows,
 * meetings and the health report. A status is built in one of three ways: from what is on disk,
 * from the exception a download or check ended with, or from the trouble recorded with a meeting.
 * The wording methods then only read that status, switching on its kind and, for a refused file,
 * on the refusal record. Window and meeting texts go through `localised` in English and Russian,
 * while the report texts are English only. Home folder, mirror and configured Parakeet version are
 * looked up at the time of each call, so they are not frozen in a status, except for `fromMirror`.
 */
#include "scribwell/core/Setup/LocalModelStatus.h"

#include <set>

#include "Brookvoice/Hub/ModelRegistry.h"
#include "platform/net/HttpClient.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Config/SuppliedModel.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/Engines/GigaAMEngine.h"
#include "scribwell/core/Engines/WhisperEngine.h"
#include "scribwell/core/ModelStorage/ModelStorage.h"
#include "scribwell/core/Parakeet/ParakeetEngine.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

namespace {

// Parakeet is the fallback: an engine name that is neither "whisper" nor "gigaam", an empty one
// included, is handled as Parakeet throughout.
bool isParakeet(const std::string& engine) { return engine != "whisper" && engine != "gigaam"; }

// Approximate download sizes, kept as text because they are only ever pasted into sentences. The
// unit is added by the caller, since it differs between English and Russian.
std::string megabytes(const std::string& engine) {
    if (engine == "whisper") return "550";
    if (engine == "gigaam") return "260";
    return "460";
}

// True when the registry address in force differs from the built-in one. The texts for a missing
// model then speak of a mirror and leave out the size.
bool mirrorNamed() { return brookvoice::ModelRegistry::baseURL() != brookvoice::ModelRegistry::defaultBaseURL; }

// A connection that is not there, however the transfer said it.
bool isConnectionTrouble(const platform::NetError& e) {
    using C = platform::UrlErrorCode;
    // These codes turn a failed download into "offline", whose text promises a download once the
    // computer is online. A code belongs here only if waiting for a connection can cure it; others
    // stay "failed" and show their detail.
    static const std::set<C> codes{C::notConnectedToInternet, C::cannotFindHost, C::cannotConnectToHost,
                                   C::networkConnectionLost, C::timedOut};
    return codes.count(e.code()) != 0;
}

// Error details are set in parentheses or followed by punctuation of our own, so their trailing
// stops and spaces go first: "file is too short. " becomes "file is too short". A text made only
// of stops and spaces becomes empty.
std::string withoutFinalStop(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

// Paths inside the home folder, as the user reads them: "~/…".
std::string homeShortened(std::string text) {
    // The search includes the slash after the home folder. With /home/ann as home,
    // "/home/ann/m.bin" becomes "~/m.bin", while "/home/annabel/m.bin" is left alone. Details may
    // hold several paths, so the loop goes on after each replacement.
    const std::string home = Home::current().url.string();
    // Needed for the loop to end: with an empty home it would search for "/" and insert "~" before
    // it without using it up, then find the same slash again one place further on, for ever.
    if (home.empty() || home == "/") return text;
    for (size_t at = text.find(home + "/"); at != std::string::npos; at = text.find(home + "/", at + 1))
        text.replace(at, home.size(), "~");
    return text;
}

std::string placeOfWhisper() { return Home::current().abbreviating(SuppliedModel::whisperPlace().string()); }

// Follows the configured version; whatever is not v2 is treated as v3, the same choice name()
// makes.
UnpublishedModel::Which parakeetWhich() {
    return ParakeetEngine::configuredVersion() == brookvoice::AsrModelVersion::v2 ? UnpublishedModel::Which::parakeetV2
                                                                                   : UnpublishedModel::Which::parakeetV3;
}

std::string shown(const std::filesystem::path& path) { return Home::current().abbreviating(path.string()); }

// What is on disk for Whisper's or GigaAM's model, a refused file included.
LocalModelStatus fromStore(const std::string& engine, const VerifiedModelStore& store) {
    using Kind = LocalModelStatus::Kind;
    // Shared by of(), behind() and waitIsOver(), so a file on disk gets the same kind whichever of
    // them asks. Size and place are filled in for each kind, since the texts for refused and
    // moved-back files need the place too.
    LocalModelStatus status;
    status.engine = engine;
    status.place = store.modelFile();
    const auto state = store.state();
    status.bytes = state.bytes;
    status.fromMirror = mirrorNamed();
    switch (state.kind) {
    case VerifiedModelStore::State::Kind::ready:
        status.kind = Kind::ready;
        status.supplied = state.supplied;
        break;
    case VerifiedModelStore::State::Kind::unchecked:
        status.kind = Kind::unchecked;
        // The assignment inside the condition is meant: it stores the refusal record and tests
        // whether there is one. A file that was refused earlier and now stands in place again is
        // "moved back"; without a record it is merely unchecked.
        if ((status.refusal = store.movedBack())) status.kind = Kind::movedBack;
        break;
    case VerifiedModelStore::State::Kind::absent:
        status.kind = Kind::missing;
        // No file in place has two meanings. With a file set aside it was refused, and the record
        // says where it went and why; otherwise the model has not arrived yet.
        if ((status.refusal = store.setAsideFile())) status.kind = Kind::refused;
        break;
    }
    return status;
}

// "a Whisper model (a ggml .bin file)", "a GigaAM model"
std::string aWorkingModel(const std::string& engine) {
    // Returned without a capital or a final stop, because callers put it in the middle of "Put …
    // at …" sentences.
    if (engine == "whisper")
        return localised("a working Whisper model (a ggml .bin file)", "рабочую модель Whisper (файл ggml .bin)");
    return localised("a working GigaAM model", "рабочую модель GigaAM");
}

}  // namespace

// The present state of an engine's model. For Parakeet the answer rests on `parakeetHere`, which
// the caller has to find out, and the store is not consulted; for the other two the store decides.
LocalModelStatus LocalModelStatus::of(const std::string& engine, const VerifiedModelStore& store, bool parakeetHere) {
    LocalModelStatus status;
    status.engine = engine;
    if (isParakeet(engine)) {
        status.kind = parakeetHere ? Kind::ready : Kind::unpublished;
        status.fromMirror = mirrorNamed();
        return status;
    }
    if (engine == "gigaam") {
        std::string why;
        // Asked before the store: without the runner library a GigaAM model is of no use, so "no
        // runner" wins even over a model file that is in place and checked. The loader's
        // explanation is kept as the detail for the report.
        if (!GigaAMCPPRuntime::libraryLoads(&why)) {
            status.kind = Kind::noRunner;
            status.detail = why;
            status.place = store.modelFile();
            return status;
        }
    }
    // Only this method tests the runner library first. behind() and waitIsOver() call fromStore
    // directly, so they see the state of the file alone.
    return fromStore(engine, store);
}

// Links a meeting's recorded trouble to a refused model file. It has a result only if the trouble
// names Whisper or GigaAM and the store, asked again now, still tells of a refusal; a file
// replaced since then gives nothing, and the callers fall back to the trouble's own wording.
std::optional<LocalModelStatus> LocalModelStatus::behind(const TranscriptionTrouble& trouble) {
    using Cause = TranscriptionTrouble::Cause;
    // The engine the failure names: as its subject, or, in a record that
    // kept a refusal as "other", as the engine that could not be prepared.
    std::string engine;
    // `rfind` with position 0 tests for a prefix. A record with cause "other" and the detail
    // "gigaam could not be prepared: bad header" thus yields "gigaam", while the same words later
    // in the detail do not count. The prefix must match the text written where such a failure is
    // recorded.
    for (const char* local : {"whisper", "gigaam"})
        if (trouble.subject == local ||
            (trouble.cause == Cause::other && trouble.detail.rfind(std::string(local) + " could not be prepared: ", 0) == 0))
            engine = local;
    if (engine.empty()) return std::nullopt;
    auto status = engine == "whisper" ? fromStore(engine, WhisperModelStore().store)
                                      : fromStore(engine, GigaAMModelStore().store);
    if (!status.aboutARefusedFile()) return std::nullopt;
    return status;
}

// Prefers the model's present state to the recorded trouble, because the state can name the file,
// where it was moved and what to do. The button name is a lower-case fragment that
// meetingSentence() builds into its last sentence.
std::string LocalModelStatus::troubleSentence(const TranscriptionTrouble& trouble) {
    if (auto model = behind(trouble)) {
        // A run that gave up is tried again only on request.
        const std::string press = trouble.gaveUp ? localised("press Re-transcribe", "нажмите «Расшифровать заново»")
                                                 : localised("press Finish processing", "нажмите «Завершить обработку»");
        return model->meetingSentence(press);
    }
    return trouble.sentence();
}

// The short counterpart of troubleSentence(). Both go through behind(), so the short and the long
// text agree on whether a model file is to blame.
std::string LocalModelStatus::troubleBrief(const TranscriptionTrouble& trouble) {
    if (auto model = behind(trouble)) return model->meetingBrief();
    return trouble.brief();
}

// Whether a transcription that was waiting for a model can go ahead. Only a "ready" model ends the
// wait: a file that is unchecked, moved back or refused keeps it going.
bool LocalModelStatus::waitIsOver(const TranscriptionTrouble& trouble) {
    // A run that gave up is tried again only on request, so a model that has since arrived must
    // not restart it.
    if (trouble.gaveUp) return false;
    const std::string engine = trouble.awaitedModel();
    if (engine.empty()) return false;
    const auto status = engine == "whisper" ? fromStore(engine, WhisperModelStore().store)
                                            : fromStore(engine, GigaAMModelStore().store);
    return status.kind == Kind::ready;
}

// Sorts the exception of a failed preparation into a kind. Parakeet is reported as unpublished
// whatever the error was, and its detail is not kept.
LocalModelStatus LocalModelStatus::failure(const std::string& engine, const std::exception_ptr& error) {
    LocalModelStatus status;
    status.engine = engine;
    status.fromMirror = mirrorNamed();
    if (engine == "whisper") status.place = SuppliedModel::whisperPlace();
    if (isParakeet(engine)) {
        status.kind = Kind::unpublished;
        return status;
    }
    // The starting value, kept when no handler below finds something more exact. A null `error` or
    // an exception not derived from std::exception therefore ends as "failed" with an empty
    // detail.
    status.kind = Kind::failed;
    try {
        // Rethrowing is the way to get at the type inside an exception_ptr. The specific handlers
        // have to stand before the one for std::exception, which would otherwise catch those
        // derived from it and lose the difference between offline, refused and failed.
        if (error) std::rethrow_exception(error);
    } catch (const platform::NetError& e) {
        status.detail = e.what();
        if (isConnectionTrouble(e)) status.kind = Kind::offline;
    } catch (const VerifiedModelStore::Error& e) {
        status.detail = e.what();
        // Such a status is "refused" but carries no refusal record, only the error text. That is
        // why the wording methods test `refusal` before using it and fall back to `detail`.
        if (e.kind() == VerifiedModelStore::Error::Kind::unusableModel ||
            e.kind() == VerifiedModelStore::Error::Kind::changedModel)
            status.kind = Kind::refused;
    } catch (const std::exception& e) {
        status.detail = e.what();
    } catch (...) {
    }
    return status;
}


// The name shown to users. Parakeet's is taken from the configured version at each call, so it can
// change with the settings while the status stays the same.
std::string LocalModelStatus::name() const {
    if (engine == "whisper") return "Whisper large-v3-turbo";
    if (engine == "gigaam") return "GigaAM v3";
    return ParakeetEngine::configuredVersion() == brookvoice::AsrModelVersion::v2 ? "Parakeet v2" : "Parakeet v3";
}

// A few words for a narrow place, without a final stop. A missing model gives an empty text, so a
// caller has to be ready to show nothing.
std::string LocalModelStatus::brief() const {
    using Reason = VerifiedModelStore::Refusal::Reason;
    switch (kind) {
    case Kind::ready:
        // of() fills in no size for Parakeet, so "ready" stands alone there instead of being
        // followed by a size of nothing.
        if (isParakeet(engine) && bytes < 1) return localised("ready", "готова");
        if (supplied) return localised("your model · ", "ваша модель · ") + ModelStorage::describe(bytes);
        return localised("ready · ", "готова · ") + ModelStorage::describe(bytes);
    case Kind::unchecked: return localised("in place · checked on first use", "на месте · проверим перед первой расшифровкой");
    case Kind::downloading:
        return localised("downloading · about " + megabytes(engine) + " MB", "скачивание · около " + megabytes(engine) + " МБ");
    case Kind::missing: return "";
    case Kind::offline: return localised("no connection", "нет соединения");
    case Kind::failed: return localised("couldn't download", "не скачалась");
    case Kind::refused:
        // The reason is tested before `again`, as in the longer texts: a changed file is described
        // by its change even if it was refused before. With no record at all, the plain "doesn't
        // load" below applies.
        if (refusal && refusal->reason == Reason::changed)
            return localised("changed · moved aside", "изменилась · убрана");
        if (refusal && refusal->again) return localised("doesn't load again · moved aside", "снова не загружается · убрана");
        return localised("doesn't load · moved aside", "не загружается · убрана");
    case Kind::unpublished: return localised("not published for this computer", "не опубликована для этого компьютера");
    case Kind::movedBack: return localised("moved back · checked on first use", "возвращена · проверим перед первой расшифровкой");
    case Kind::noRunner: return localised("needs its runner library", "нужна библиотека запуска");
    }
    return "";
}

namespace {

// What was refused and why: "The model file … doesn't load (…), so it was moved to ….rejected."
std::string refusalReason(const LocalModelStatus& s) {
    using Reason = VerifiedModelStore::Refusal::Reason;
    // The record must be present: it is dereferenced without a test here, and both callers check
    // `refusal` first.
    const auto& r = *s.refusal;
    const std::string file = s.place.filename().string();
    const std::string to = shown(r.file);
    // The explanation in parentheses, with its leading space, or nothing at all. A detail of "bad
    // header." becomes " (bad header)", so that the sentence around it keeps a single final stop.
    const std::string why = r.detail.empty() ? std::string() : " (" + homeShortened(withoutFinalStop(r.detail)) + ")";
    if (r.reason == Reason::changed)
        return localised("The model file " + file + " changed since it was checked, so it was moved to " + to + ".",
                         "Файл модели " + file + " изменился после проверки, поэтому он перенесён в " + to + ".");
    if (r.again)
        return localised("The model file " + file + " was moved back and still doesn't load" + why +
                             ", so it was moved to " + to + " again.",
                         "Файл модели " + file + " вернули, но он по-прежнему не загружается" + why +
                             ", поэтому он снова перенесён в " + to + ".");
    return localised("The model file " + file + " doesn't load" + why + ", so it was moved to " + to + ".",
                     "Файл модели " + file + " не загружается" + why + ", поэтому он перенесён в " + to + ".");
}

// What helps, without a full stop: a working model in its place, or the
// file moved back where moving it back can help.
std::string refusalStep(const LocalModelStatus& s) {
    using Reason = VerifiedModelStore::Refusal::Reason;
    // The final stop is left to the caller: sentence() adds one, while meetingSentence() goes on
    // with ", then press …". A stop here would break the second form.
    const std::string place = shown(s.place);
    const std::string model = aWorkingModel(s.engine);
    // Without a record there is no known place the file was moved to, so putting a working model
    // in place is the only advice that can be given.
    if (!s.refusal) return localised("Put " + model + " at " + place, "Положите " + model + " в " + place);
    const std::string from = shown(s.refusal->file);
    if (s.refusal->reason == Reason::changed)
        return localised("Put " + model + " at " + place + ", or move " + from +
                             " back there to use it anyway (it is then checked as a new model)",
                         "Положите " + model + " в " + place + " или верните " + from +
                             " на место, чтобы всё же использовать его (его проверят как новую модель)");
    // A file that failed, was moved back and failed again would fail once more, so this case
    // advises against moving it. Only a first refusal offers moving it back as a second way.
    if (s.refusal->again)
        return localised("Moving it back again won't help: put " + model + " at " + place,
                         "Возвращать его снова бесполезно: положите " + model + " в " + place);
    return localised("Put " + model + " at " + place + ", or, if you think the check was wrong, move " + from +
                         " back there to have it checked again",
                     "Положите " + model + " в " + place + " или, если проверка ошиблась, верните " + from +
                         " на место, чтобы его проверили снова");
}

// A refused file back in place: which it is, and what checking it again can do.
std::string movedBackReason(const LocalModelStatus& s) {
    using Reason = VerifiedModelStore::Refusal::Reason;
    // Needs the refusal record, like refusalReason(). fromStore() sets the moved-back kind only
    // together with a record, which is what makes this hold.
    const auto& r = *s.refusal;
    const std::string place = shown(s.place);
    // The two reasons promise different things: a changed file gets a fresh check as a new model,
    // while one that didn't load will probably be moved aside again.
    if (r.reason == Reason::changed)
        return localised("The model file at " + place + " is the one moved aside because it changed; it is checked as a "
                         "new model before the next transcript.",
                         "Файл модели в " + place + " — тот, что был убран, потому что изменился; перед следующей "
                         "расшифровкой его проверят как новую модель.");
    const std::string why = r.detail.empty() ? std::string() : " (" + homeShortened(withoutFinalStop(r.detail)) + ")";
    return localised("The model file at " + place + " is the one moved aside because it didn't load" + why +
                         "; it is checked again before the next transcript, and unless that check was wrong it is "
                         "moved aside again.",
                     "Файл модели в " + place + " — тот, что был убран, потому что не загружался" + why +
                         "; перед следующей расшифровкой его проверят снова, и если проверка не ошиблась, его снова "
                         "уберут.");
}

}  // namespace

// The full explanation for a window, in whole sentences with their stops; empty when the model is
// ready. What can be done about the state is part of the text, so callers need not add advice.
std::string LocalModelStatus::sentence() const {
    const bool whisper = engine == "whisper";
    // Starts with a space so that it can be appended to a finished sentence. It is empty for the
    // other engines, which lets the cases below append it without asking which engine it is.
    const std::string supplied = whisper ? " " + SuppliedModel::whereWhisperGoes() : "";
    const std::string size = megabytes(engine);
    switch (kind) {
    case Kind::ready: return "";
    case Kind::unchecked:
        return localised(name() + ": a model file is in place; it is checked before the first transcript.",
                         name() + ": файл модели на месте; его проверят перед первой расшифровкой.");
    case Kind::downloading:
        return localised(name() + " is downloading (about " + size + " MB).",
                         name() + " скачивается (около " + size + " МБ).");
    case Kind::missing:
        // The mirror text names no size, since the figure in megabytes() is given only for the
        // usual download.
        if (fromMirror)
            return localised(name() + " downloads from the model mirror before the first transcript.",
                             name() + " скачается из зеркала моделей перед первой расшифровкой.") +
                   supplied;
        return localised(name() + " downloads by itself before the first transcript (about " + size + " MB).",
                         name() + " скачается сама перед первой расшифровкой (около " + size + " МБ).") +
               supplied;
    case Kind::offline:
        return localised("No connection, so " + name() + " couldn't download. It downloads by itself once the computer "
                         "is online.",
                         "Нет соединения, поэтому " + name() + " не скачалась. Она скачается сама, когда компьютер "
                         "будет в сети.") +
               supplied;
    case Kind::failed:
        // Some details are recognised as a refusal with a wording of its own, which then replaces
        // the general "Couldn't download" text and its advice to try again.
        if (auto refused = SuppliedModel::refusal(detail)) return *refused + supplied;
        return localised("Couldn't download " + name() + ": " + withoutFinalStop(detail) +
                             ". Try again, or it downloads by itself before your first transcript.",
                         "Не удалось скачать " + name() + ": " + withoutFinalStop(detail) +
                             ". Попробуйте ещё раз, или она скачается сама перед первой расшифровкой.") +
               supplied;
    case Kind::refused: {
        // With a record the text can say where the file went. Without one, as after failure(), it
        // takes the recognised wording for the detail, or else the detail itself, closed with
        // exactly one stop.
        const std::string told = refusal ? refusalReason(*this)
                                         : SuppliedModel::refusal(detail).value_or(withoutFinalStop(detail) + ".");
        std::string text = told + " " + refusalStep(*this) + ".";
        // `download` is a second outcome beside `kind`: what came of fetching a replacement for
        // the refused file. Only offline and failed add a sentence; with other values the text
        // ends after the advice.
        if (download == Kind::offline)
            text += localised(" This computer is offline, so none can be downloaded now.",
                              " Компьютер не в сети, поэтому скачать модель сейчас нельзя.");
        else if (download == Kind::failed)
            text += localised(" Downloading one failed as well.", " Скачать модель тоже не удалось.");
        return text;
    }
    case Kind::unpublished: return UnpublishedModel::sentence(parakeetWhich());
    case Kind::movedBack: return movedBackReason(*this);
    case Kind::noRunner:
        return localised(name() + " needs its runner library, " + GigaAMCPPRuntime::defaultLibrary() +
                             ", which doesn't load on this computer, so its model is not downloaded. Install the "
                             "library, or name it in SCRIBWELL_GIGAAM_LIBRARY.",
                         name() + " нужна библиотека запуска " + GigaAMCPPRuntime::defaultLibrary() +
                             ", а она не загружается на этом компьютере, поэтому модель не скачивается. Установите "
                             "библиотеку или укажите её в SCRIBWELL_GIGAAM_LIBRARY.");
    }
    return "";
}

// The variant for a meeting's page, where the user must also press a button to start the
// transcript again. `press` is a fragment such as "press Finish processing", giving "…, then press
// Finish processing." It is used only for moved-back and refused files; other kinds get the plain
// sentence().
std::string LocalModelStatus::meetingSentence(const std::string& press) const {
    using Reason = VerifiedModelStore::Refusal::Reason;
    if (kind == Kind::movedBack && refusal) {
        // Here pressing the button is enough, because a changed file is accepted for checking as a
        // new model. A file that didn't load needs replacing first, so the text below puts that
        // step before the button.
        if (refusal->reason == Reason::changed)
            return localised("The model file at " + shown(place) + " is the one moved aside because it changed. To "
                             "check it as a new model and use it, " + press + ".",
                             "Файл модели в " + shown(place) + " — тот, что был убран, потому что изменился. Чтобы "
                             "проверить его как новую модель и использовать, " + press + ".");
        // Pressing alone checks the same file again: only a working model helps.
        const std::string why =
            refusal->detail.empty() ? std::string() : " (" + homeShortened(withoutFinalStop(refusal->detail)) + ")";
        return localised("The model file at " + shown(place) + " is the one moved aside because it didn't load" + why +
                             ", so checking it again will most likely move it aside again. Put " +
                             aWorkingModel(engine) + " there, then " + press + ".",
                         "Файл модели в " + shown(place) + " — тот, что был убран, потому что не загружался" + why +
                             ", и повторная проверка, скорее всего, снова его уберёт. Положите туда " +
                             aWorkingModel(engine) + ", затем " + press + ".");
    }
    if (kind == Kind::refused) {
        // The same choice of words as in sentence(); the two should be kept in step, or a window
        // and a meeting would tell different stories about one file.
        const std::string told = refusal ? refusalReason(*this)
                                         : SuppliedModel::refusal(detail).value_or(withoutFinalStop(detail) + ".");
        return told + " " + refusalStep(*this) + localised(", then " + press + ".", ", затем " + press + ".");
    }
    return sentence();
}

// Meant for a status that behind() let through, so it tells just two cases apart: anything other
// than moved back reads as moved aside. The meeting itself carries the details.
std::string LocalModelStatus::meetingBrief() const {
    if (kind == Kind::movedBack)
        return localised("Model file moved back \u00B7 see the meeting", "Файл модели возвращён \u00B7 подробности во встрече");
    return localised("Model file moved aside \u00B7 see the meeting", "Файл модели убран \u00B7 подробности во встрече");
}

// One line for the health report, in English and without a final stop; empty when the model is
// ready. Paths and details are shortened to "~", and the advice is left to reportRemedy().
std::string LocalModelStatus::reportText() const {
    using Reason = VerifiedModelStore::Refusal::Reason;
    const std::string label = engine == "whisper" ? "whisper large-v3-turbo" : engine == "gigaam" ? "gigaam v3" : "parakeet";
    switch (kind) {
    case Kind::ready: return "";
    case Kind::unchecked: return label + " model in place, not checked yet";
    case Kind::downloading: return label + " model downloading";
    case Kind::missing: return label + " model not here yet (~" + megabytes(engine) + " MB)";
    case Kind::offline: return label + " model not here, and there is no connection to download it";
    case Kind::failed: return label + " model couldn't download: " + homeShortened(withoutFinalStop(detail));
    case Kind::refused: {
        // Without a record there is neither a new place nor a reason to name, so the error text
        // stands alone, without the label.
        if (!refusal) return homeShortened(withoutFinalStop(detail));
        const std::string text = label + " model moved aside to " + shown(refusal->file);
        if (refusal->reason == Reason::changed) return text + ": it changed since it was checked";
        const std::string why = refusal->detail.empty() ? "" : " (" + homeShortened(withoutFinalStop(refusal->detail)) + ")";
        return text + ": it " + (refusal->again ? "was moved back and still doesn't load" : "doesn't load") + why;
    }
    case Kind::unpublished: return label + " models are not published for this computer's model runtime";
    case Kind::movedBack: return label + " model moved back from " + shown(refusal->file) + ", not checked again yet";
    case Kind::noRunner: return label + " can't run here: its runner library doesn't load (" + homeShortened(detail) + ")";
    }
    return "";
}

// The remedy that goes with reportText(), a lower-case fragment without a final stop. Nothing is
// returned when there is nothing for the user to do: the model is ready or already downloading.
std::optional<std::string> LocalModelStatus::reportRemedy() const {
    using Reason = VerifiedModelStore::Refusal::Reason;
    // Worded so that it fits after "without a connection, " as well as at the start of a remedy.
    // Only the Whisper branches below use it.
    const std::string supplied = "put a Whisper model (a ggml .bin file) at " + placeOfWhisper();
    switch (kind) {
    case Kind::ready:
    case Kind::downloading: return std::nullopt;
    // Both kinds have a file in place that awaits its check, and running the report performs that
    // check, so the user need not wait for the first transcript.
    case Kind::unchecked:
    case Kind::movedBack: return "run scribwell doctor to check it now";
    case Kind::missing:
        // Only Whisper's remedy also offers putting a file in place by hand; the other engines are
        // told to go online and let a short session fetch the model.
        if (engine != "whisper")
            return std::string("downloads by itself before the first transcript — record a short test session while online");
        return std::string(fromMirror ? "it downloads from the model mirror (REGISTRY_URL) before the first transcript"
                                      : "it downloads by itself before the first transcript while online") +
               "; without a connection, " + supplied;
    case Kind::offline:
    case Kind::failed:
        if (engine != "whisper") return "connect to the internet, then record a short test session";
        return supplied + ", or connect and it downloads by itself";
    case Kind::refused: {
        const std::string model = engine == "whisper" ? "a working Whisper model (a ggml .bin file)" : "a working GigaAM model";
        const std::string put = "put " + model + " at " + shown(place);
        if (!refusal) return put;
        const std::string from = shown(refusal->file);
        // The same order as in refusalStep(): first a change, then a repeated refusal, then a
        // first one. Moving the file back is offered in the first and last case and discouraged in
        // the middle one.
        if (refusal->reason == Reason::changed) return put + ", or move " + from + " back there to use it anyway";
        if (refusal->again) return put + "; moving " + from + " back again won't help";
        return put + ", or move " + from + " back there to have it checked again";
    }
    // Waiting or going online does not help here, so the remedy offers a supplied copy or another
    // engine instead.
    case Kind::unpublished:
        return "put a supplied copy in " + Home::current().abbreviating(UnpublishedModel::folder().string()) +
               ", or choose whisper in Settings: it runs on this computer, and its model downloads by itself";
    // The library has to be dealt with before the model: of() reports this kind without looking at
    // the model file, so no advice about the file is given.
    case Kind::noRunner:
        return "install the runner library " + GigaAMCPPRuntime::defaultLibrary() +
               " or name it in SCRIBWELL_GIGAAM_LIBRARY, or choose whisper in Settings";
    }
    return std::nullopt;
}

}  // namespace scribwell
