#include "scribwell/core/Engines/ModelWatch.h"

#include <condition_variable>
#include <iostream>

#include "platform/dispatch/Tasks.h"

namespace scribwell {
namespace fs = std::filesystem;

ModelWatch::ModelWatch(std::vector<Watched> models, Handler handler, std::optional<std::chrono::milliseconds> every)
    : handler_(std::move(handler)) {
    for (auto& model : models) seen_.push_back({std::move(model), std::nullopt, std::nullopt, std::nullopt});
    if (!every) return;
    thread_ = platform::spawn([this, interval = *every](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        while (!stop.stop_requested()) {
            look(stop);
            std::unique_lock lock(mutex);
            wake.wait_for(lock, stop, interval, [] { return false; });
        }
    });
}

ModelWatch::~ModelWatch() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

std::optional<ModelWatch::Print> ModelWatch::printOf(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(file, ec))) return std::nullopt;
    const auto bytes = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    const auto modified = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return Print{static_cast<int64_t>(bytes),
                 std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count()};
}

void ModelWatch::look(std::stop_token stop) {
    std::lock_guard lock(looking_);
    for (auto& seen : seen_) {
        if (stop.stop_requested()) return;
        try {
            lookAt(seen, stop);
        } catch (const platform::CancelledError&) {
            return;
        } catch (const std::exception& e) {
            // A folder that can't be read now is looked at again next time.
            std::cerr << "couldn't look at the " << seen.model.engine << " model: " << e.what() << "\n";
        }
    }
}

void ModelWatch::lookAt(Seen& seen, std::stop_token stop) {
    using Kind = VerifiedModelStore::State::Kind;
    const VerifiedModelStore& store = seen.model.store;
    const std::string& engine = seen.model.engine;
    auto state = store.state();
    const auto print = printOf(store.modelFile());
    // A file not checked yet is judged once it has looked the same twice:
    // one still being copied in keeps growing.
    const bool settled = seen.kind && print && seen.print == print;
    if (state.kind == Kind::unchecked && settled && seen.unanswered != print) {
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
            seen.print = printOf(store.modelFile());
            if (handler_) handler_(engine, Event::refused);
            return;
        } catch (const std::exception& e) {
            // The check could not run, or the file could not be read: nothing
            // is known against the file, and it is not asked again until it changes.
            if (stop.stop_requested()) throw platform::CancelledError();
            seen.unanswered = print;
            std::cerr << "couldn't check the " << engine << " model put in place: " << e.what() << "\n";
        }
        state = store.state();
    }
    const bool becameReady = state.kind == Kind::ready && seen.kind && *seen.kind != Kind::ready;
    seen.kind = state.kind;
    seen.print = print;
    if (becameReady && handler_) handler_(engine, Event::ready);
}

}  // namespace scribwell
