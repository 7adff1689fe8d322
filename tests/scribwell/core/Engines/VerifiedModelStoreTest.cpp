/*
 * Runs the model store against small HTTP servers on this computer and looks at what it leaves in
 * its folder: the model, the partial file, the records and the files set aside. Tests that fetch
 * point a store at a Hub or a RedirectingHub, whose counters show whether the bytes were asked for
 * again. A hub's behaviour is changed through plain fields that its handler reads as a request
 * arrives, so a change applies from the next request. The last tests add threads and a second
 * process, to see that a download is shared, can be given up and resumed, and waits for a lock
 * held elsewhere.
 */
#include "scribwell/core/Engines/VerifiedModelStore.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/crypto/Sha256.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/FileLock.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Engines/GigaAMEngine.h"
#include "scribwell/core/Engines/WhisperEngine.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

using scribwell::VerifiedModelStore;
using Kind = VerifiedModelStore::Error::Kind;
namespace fs = std::filesystem;

namespace {

// Whether `done` comes true within half a minute.
bool comesTrue(const std::function<bool()>& done) {
    // The steady clock doesn't jump when the system time is changed. The condition is asked before
    // the time is, so one that already holds costs no sleep.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A model hub serving one file, honouring byte ranges unless told not to.
struct Hub {
    std::string content;
    // Counts requests as they arrive, refused ones included. Atomic, because the handler runs on a
    // thread of the server while the test reads it.
    std::atomic<int> requests{0};
    // The Range header of the latest request, empty when it had none. Guarded by the mutex; read
    // it through range().
    std::string lastRange;
    std::mutex mutex;
    bool honourRanges = true;
    bool publishDigest = false;
    int failWith = 0;
    std::chrono::milliseconds delayPerChunk{0};
    // Declared last and so destroyed first, before the fields its handler uses.
    testsupport::LoopbackServer server;

    explicit Hub(std::string body) : content(std::move(body)) {
        server.server().Get("/model.bin", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests;
            {
                std::lock_guard g(mutex);
                lastRange = req.get_header_value("Range");
            }
            if (failWith) {
                res.status = failWith;
                return;
            }
            // Written as an entity tag, so the digest stands in quotes that the store has to take
            // off.
            if (publishDigest) res.set_header("ETag", "\"" + platform::Sha256::hex(content) + "\"");
            // The server library answers a Range request itself (206).
            auto body = std::make_shared<std::string>(content);
            // The provider runs after this handler has returned, so it holds the body and the
            // delay itself instead of reaching into the request's locals.
            auto delay = delayPerChunk;
            auto provide = [body, delay](size_t offset, httplib::DataSink& sink) {
                if (delay.count()) std::this_thread::sleep_for(delay);
                // At most 4096 bytes a call: a body of 10000 goes out as 4096, 4096 and 1808, with
                // the delay before each piece.
                size_t n = std::min<size_t>(body->size() - offset, 4096);
                // A chunked answer carries no length, so its end has to be told by done().
                if (n == 0) {
                    sink.done();
                    return true;
                }
                sink.write(body->data() + offset, n);
                return true;
            };
            // The length the library asks for is passed over and each piece runs on towards the
            // end of the body, which suits open ranges such as "bytes=20000-".
            if (honourRanges)
                res.set_content_provider(body->size(), "application/octet-stream",
                                         [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
            else {
                // Play a server that doesn't do ranges at all.
                const_cast<httplib::Request&>(req).ranges.clear();
                // With the ranges cleared, the answer is the whole body from offset 0, whatever
                // the request asked for.
                res.set_chunked_content_provider("application/octet-stream", provide);
            }
        });
        server.start();
    }
    std::string url() const { return server.baseUrl() + "/model.bin"; }
    std::string range() {
        std::lock_guard g(mutex);
        return lastRange;
    }
};

// Seed 1 gives the bytes 1, 8, 15 and so on, repeating after 256. A piece joined on at the wrong
// offset therefore changes the digest, unless it is off by a multiple of 256.
std::string blob(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
    return s;
}

// The manifest's size is that of the content, so a test that wants a wrong size or digest alters a
// copy of the manifest. Without the digest, the store has to learn one from the hub.
VerifiedModelStore storeFor(const fs::path& dir, const std::string& url, const std::string& content, bool withDigest = true) {
    VerifiedModelStore::Manifest m{"tiny", "model.bin", std::string(40, 'a'), url, static_cast<int64_t>(content.size()),
                                   withDigest ? platform::Sha256::hex(content) : ""};
    return VerifiedModelStore(dir, m);
}

// Only store errors are caught; another exception goes on to fail the test by itself. The kind
// returned at the end is a filler, as the failure has been added by then.
Kind failureKind(const std::function<void()>& f) {
    try {
        f();
    } catch (const VerifiedModelStore::Error& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no store error";
    return Kind::missingDownloadedFile;
}

TEST(VerifiedModelStore, DownloadsVerifiesInstallsAndThenServesTheInstalledFileWithoutTheNetwork) {
    testsupport::TempDir dir;
    Hub hub(blob(100000, 1));
    auto store = storeFor(dir / "models", hub.url(), hub.content);
    EXPECT_EQ(store.bytesOnDisk(), 0);
    int64_t last = 0;
    std::optional<int64_t> total;
    auto file = store.download([&](const VerifiedModelStore::Progress& p) {
        last = p.receivedBytes;
        total = p.totalBytes;
    });
    EXPECT_EQ(file, dir / "models" / "model.bin");
    EXPECT_EQ(testsupport::readText(file), hub.content);
    // The last progress told must be the whole size, not the state one piece before the end.
    EXPECT_EQ(last, 100000);
    EXPECT_EQ(total, 100000);
    EXPECT_FALSE(fs::exists(store.partialFile()));
    EXPECT_TRUE(fs::exists(store.lockFile()));
    EXPECT_EQ(store.bytesOnDisk(), 100000);

    bool called = false;
    // With the model installed, a second call returns the same path, makes no request and tells no
    // progress.
    EXPECT_EQ(store.download([&](const auto&) { called = true; }), file);
    EXPECT_EQ(hub.requests.load(), 1);
    EXPECT_FALSE(called);

    // Upper-case digest text in the manifest still matches.
    auto m = store.manifest();
    // Changes only the letters a to f, so the digest is the same value in another spelling. A new
    // store on the same folder must then accept the file already there.
    for (auto& c : m.sha256) c = static_cast<char>(std::toupper(c));
    EXPECT_EQ(VerifiedModelStore(store.directory(), m).download(), file);
    EXPECT_EQ(hub.requests.load(), 1);
}

TEST(VerifiedModelStore, AnInvalidInstalledFileIsMovedAsideAndPartialFilesResumeOrRestart) {
    testsupport::TempDir dir;
    Hub hub(blob(50000, 2));
    auto store = storeFor(dir.path(), hub.url(), hub.content);

    // One byte short, or the right size with other content: refused and
    // moved aside, never deleted and never put over the file refused before;
    // the next call fetches the model.
    std::string altered = hub.content;
    // One bit flipped and the size kept at 50000, so only the digest can tell this file from the
    // model. The other wrong file is told by its size already.
    altered[10] ^= 1;
    const std::vector<std::string> wrongs{hub.content.substr(0, 49999), altered};
    const std::vector<fs::path> places{dir / "model.bin.rejected", dir / "model.bin.rejected-2"};
    for (size_t i = 0; i < wrongs.size(); ++i) {
        dir.write("model.bin", wrongs[i]);
        // Counts the file in place before anything has judged it. Once the file is set aside, the
        // count is back at 0.
        EXPECT_EQ(store.bytesOnDisk(), static_cast<int64_t>(wrongs[i].size()));
        try {
            store.download();
            ADD_FAILURE() << "a changed file was taken";
        } catch (const VerifiedModelStore::Error& e) {
            EXPECT_EQ(e.kind(), Kind::changedModel);
            EXPECT_EQ(e.movedTo(), places[i]);
            EXPECT_NE(std::string(e.what()).find("moved to " + places[i].string()), std::string::npos) << e.what();
        }
        EXPECT_EQ(store.bytesOnDisk(), 0);
        const auto setAside = store.setAsideFile();
        ASSERT_TRUE(setAside);
        EXPECT_EQ(setAside->file, places[i]);
        EXPECT_EQ(setAside->reason, VerifiedModelStore::Refusal::Reason::changed);
        EXPECT_EQ(setAside->sha256, platform::Sha256::hex(wrongs[i]));
        // The refusal has left the model's place free, so this call fetches. It also puts a good
        // model there for the next round to overwrite.
        store.download();
        EXPECT_EQ(testsupport::readText(store.modelFile()), hub.content);
    }
    // Checked after both rounds, so that the second refusal can't have replaced the first file.
    for (size_t i = 0; i < wrongs.size(); ++i) EXPECT_EQ(testsupport::readText(places[i]), wrongs[i]);
    EXPECT_EQ(store.refusals().size(), 2u);
    // One request a round: the refusing call makes none, the call after it makes one.
    EXPECT_EQ(hub.requests.load(), 2);

    // A partial file resumes with a range.
    fs::remove(store.modelFile());
    // These are the model's true first 20000 bytes, so only the other 30000 are needed to match
    // the digest.
    dir.write("model.bin.partial", hub.content.substr(0, 20000));
    store.download();
    EXPECT_EQ(hub.range(), "bytes=20000-");
    EXPECT_EQ(testsupport::readText(store.modelFile()), hub.content);

    // A server that ignores the range: the partial file is refilled from 0.
    fs::remove(store.modelFile());
    // Wrong bytes on purpose: if any of them were kept and the answer added after them, the digest
    // would not match.
    dir.write("model.bin.partial", std::string(20000, 'x'));
    hub.honourRanges = false;
    store.download();
    EXPECT_EQ(testsupport::readText(store.modelFile()), hub.content);

    // A complete, valid partial file is installed without the network.
    int before = hub.requests.load();
    fs::remove(store.modelFile());
    // All 50000 bytes are here, so there is nothing left to ask for, and checking the digest is
    // enough to install it.
    dir.write("model.bin.partial", hub.content);
    store.download();
    EXPECT_EQ(hub.requests.load(), before);

    // A partial file as large as the model but invalid: deleted, fetched from 0.
    fs::remove(store.modelFile());
    // The right size leaves no range to ask for, so the bad content shows only in the digest. The
    // empty range below proves that the request started from the first byte.
    dir.write("model.bin.partial", std::string(50000, 'y'));
    hub.honourRanges = true;
    store.download();
    EXPECT_EQ(hub.range(), "");
    EXPECT_EQ(testsupport::readText(store.modelFile()), hub.content);
}

// A file written to while it is judged (a copy that went on) is judged
// again later: neither set aside for what it no longer is, nor recorded as
// checked.
TEST(VerifiedModelStore, AFileWrittenToWhileItIsJudgedIsNeitherSetAsideNorRecorded) {
    for (const bool passes : {false, true}) {
        SCOPED_TRACE(passes ? "the check passes" : "the check refuses");
        testsupport::TempDir dir;
        VerifiedModelStore store(dir.path(), {"m", "model.bin", "main", "http://127.0.0.1:1/model.bin", 0, ""});
        const fs::path file = dir.write("model.bin", "the first part");
        // The check itself plays the copy that goes on: it adds to the file it was handed, then
        // passes or throws. Both endings must come to the same, since the bytes judged are no
        // longer the bytes in place.
        store.setCheck([passes](const fs::path& checked, std::stop_token) {
            std::ofstream(checked, std::ios::binary | std::ios::app) << ", and the rest";
            if (!passes) throw std::runtime_error("not a model");
        });
        // No verdict at all, as opposed to a refusal: the file stays where it is and can be judged
        // by a later call.
        EXPECT_THROW(store.installedModel(), VerifiedModelStore::CheckUnavailable);
        EXPECT_EQ(testsupport::readText(file), "the first part, and the rest");
        EXPECT_FALSE(fs::exists(store.recordFile()));
        EXPECT_TRUE(store.refusals().empty());
        EXPECT_EQ(store.state().kind, VerifiedModelStore::State::Kind::unchecked);
    }
}

TEST(VerifiedModelStore, ServerAndContentFailuresKeepOrDropThePartialFile) {
    testsupport::TempDir dir;
    Hub hub(blob(30000, 3));
    auto store = storeFor(dir.path(), hub.url(), hub.content);

    dir.write("model.bin.partial", "abc");
    // A server error says nothing about the bytes already fetched, so they are kept for the next
    // attempt.
    hub.failWith = 500;
    EXPECT_EQ(failureKind([&] { store.download(); }), Kind::badHTTPStatus);
    EXPECT_TRUE(fs::exists(store.partialFile()));

    // 416 says that the range asked for can't be served. Keeping the partial file would lead to
    // the same request and the same answer each time, so it is dropped.
    hub.failWith = 416;
    EXPECT_EQ(failureKind([&] { store.download(); }), Kind::badHTTPStatus);
    EXPECT_FALSE(fs::exists(store.partialFile()));

    hub.failWith = 0;
    auto wrong = store.manifest();
    // A digest of the right form that the served bytes don't have: the download runs to its end,
    // is refused, and leaves neither a partial file nor a model.
    wrong.sha256 = std::string(64, '0');
    VerifiedModelStore mismatched(dir.path(), wrong);
    EXPECT_EQ(failureKind([&] { mismatched.download(); }), Kind::invalidSHA256);
    EXPECT_FALSE(fs::exists(mismatched.partialFile()));
    EXPECT_FALSE(fs::exists(mismatched.modelFile()));

    auto longer = store.manifest();
    // The hub still serves 30000 bytes and the digest is still right, so the size alone must
    // refuse the file, and the message names both sizes.
    longer.expectedBytes += 1;
    VerifiedModelStore shortFile(dir.path(), longer);
    try {
        shortFile.download();
        ADD_FAILURE();
    } catch (const VerifiedModelStore::Error& e) {
        EXPECT_EQ(std::string(e.what()), "model file is 30000 bytes; expected 30001");
    }
}

TEST(VerifiedModelStore, WithoutAManifestDigestTheHubsPublishedDigestIsUsedAndRecorded) {
    testsupport::TempDir dir;
    Hub hub(blob(20000, 4));
    auto store = storeFor(dir.path(), hub.url(), hub.content, /*withDigest=*/false);
    // Nothing published: the file can't be verified, so it isn't installed.
    EXPECT_EQ(failureKind([&] { store.download(); }), Kind::unknownSHA256);
    EXPECT_FALSE(fs::exists(store.modelFile()));

    // From here the hub's ETag carries the digest, which lets the same store install what it
    // refused above.
    hub.publishDigest = true;
    store.download();
    EXPECT_EQ(testsupport::readText(store.modelFile()), hub.content);
    EXPECT_EQ(testsupport::readText(store.digestFile()), platform::Sha256::hex(hub.content) + "\n");
    // Later checks use the recorded digest: an altered file is caught.
    std::string altered = hub.content;
    // One bit flipped at the same size, so that only a comparison of digests can find it.
    altered[0] ^= 1;
    dir.write("model.bin", altered);
    // The hub falls silent again, so both the refusal and the fetch after it have to rest on the
    // digest recorded earlier.
    hub.publishDigest = false;
    EXPECT_EQ(failureKind([&] { store.download(); }), Kind::changedModel);
    store.download();
    EXPECT_EQ(testsupport::readText(store.modelFile()), hub.content);
}

// The hub's resolve address answers with a redirect that carries the file's
// digest; the file host it points at serves the bytes without it.
struct RedirectingHub {
    std::string content;
    std::string linkedDigest;
    // Counts only requests for the bytes. Requests to the hub, which answers with a redirect,
    // aren't counted.
    std::atomic<int> fileRequests{0};
    testsupport::LoopbackServer hub, files;

    // The digest is taken from content, not from body, which has been moved from by then. This
    // needs content to be declared before linkedDigest.
    explicit RedirectingHub(std::string body) : content(std::move(body)), linkedDigest(platform::Sha256::hex(content)) {
        files.server().Get("/blobs/model.bin", [this](const httplib::Request&, httplib::Response& res) {
            ++fileRequests;
            res.set_header("ETag", "\"0123456789abcdef0123456789abcdef\"");  // not a SHA-256
            res.set_content(content, "application/octet-stream");
        });
        files.start();
        hub.server().Get("/repo/resolve/rev/model.bin", [this](const httplib::Request&, httplib::Response& res) {
            // A test clears linkedDigest to play a hub that publishes nothing.
            if (!linkedDigest.empty()) res.set_header("X-Linked-Etag", "\"" + linkedDigest + "\"");
            // Far too short for a SHA-256, like the file host's tag, so the linked digest is the
            // only one to be learned here.
            res.set_header("ETag", "\"1234abcd\"");
            res.set_redirect(files.baseUrl() + "/blobs/model.bin", 302);
        });
        hub.start();
    }
    std::string url() const { return hub.baseUrl() + "/repo/resolve/rev/model.bin"; }
};

TEST(VerifiedModelStore, TheDigestLinkedOnTheHubsRedirectIsLearnedRecordedAndChecked) {
    testsupport::TempDir dir;
    RedirectingHub hub(blob(30000, 8));
    auto store = storeFor(dir.path(), hub.url(), hub.content, /*withDigest=*/false);
    EXPECT_EQ(testsupport::readText(store.download()), hub.content);
    EXPECT_EQ(testsupport::readText(store.digestFile()), platform::Sha256::hex(hub.content) + "\n");
    EXPECT_EQ(hub.fileRequests.load(), 1);

    // A model whose records went missing is judged again, not fetched.
    fs::remove(store.digestFile());
    // Both records have to go: either one left behind could vouch for the file without judging it
    // again.
    fs::remove(store.recordFile());
    EXPECT_EQ(store.download(), store.modelFile());
    EXPECT_TRUE(fs::exists(store.recordFile()));
    // Shows that the bytes weren't fetched again; a question to the hub alone would not show in
    // this count.
    EXPECT_EQ(hub.fileRequests.load(), 1);

    // A digest the file doesn't match is refused and forgotten.
    fs::remove(store.modelFile());
    fs::remove(store.digestFile());
    // Right in form but not the digest of the content. It must not stay recorded, or it would
    // stand against a good file later.
    hub.linkedDigest = std::string(64, 'e');
    EXPECT_EQ(failureKind([&] { store.download(); }), Kind::invalidSHA256);
    EXPECT_FALSE(fs::exists(store.modelFile()));
    EXPECT_FALSE(fs::exists(store.partialFile()));
    EXPECT_FALSE(fs::exists(store.digestFile()));
    EXPECT_EQ(hub.fileRequests.load(), 2);

    // Nothing published: the complete file waits unjudged beside the model
    // folder instead of being fetched again on every attempt.
    hub.linkedDigest.clear();
    // The first of these two calls fetches the file, the second finds it complete. That is why the
    // count below goes from 2 to 3 and not to 4.
    EXPECT_EQ(failureKind([&] { store.download(); }), Kind::unknownSHA256);
    EXPECT_EQ(failureKind([&] { store.download(); }), Kind::unknownSHA256);
    EXPECT_EQ(testsupport::readText(store.partialFile()), hub.content);
    EXPECT_EQ(hub.fileRequests.load(), 3);
    // Once a digest is published, the waiting file is checked and installed from the disk, and the
    // count stays at 3.
    hub.linkedDigest = platform::Sha256::hex(hub.content);
    EXPECT_EQ(testsupport::readText(store.download()), hub.content);
    EXPECT_EQ(hub.fileRequests.load(), 3);
}

TEST(VerifiedModelStore, ADigestSetInTheConfigurationIsTheOneChecked) {
    testsupport::TempDir dir;
    // Config's paths lead into the temporary folder for the length of the test, so the user's own
    // configuration is neither read nor written.
    scribwell::Home::Scope scope(scribwell::Home{dir / "home", scribwell::Home::Environment{}});
    // Opening a stream for writing creates a file but not its folder.
    fs::create_directories(scribwell::Config::configDir());
    Hub hub(blob(20000, 9));
    hub.publishDigest = true;  // what the hub says never outranks the configuration
    const std::string right = platform::Sha256::hex(hub.content);
    std::string upper = right;
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));

    struct Case {
        nlohmann::json value;
        // Empty when the download is expected to succeed.
        std::optional<Kind> failure;
        std::string manifestDigest;
    };
    // A digest set here is taken into the manifest as it is spelled, upper case included. Of the
    // values passed over, one is text of another kind, one has 63 digits instead of 64, and one is
    // a number.
    const std::vector<Case> cases{
        {std::string(64, '0'), Kind::invalidSHA256, std::string(64, '0')},
        {upper, std::nullopt, upper},
        // Not a digest: ignored, so the hub's published one applies.
        {"not a digest", std::nullopt, ""},
        {right.substr(1), std::nullopt, ""},
        {42, std::nullopt, ""},
    };
    for (const std::string group : {"whisper_model", "gigaam_model"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(group + " = " + c.value.dump());
            testsupport::TempDir models;
            // The temporary stream replaces the last case's file and closes it at the end of this
            // statement, so the settings are whole before they are read below.
            std::ofstream(scribwell::Config::path()) << nlohmann::json{{group, {{"sha256", c.value}}}}.dump();
            // Made without a digest, so one found in the manifest afterwards can only have come
            // from the configuration.
            auto plain = storeFor(models.path(), hub.url(), hub.content, /*withDigest=*/false).manifest();
            auto manifest = scribwell::withConfiguredDigest(plain, group);
            EXPECT_EQ(manifest.sha256, c.manifestDigest);
            // The stores the engines are built with read the same setting.
            const auto defaults = group == "whisper_model" ? scribwell::WhisperModelStore().store.manifest()
                                                           : scribwell::GigaAMModelStore().store.manifest();
            EXPECT_EQ(defaults.sha256, c.manifestDigest);

            VerifiedModelStore store(models.path(), manifest);
            if (c.failure) {
                EXPECT_EQ(failureKind([&] { store.download(); }), *c.failure);
                EXPECT_FALSE(fs::exists(store.modelFile()));
            } else {
                EXPECT_EQ(testsupport::readText(store.download()), hub.content);
            }
        }
    }
}

TEST(VerifiedModelStore, CallersShareOneDownloadAndACancelledCallerLeavesAlone) {
    testsupport::TempDir dir;
    Hub hub(blob(400000, 5));
    // 400000 bytes go out in 98 pieces, so the download takes at least about 196 ms, time enough
    // for the second caller to join it.
    hub.delayPerChunk = std::chrono::milliseconds(2);
    auto store = storeFor(dir.path(), hub.url(), hub.content);

    std::stop_source cancelFirst;
    std::atomic<bool> firstCancelled{false};
    // The cancellation has to be caught in here, as an exception that leaves a thread's function
    // ends the whole program.
    std::thread first([&] {
        try {
            store.download({}, cancelFirst.get_token());
        } catch (const platform::CancelledError&) {
            firstCancelled = true;
        }
    });
    // The first caller's download is under way; the second joins it and is
    // told of its progress; then the first one is cancelled.
    EXPECT_TRUE(comesTrue([&] { return hub.requests.load() == 1; }));
    std::atomic<int64_t> secondSaw{0};
    std::thread second([&] {
        store.download([&](const VerifiedModelStore::Progress& p) { secondSaw = p.receivedBytes; });
    });
    // Progress told to the second caller proves that it has joined. Cancelling before that could
    // find the first caller alone and stop the download for good.
    EXPECT_TRUE(comesTrue([&] { return secondSaw.load() > 0; }));
    cancelFirst.request_stop();
    first.join();
    second.join();
    EXPECT_TRUE(firstCancelled);
    EXPECT_EQ(hub.requests.load(), 1);
    // The second caller was told of progress up to the last byte, after the first one had left.
    EXPECT_EQ(secondSaw.load(), 400000);
    EXPECT_EQ(testsupport::readText(store.modelFile()), hub.content);
}

TEST(VerifiedModelStore, TheOnlyCallerCancelledHalfWayLeavesAPartialFileTheNextCallResumes) {
    testsupport::TempDir dir;
    Hub hub(blob(400000, 6));
    hub.delayPerChunk = std::chrono::milliseconds(2);
    auto store = storeFor(dir.path(), hub.url(), hub.content);
    // Cancelled once the first bytes are in, however long the start took.
    std::stop_source stop;
    // The stop is asked for from inside the progress callback, so some bytes have arrived by then
    // and there is something to resume.
    EXPECT_THROW(store.download(
                     [&](const VerifiedModelStore::Progress& p) {
                         if (p.receivedBytes > 0) stop.request_stop();
                     },
                     stop.get_token()),
                 platform::CancelledError);
    // The abandoned work lets go of the lock file before the next one can take it.
    hub.delayPerChunk = std::chrono::milliseconds(0);
    store.download();
    EXPECT_EQ(testsupport::readText(store.modelFile()), hub.content);
    std::string range = hub.range();
    // rfind from position 0 tests whether the text starts with "bytes=". A download begun afresh
    // sends no range and would stop the test here.
    ASSERT_EQ(range.rfind("bytes=", 0), 0u) << range;
    // Skips the six characters of "bytes=" and reads up to the dash: "bytes=4096-" gives 4096.
    // Where the stop took hold varies, so any offset above 0 will do.
    EXPECT_GT(std::stoul(range.substr(6)), 0u);
}

TEST(VerifiedModelStore, AnotherProcessHoldingTheLockInstallsTheModelThisOneThenUses) {
    testsupport::TempDir dir;
    Hub hub(blob(10000, 7));
    auto store = storeFor(dir.path(), hub.url(), hub.content);
    // Written before the fork, so the child finds it whole and only has to copy it into place.
    auto ready = dir.write("ready.bin", hub.content);
    fs::create_directories(store.directory());
    pid_t child = ::fork();
    // Only the thread that called fork goes on in the child; the hub's server threads don't. It
    // leaves through _exit, which runs no destructors, so the objects it has in common with the
    // parent aren't torn down twice.
    if (child == 0) {
        auto lock = platform::FileLock::onFile(store.lockFile(), platform::LockWait::forever());
        // Keeps the lock held long enough for the parent to see it taken and to start waiting for
        // it.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        // The model is put in place while the lock is still held; the lock goes when the process
        // ends.
        fs::copy_file(ready, store.modelFile());
        ::_exit(0);
    }
    // The other process holds the lock (a try of this one's fails) before
    // this one asks.
    ASSERT_TRUE(comesTrue([&] { return !platform::FileLock::tryOnFile(store.lockFile()).has_value(); }));
    // Has to wait for the lock and then look for the model again. Going by what it saw before the
    // wait, it would fetch a model that is already there.
    EXPECT_EQ(store.download(), store.modelFile());
    int status = 0;
    ::waitpid(child, &status, 0);
    // The hub could have served the model at any time, so a count of 0 shows that the other
    // process's copy was used.
    EXPECT_EQ(hub.requests.load(), 0);
}

}  // namespace
