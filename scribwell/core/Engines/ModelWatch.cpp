#include "scribwell/core/Engines/ModelWatch.h"

#include <algorithm>
#include <iostream>

#include "platform/dispatch/Tasks.h"
#include "platform/fs/OpenForWriting.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {
// Each model's folder once.
std::vector<fs::path> foldersOf(const std::vector<ModelWatch::Watched>& models) {
    std::vector<fs::path> folders;
    for (const auto& model : models)
        if (std::find(folders.begin(), folders.end(), model.store.directory()) == folders.end())
            folders.push_back(model.store.directory());
    return folders;
}
}  // namespace

ModelWatch::ModelWatch(std::vector<Watched> models, Handler handler, bool byItself)
    : handler_(std::move(handler)), folders_(foldersOf(models)) {
    const auto folders = foldersOf(models);
    for (auto& model : models) {
        const auto folder = std::find(folders.begin(), folders.end(), model.store.directory()) - folders.begin();
        seen_.push_back(Seen{std::move(model), static_cast<size_t>(folder), std::nullopt, false, std::nullopt,
                             std::nullopt, std::nullopt});
    }
    if (!byItself) return;
    thread_ = platform::spawn([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            const bool watching = lookAtAll(stop);
            auto timeout = untilSettled();
            if (!watching) timeout = std::min(timeout.value_or(unwatchedInterval), unwatchedInterval);
            folders_.wait(stop, timeout);
        }
    });
}

std::optional<std::chrono::milliseconds> ModelWatch::untilSettled() {
    std::lock_guard lock(looking_);
    std::optional<std::chrono::milliseconds> nearest;
    const auto now = std::chrono::system_clock::now();
    for (const auto& seen : seen_) {
        if (!seen.settles) continue;
        // A little past the moment, so that the store finds it settled too.
        const auto wait = std::max(std::chrono::milliseconds(0),
                                   std::chrono::ceil<std::chrono::milliseconds>(*seen.settles - now)) +
                          std::chrono::milliseconds(50);
        nearest = nearest ? std::min(*nearest, wait) : wait;
    }
    return nearest;
}

ModelWatch::~ModelWatch() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void ModelWatch::look(std::stop_token stop) { lookAtAll(stop); }

bool ModelWatch::lookAtAll(std::stop_token stop) {
    std::lock_guard lock(looking_);
    using Change = platform::FolderWatch::Change;
    for (const auto& change : folders_.changes()) {
        for (auto& seen : seen_) {
            if (seen.folder != change.folder) continue;
            // Its own file closed or moved in, or anything in a folder just
            // come into view (or whose changes were lost).
            if (change.kind == Change::Kind::whole ? change.name == seen.model.store.manifest().fileName
                                                   : change.kind != Change::Kind::other)
                seen.whole = true;
        }
    }
    const bool watching = folders_.watching();
    for (auto& seen : seen_) {
        if (stop.stop_requested()) break;
        try {
            lookAt(seen, watching, stop);
        } catch (const platform::CancelledError&) {
            break;
        } catch (const std::exception& e) {
            // A folder that can't be read now is looked at again next time.
            std::cerr << "couldn't look at the " << seen.model.engine << " model: " << e.what() << "\n";
        }
    }
    return watching;
}

void ModelWatch::lookAt(Seen& seen, bool watching, std::stop_token stop) {
    using Kind = VerifiedModelStore::State::Kind;
    const VerifiedModelStore& store = seen.model.store;
    const std::string& engine = seen.model.engine;
    auto state = store.state();
    const auto facts = VerifiedModelStore::factsOf(store.modelFile());
    // Whole as the folder's notices tell; where there are none, once it
    // has looked the same twice.
    bool whole = watching ? seen.whole : seen.kind && facts && seen.facts == facts && seen.unanswered != facts;
    seen.whole = false;
    // A file cut short that stayed as it was through its quiet period.
    if (seen.settles && std::chrono::system_clock::now() >= *seen.settles) {
        seen.settles.reset();
        whole = whole || (facts && seen.facts == facts);
    }
    bool judged = false;
    // A writer that still holds the file open tells when it is done by
    // closing it.
    if (state.kind == Kind::unchecked && whole && platform::heldOpenForWriting(store.modelFile()) != true) {
        judged = true;
        try {
            store.installedModel(stop);
            seen.unanswered.reset();
        } catch (const platform::CancelledError&) {
            throw;
        } catch (const VerifiedModelStore::Error& e) {
            using ErrorKind = VerifiedModelStore::Error::Kind;
            if (e.kind() != ErrorKind::unusableModel && e.kind() != ErrorKind::changedModel) throw;
            // Set aside: the place is empty again.
            seen.kind = store.state().kind;
            seen.facts = VerifiedModelStore::factsOf(store.modelFile());
            if (handler_) handler_(engine, Event::refused);
            return;
        } catch (const VerifiedModelStore::CutShort& e) {
            // Nothing is known against it: it is not asked again until it is
            // written or moved in again, or, while it is still arriving, once
            // its quiet period is over.
            seen.unanswered = facts;
            seen.settles = e.settles();
            if (e.incomplete() && handler_) handler_(engine, Event::incomplete);
        } catch (const std::exception& e) {
            // The check could not run, or the file could not be read: nothing
            // is known against the file, and it is not asked again until it
            // is written or moved in again.
            if (stop.stop_requested()) throw platform::CancelledError();
            seen.unanswered = facts;
            std::cerr << "couldn't check the " << engine << " model put in place: " << e.what() << "\n";
        }
        state = store.state();
    }
    const bool becameReady = state.kind == Kind::ready && (judged || (seen.kind && *seen.kind != Kind::ready));
    seen.kind = state.kind;
    seen.facts = facts;
    if (becameReady && handler_) handler_(engine, Event::ready);
}

}  // namespace scribwell
