#include "scribwell/core/Setup/LocalModelStatus.h"

#include <set>

#include "Brookvoice/Hub/ModelRegistry.h"
#include "platform/net/HttpClient.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Config/SuppliedModel.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/ModelStorage/ModelStorage.h"
#include "scribwell/core/Parakeet/ParakeetEngine.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

namespace {

bool isParakeet(const std::string& engine) { return engine != "whisper" && engine != "gigaam"; }

std::string megabytes(const std::string& engine) {
    if (engine == "whisper") return "550";
    if (engine == "gigaam") return "260";
    return "460";
}

bool mirrorNamed() { return brookvoice::ModelRegistry::baseURL() != brookvoice::ModelRegistry::defaultBaseURL; }

// A connection that is not there, however the transfer said it.
bool isConnectionTrouble(const platform::NetError& e) {
    using C = platform::UrlErrorCode;
    static const std::set<C> codes{C::notConnectedToInternet, C::cannotFindHost, C::cannotConnectToHost,
                                   C::networkConnectionLost, C::timedOut};
    return codes.count(e.code()) != 0;
}

std::string withoutFinalStop(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

// Paths inside the home folder, as the user reads them: "~/…".
std::string homeShortened(std::string text) {
    const std::string home = Home::current().url.string();
    if (home.empty() || home == "/") return text;
    for (size_t at = text.find(home + "/"); at != std::string::npos; at = text.find(home + "/", at + 1))
        text.replace(at, home.size(), "~");
    return text;
}

std::string placeOfWhisper() { return Home::current().abbreviating(SuppliedModel::whisperPlace().string()); }

UnpublishedModel::Which parakeetWhich() {
    return ParakeetEngine::configuredVersion() == brookvoice::AsrModelVersion::v2 ? UnpublishedModel::Which::parakeetV2
                                                                                   : UnpublishedModel::Which::parakeetV3;
}

}  // namespace

LocalModelStatus LocalModelStatus::of(const std::string& engine, const VerifiedModelStore& store, bool parakeetHere) {
    LocalModelStatus status;
    status.engine = engine;
    if (isParakeet(engine)) {
        status.kind = parakeetHere ? Kind::ready : Kind::unpublished;
        return status;
    }
    const auto state = store.state();
    status.bytes = state.bytes;
    status.fromMirror = mirrorNamed();
    switch (state.kind) {
    case VerifiedModelStore::State::Kind::ready:
        status.kind = Kind::ready;
        status.supplied = state.supplied;
        break;
    case VerifiedModelStore::State::Kind::unchecked: status.kind = Kind::unchecked; break;
    case VerifiedModelStore::State::Kind::absent: status.kind = Kind::missing; break;
    }
    return status;
}

LocalModelStatus LocalModelStatus::failure(const std::string& engine, const std::exception_ptr& error) {
    LocalModelStatus status;
    status.engine = engine;
    status.fromMirror = mirrorNamed();
    if (isParakeet(engine)) {
        status.kind = Kind::unpublished;
        return status;
    }
    status.kind = Kind::failed;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const platform::NetError& e) {
        status.detail = e.what();
        if (isConnectionTrouble(e)) status.kind = Kind::offline;
    } catch (const VerifiedModelStore::Error& e) {
        status.detail = e.what();
        if (e.kind() == VerifiedModelStore::Error::Kind::unusableModel ||
            e.kind() == VerifiedModelStore::Error::Kind::changedModel)
            status.kind = Kind::refused;
    } catch (const std::exception& e) {
        status.detail = e.what();
    } catch (...) {
    }
    return status;
}

std::string LocalModelStatus::name() const {
    if (engine == "whisper") return "Whisper large-v3-turbo";
    if (engine == "gigaam") return "GigaAM v3";
    return ParakeetEngine::configuredVersion() == brookvoice::AsrModelVersion::v2 ? "Parakeet v2" : "Parakeet v3";
}

