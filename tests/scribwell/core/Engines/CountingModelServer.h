#pragma once
// A model's server on 127.0.0.1 that answers every request with the model's
// bytes and counts the requests, for tests that show when a model is fetched
// and when it is not.
#include <atomic>
#include <string>

#include "platform/crypto/Sha256.h"
#include "scribwell/core/Engines/VerifiedModelStore.h"
#include "tests/support/LoopbackServer.h"

namespace testsupport {

struct CountingModelServer {
    const std::string model = "GGUF" + std::string(4092, 'g');
    LoopbackServer hub;
    std::atomic<int> requests = 0;

    CountingModelServer() {
        hub.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.set_content(model, "application/octet-stream");
        });
        hub.start();
    }
    // The manifest of that model, saved as `file`.
    scribwell::VerifiedModelStore::Manifest manifest(const std::string& file) const {
        return {"gigaam-test", file, "main", hub.baseUrl() + "/" + file, static_cast<int64_t>(model.size()),
                platform::Sha256::hex(model)};
    }
};

}  // namespace testsupport
