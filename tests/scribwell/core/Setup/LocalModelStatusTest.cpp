// Where the on-device engine's model stands: one reading of it, and the text
// each view shows for it (the engine card, the line under the cards and the
// wizard's model line, the health report), so no two views can disagree.
#include "scribwell/core/Setup/LocalModelStatus.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/env/Environment.h"
#include "platform/net/HttpClient.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Engines/WhisperEngine.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/scribwell/core/Engines/TinyWhisperModel.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
namespace fs = std::filesystem;
using ModelKind = LocalModelStatus::Kind;

namespace {

// The texts of one status in all its views. The remedy is optional because a checked model needs
// none.
struct Views {
    std::string brief, sentence, report;
    std::optional<std::string> remedy;
};

// Collects the four texts from one status, so a case compares them side by side.
Views views(const LocalModelStatus& s) { return {s.brief(), s.sentence(), s.reportText(), s.reportRemedy()}; }

// A table of states and the wording each view gives them. The statuses are built by hand or from
// an error, without a store, so this test covers the wording alone; how a state is recognised is
// tested below.
TEST(LocalModelStatus, EachStateHasOneTextPerView) {
    testsupport::TempDir dir;
    Home::Scope home{Home{dir / "home", Home::Environment{}}};
    platform::Environment::Scope environment{platform::Environment::Map{}};
    // The expected texts are English, so the interface language is fixed rather than taken from
    // the system.
    interface_language::Scope english(InterfaceLanguage::english);
    const std::string place = "~/.local/share/Vesk ScribWell/models/whisper/ggml-large-v3-turbo-q5_0.bin";
    const std::string whereItGoes = "A Whisper model of your own (a ggml .bin file) can go at " + place +
                                    " instead; it is checked the first time it is used.";
    // The full path of the set-aside file. It goes into the error as it stands, while the expected
    // texts show it with ~, which tests that the home is shortened.
    const std::string rejected = (dir / "home").string() +
                                 "/.local/share/Vesk ScribWell/models/whisper/ggml-large-v3-turbo-q5_0.bin.rejected";

    // Takes the error by value with its own type, because make_exception_ptr keeps the static type
    // it is given; a parameter of a base class would cut the error down and lose the kind that the
    // texts depend on.
    auto failure = [](auto error) { return LocalModelStatus::failure("whisper", std::make_exception_ptr(error)); };
    struct Case {
        const char* what;
        LocalModelStatus status;
        Views expected;
    };
    // 574041195 bytes divided by 1048576 is about 547.4, shown as 547 MB. The "about 550 MB" in
    // the texts for a missing model is a fixed estimate, as no size is known there.
    LocalModelStatus ready{"whisper", ModelKind::ready, 574041195};
    // The last value marks a model the user supplied; it changes the short text from "ready" to
    // "your model".
    LocalModelStatus supplied{"whisper", ModelKind::ready, 1048576, true};
    LocalModelStatus unchecked{"whisper", ModelKind::unchecked, 1048576};
    LocalModelStatus missing{"whisper", ModelKind::missing};
    LocalModelStatus mirrored{"whisper", ModelKind::missing};
    // The mirror is set as a field of the status, so the texts need no REGISTRY_URL here. It
    // changes the sentence and the remedy but not the report's line.
    mirrored.fromMirror = true;
    using Reason = VerifiedModelStore::Refusal::Reason;
    const fs::path models = dir / "home" / ".local/share/Vesk ScribWell/models/whisper";
    // Builds the status of a file that was set aside: place is where a model belongs, refusal.file
    // is where the refused one went. The suffix is a parameter because the texts must name the
    // actual file, which may be .rejected-2 and not .rejected.
    auto refused = [&](Reason reason, const std::string& suffix, bool again) {
        LocalModelStatus status{"whisper", ModelKind::refused};
        status.place = models / "ggml-large-v3-turbo-q5_0.bin";
        VerifiedModelStore::Refusal refusal;
        refusal.reason = reason;
        refusal.file = models / ("ggml-large-v3-turbo-q5_0.bin" + suffix);
        // A changed file was not refused by the loader, so it has no loader message to show; only
        // didNotLoad carries one.
        if (reason == Reason::didNotLoad) refusal.detail = "whisper.cpp could not load it";
        // Marks a file that was moved back and refused once more. The advice then stops offering
        // the move.
        refusal.again = again;
        status.refusal = refusal;
        return status;
    };
    auto movedBack = refused(Reason::didNotLoad, ".rejected", false);
    // Keeps the whole refusal and changes only the kind, because the texts for a file moved back
    // still tell why and from where it had been moved.
    movedBack.kind = ModelKind::movedBack;
    LocalModelStatus noRunner{"gigaam", ModelKind::noRunner};
    // The loader's message appears in the report's line only; the other views say in plain words
    // that the library doesn't load.
    noRunner.detail = "libtranscribe.so: cannot open shared object file";
    // The expected texts stand in the order of Views: brief, sentence, report, remedy. An error
    // caught during a download and a refusal read from the store's note can describe the same
    // file, but their wording differs: only the note offers to move the file back. A new state
    // needs a row here with all its texts.
    const std::vector<Case> cases{
        {"downloaded and checked", ready, {"ready · 547 MB", "", "", std::nullopt}},
        {"supplied and checked", supplied, {"your model · 1 MB", "", "", std::nullopt}},
        {"in place, not checked yet",
         unchecked,
         {"in place · checked on first use",
          "Whisper large-v3-turbo: a model file is in place; it is checked before the first transcript.",
          "whisper large-v3-turbo model in place, not checked yet", "run scribwell doctor to check it now"}},
        {"not here",
         missing,
         {"", "Whisper large-v3-turbo downloads by itself before the first transcript (about 550 MB). " + whereItGoes,
          "whisper large-v3-turbo model not here yet (~550 MB)",
          "it downloads by itself before the first transcript while online; without a connection, put a Whisper model "
          "(a ggml .bin file) at " + place}},
        {"not here, a mirror named",
         mirrored,
         {"", "Whisper large-v3-turbo downloads from the model mirror before the first transcript. " + whereItGoes,
          "whisper large-v3-turbo model not here yet (~550 MB)",
          "it downloads from the model mirror (REGISTRY_URL) before the first transcript; without a connection, put a "
          "Whisper model (a ggml .bin file) at " + place}},
        // The host could not be found because there is no connection: no
        // address is blamed, since the user never typed one.
        {"no connection",
         failure(platform::NetError(platform::UrlErrorCode::cannotFindHost, "Couldn't resolve host name")),
         {"no connection",
          "No connection, so Whisper large-v3-turbo couldn't download. It downloads by itself once the computer is "
          "online. " + whereItGoes,
          "whisper large-v3-turbo model not here, and there is no connection to download it",
          "put a Whisper model (a ggml .bin file) at " + place + ", or connect and it downloads by itself"}},
        {"the download failed",
         failure(VerifiedModelStore::Error::badHTTPStatus(503)),
         {"couldn't download",
          "Couldn't download Whisper large-v3-turbo: model download returned HTTP 503. Try again, or it downloads by "
          "itself before your first transcript. " + whereItGoes,
          "whisper large-v3-turbo model couldn't download: model download returned HTTP 503",
          "put a Whisper model (a ggml .bin file) at " + place + ", or connect and it downloads by itself"}},
        {"a file that does not load",
         failure(VerifiedModelStore::Error::unusableModel("ggml-large-v3-turbo-q5_0.bin", "whisper.cpp could not load it",
                                                          fs::path(rejected))),
         {"doesn't load · moved aside",
          "The model file ggml-large-v3-turbo-q5_0.bin doesn't load, so it isn't used. It was moved to " + place +
              ".rejected. Put a working Whisper model (a ggml .bin file) at " + place + ".",
          "the model file ggml-large-v3-turbo-q5_0.bin is not a usable model (whisper.cpp could not load it), so it was "
          "moved to " + place + ".rejected",
          "put a working Whisper model (a ggml .bin file) at " + place}},
        // As the store's note tells it: which file it became, why, and what helps.
        {"set aside because it did not load",
         refused(Reason::didNotLoad, ".rejected", false),
         {"doesn't load · moved aside",
          "The model file ggml-large-v3-turbo-q5_0.bin doesn't load (whisper.cpp could not load it), so it was moved to " +
              place + ".rejected. Put a working Whisper model (a ggml .bin file) at " + place +
              ", or, if you think the check was wrong, move " + place + ".rejected back there to have it checked again.",
          "whisper large-v3-turbo model moved aside to " + place + ".rejected: it doesn't load (whisper.cpp could not load it)",
          "put a working Whisper model (a ggml .bin file) at " + place + ", or move " + place +
              ".rejected back there to have it checked again"}},
        {"set aside because it changed",
         refused(Reason::changed, ".rejected-2", false),
         {"changed · moved aside",
          "The model file ggml-large-v3-turbo-q5_0.bin changed since it was checked, so it was moved to " + place +
              ".rejected-2. Put a working Whisper model (a ggml .bin file) at " + place + ", or move " + place +
              ".rejected-2 back there to use it anyway (it is then checked as a new model).",
          "whisper large-v3-turbo model moved aside to " + place + ".rejected-2: it changed since it was checked",
          "put a working Whisper model (a ggml .bin file) at " + place + ", or move " + place +
              ".rejected-2 back there to use it anyway"}},
        {"moved back, and refused again",
         refused(Reason::didNotLoad, ".rejected", true),
         {"doesn't load again · moved aside",
          "The model file ggml-large-v3-turbo-q5_0.bin was moved back and still doesn't load (whisper.cpp could not load "
          "it), so it was moved to " + place + ".rejected again. Moving it back again won't help: put a working Whisper "
          "model (a ggml .bin file) at " + place + ".",
          "whisper large-v3-turbo model moved aside to " + place +
              ".rejected: it was moved back and still doesn't load (whisper.cpp could not load it)",
          "put a working Whisper model (a ggml .bin file) at " + place + "; moving " + place +
              ".rejected back again won't help"}},
        {"moved back, not checked again yet",
         movedBack,
         {"moved back · checked on first use",
          "The model file at " + place + " is the one moved aside because it didn't load (whisper.cpp could not load "
          "it); it is checked again before the next transcript, and unless that check was wrong it is moved aside again.",
          "whisper large-v3-turbo model moved back from " + place + ".rejected, not checked again yet",
          "run scribwell doctor to check it now"}},
        {"GigaAM without its runner library",
         noRunner,
         {"needs its runner library",
          "GigaAM v3 needs its runner library, libtranscribe.so, which doesn't load on this computer, so its model is "
          "not downloaded. Install the library, or name it in SCRIBWELL_GIGAAM_LIBRARY.",
          "gigaam v3 can't run here: its runner library doesn't load (libtranscribe.so: cannot open shared object file)",
          "install the runner library libtranscribe.so or name it in SCRIBWELL_GIGAAM_LIBRARY, or choose whisper in "
          "Settings"}},
        {"Parakeet without its supplied copy",
         LocalModelStatus{"parakeet", ModelKind::unpublished},
         {"not published for this computer",
          "The Parakeet v3 model is not published for this computer's model runtime; a supplied copy goes in "
          "~/.local/share/Brookvoice/Models.",
          "parakeet models are not published for this computer's model runtime",
          "put a supplied copy in ~/.local/share/Brookvoice/Models, or choose whisper in Settings: it runs on this "
          "computer, and its model downloads by itself"}},
    };
    for (const auto& c : cases) {
        // Names the failing row in the output, since all rows share the same expectations.
        SCOPED_TRACE(c.what);
        const auto shown = views(c.status);
        EXPECT_EQ(shown.brief, c.expected.brief);
        EXPECT_EQ(shown.sentence, c.expected.sentence);
        EXPECT_EQ(shown.report, c.expected.report);
        EXPECT_EQ(shown.remedy, c.expected.remedy);
        // Holds for every row, not only the one without a connection: no sentence may blame an
        // address, whatever error lies behind it.
        EXPECT_EQ(shown.sentence.find("address"), std::string::npos);
    }
}

// Takes one store through its states with real files and reads the status after each step. The
// steps build on each other, so their order can't be changed freely.
TEST(LocalModelStatus, IsReadFromTheStoreWithoutLoadingAnything) {
    testsupport::TempDir dir;
    Home::Scope home{Home{dir / "home", Home::Environment{}}};
    platform::Environment::Scope environment{platform::Environment::Map{}};
    WhisperModelStore store;
    // For whisper the last argument stays false throughout and the model still becomes ready
    // below, so its state comes from the store's files. The two parakeet lines at the end show
    // where that argument counts.
    EXPECT_EQ(LocalModelStatus::of("whisper", store.store, false).kind, ModelKind::missing);
    // The home is new and has no model folder yet, and reading the status above is not expected to
    // create one.
    fs::create_directories(store.store.directory());
    testsupport::writeTinyWhisperModel(store.store.modelFile());
    // A file in place is not "downloaded" until it has been checked.
    const auto before = LocalModelStatus::of("whisper", store.store, false);
    EXPECT_EQ(before.kind, ModelKind::unchecked);
    // An unchecked file counts as usable, because the check is made when the model is first used.
    EXPECT_TRUE(before.usable());
    // This call does the checking and leaves the record; reading the status does neither. Without
    // it the status would stay unchecked.
    store.store.installedModel();
    const auto after = LocalModelStatus::of("whisper", store.store, false);
    EXPECT_EQ(after.kind, ModelKind::ready);
    // The file was put there by hand and not downloaded, so it is marked as the user's own.
    EXPECT_TRUE(after.supplied);
    {
        platform::Environment::Scope mirror{platform::Environment::Map{{"REGISTRY_URL", "file:///srv/models"}}};
        // A status names the mirror as the source of a missing model, so the file has to go first.
        // It is read inside the block, while the variable is set.
        fs::remove(store.store.modelFile());
        EXPECT_TRUE(LocalModelStatus::of("whisper", store.store, false).fromMirror);
    }
    // A file the check refuses: set aside, and told so until a model is
    // there; moved back, known as that file until it is checked again.
    VerifiedModelStore refusing = store.store;
    // A check refuses a file by throwing, and the text of the exception becomes the detail of the
    // refusal, as asserted below.
    refusing.setCheck([](const fs::path&, std::stop_token) { throw std::runtime_error("not a model"); });
    // With the tiny model's record still there, the junk file could be taken for a changed model
    // and not for one that doesn't load. A missing file gives an empty result here and does not
    // throw.
    EXPECT_FALSE(refusing.installedModel());  // no file: the old one's record goes
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // store reads it.
    std::ofstream(refusing.modelFile()) << "junk";
    // The refusal reaches the caller as an exception, but the file has been set aside and the
    // reason noted by then, which the next reading relies on.
    EXPECT_THROW(refusing.installedModel(), VerifiedModelStore::Error);
    auto refused = LocalModelStatus::of("whisper", refusing, false);
    EXPECT_EQ(refused.kind, ModelKind::refused);
    // An ASSERT, because the lines below look into the refusal and must not run without one.
    ASSERT_TRUE(refused.refusal);
    EXPECT_EQ(refused.refusal->file, refusing.rejectedFile());
    EXPECT_EQ(refused.refusal->detail, "not a model");
    EXPECT_FALSE(refused.usable());
    // Puts the refused file back under its old name without checking it. The status still
    // recognises it from the note, so it is not taken for a new, unchecked model.
    fs::rename(refusing.rejectedFile(), refusing.modelFile());
    EXPECT_EQ(LocalModelStatus::of("whisper", refusing, false).kind, ModelKind::movedBack);
    fs::remove(refusing.modelFile());
    // Neither the model nor the set-aside file is left, so the old refusal no longer counts and
    // the state is plainly missing.
    EXPECT_EQ(LocalModelStatus::of("whisper", refusing, false).kind, ModelKind::missing);

    // The store is empty by now, yet parakeet is ready: for this engine the last argument decides
    // and the Whisper store's files play no part. Without a copy the state is unpublished and not
    // missing, as no download would bring one.
    EXPECT_EQ(LocalModelStatus::of("parakeet", store.store, true).kind, ModelKind::ready);
    EXPECT_EQ(LocalModelStatus::of("parakeet", store.store, false).kind, ModelKind::unpublished);
}

}  // namespace
