#include "ControllerFakes.h"

#include <sndfile.h>

#include <fstream>

namespace controllertest {

scribwell::MediaImportResult FakeImport::importFiles(const std::vector<scribwell::ImportRequest>& requests,
                                                     const Progress& progress) {
    std::unique_lock lock(mutex_);
    std::vector<fs::path> sources;
    for (const auto& r : requests) sources.push_back(r.source);
    batches_.push_back(sources);
    inBatch_ = true;
    released_ = false;
    changed_.notify_all();
    if (progress && !requests.empty()) {
        scribwell::MediaImportUpdate update;
        update.source = requests.front().source;
        update.total = static_cast<int>(requests.size());
        update.origin = requests.front().origin;
        lock.unlock();
        progress(update);
        lock.lock();
    }
    changed_.wait(lock, [&] { return released_ || cancelled_; });
    inBatch_ = false;
    scribwell::MediaImportResult result;
    result.cancelled = cancelled_;
    cancelled_ = false;
    if (!result.cancelled) {
        for (const auto& source : sources) {
            auto session = root_ / ("imported " + source.stem().string());
            fs::create_directories(session);
            std::ofstream(session / "meta.json") << R"({"files": {"mic": "audio.m4a"}})";
            result.imported.push_back({source, session});
        }
    }
    changed_.notify_all();
    return result;
}

void FakeImport::cancel() {
    std::lock_guard lock(mutex_);
    if (inBatch_) cancelled_ = true;
    changed_.notify_all();
}

void FakeImport::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

bool FakeImport::waitForBatch(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return inBatch_; });
}

std::vector<std::vector<fs::path>> FakeImport::batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
}

int64_t framesIn(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1;
    sf_close(f);
    return info.frames;
}

}  // namespace controllertest