std::string LocalModelStatus::brief() const {
    switch (kind) {
    case Kind::ready:
        if (isParakeet(engine) && bytes < 1) return localised("ready", "готова");
        if (supplied) return localised("your model · ", "ваша модель · ") + ModelStorage::describe(bytes);
        return localised("ready · ", "готова · ") + ModelStorage::describe(bytes);
    case Kind::unchecked: return localised("in place · checked on first use", "на месте · проверим перед первой расшифровкой");
    case Kind::downloading:
        return localised("downloading · about " + megabytes(engine) + " MB", "скачивание · около " + megabytes(engine) + " МБ");
    case Kind::missing: return "";
    case Kind::offline: return localised("no connection", "нет соединения");
    case Kind::failed: return localised("couldn't download", "не скачалась");
    case Kind::refused: return localised("doesn't load · moved aside", "не загружается · убрана");
    case Kind::unpublished: return localised("not published for this computer", "не опубликована для этого компьютера");
    }
    return "";
}

std::string LocalModelStatus::sentence() const {
    const bool whisper = engine == "whisper";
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
        if (auto refused = SuppliedModel::refusal(detail)) return *refused + supplied;
        return localised("Couldn't download " + name() + ": " + withoutFinalStop(detail) +
                             ". Try again, or it downloads by itself before your first transcript.",
                         "Не удалось скачать " + name() + ": " + withoutFinalStop(detail) +
                             ". Попробуйте ещё раз, или она скачается сама перед первой расшифровкой.") +
               supplied;
    case Kind::refused: {
        const std::string told = SuppliedModel::refusal(detail).value_or(withoutFinalStop(detail) + ".");
        if (whisper)
            return told + localised(" Put a Whisper model (a ggml .bin file) at " + placeOfWhisper() +
                                        ", or with a connection it downloads by itself.",
                                    " Положите модель Whisper (файл ggml .bin) в " + placeOfWhisper() +
                                        " или, при подключении к сети, она скачается сама.");
        return told;
    }
    case Kind::unpublished: return UnpublishedModel::sentence(parakeetWhich());
    }
    return "";
}

std::string LocalModelStatus::reportText() const {
    const std::string label = engine == "whisper" ? "whisper large-v3-turbo" : engine == "gigaam" ? "gigaam v3" : "parakeet";
    switch (kind) {
    case Kind::ready: return "";
    case Kind::unchecked: return label + " model in place, not checked yet";
    case Kind::downloading: return label + " model downloading";
    case Kind::missing: return label + " model not here yet (~" + megabytes(engine) + " MB)";
    case Kind::offline: return label + " model not here, and there is no connection to download it";
    case Kind::failed: return label + " model couldn't download: " + homeShortened(withoutFinalStop(detail));
    case Kind::refused: return homeShortened(withoutFinalStop(detail));
    case Kind::unpublished: return label + " models are not published for this computer's model runtime";
    }
    return "";
}

std::optional<std::string> LocalModelStatus::reportRemedy() const {
    const std::string supplied = "put a Whisper model (a ggml .bin file) at " + placeOfWhisper();
    switch (kind) {
    case Kind::ready:
    case Kind::downloading: return std::nullopt;
    case Kind::unchecked: return "run scribwell doctor to check it now";
    case Kind::missing:
        if (engine != "whisper")
            return std::string("downloads by itself before the first transcript — record a short test session while online");
        return std::string(fromMirror ? "it downloads from the model mirror (REGISTRY_URL) before the first transcript"
                                      : "it downloads by itself before the first transcript while online") +
               "; without a connection, " + supplied;
    case Kind::offline:
    case Kind::failed:
    case Kind::refused:
        if (engine != "whisper") return "connect to the internet, then record a short test session";
        return supplied + ", or connect and it downloads by itself";
    case Kind::unpublished:
        return "put a supplied copy in " + Home::current().abbreviating(UnpublishedModel::folder().string()) +
               ", or choose whisper in Settings: it runs on this computer, and its model downloads by itself";
    }
    return std::nullopt;
}

}  // namespace scribwell
