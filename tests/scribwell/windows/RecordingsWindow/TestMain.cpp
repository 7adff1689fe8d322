// The recordings window's tests run in one fixed place and region: Berlin
// time (UTC+1 in winter), a British locale (weeks start on Monday), on a
// private session bus with an offscreen application, and with one private
// sound server for the whole process.
#include <stdlib.h>
#include <time.h>

#include <memory>


#include "PrivateBus.h"
#include "platform/fs/FileLock.h"
#include "platform/audio/PulseConnection.h"
#include "tests/support/PulseServer.h"

namespace {
struct FixedPlace {
    FixedPlace() {
        setenv("TZ", "Europe/Berlin", 1);
        setenv("LANG", "en_GB.UTF-8", 1);
        unsetenv("LC_ALL");
        unsetenv("LC_TIME");
        tzset();
        // The windows run on this thread, which the application marks as its window thread.
        platform::LockWait::markWindowThread();
    }
};
const FixedPlace place;

std::unique_ptr<testsupport::PulseServer> server;

class SoundServer : public ::testing::Environment {
public:
    // The program's connection ends as the application ends it; then the
    // server goes while the program still runs.
    void TearDown() override {
        platform::PulseConnection::endShared();
        server.reset();
    }
};

auto* const sound = ::testing::AddGlobalTestEnvironment(new SoundServer);
auto* const environment = ::testing::AddGlobalTestEnvironment(new testbus::BusEnvironment);
}  // namespace

namespace fixtures {
bool soundServer() {
    if (!server && testsupport::PulseServer::available()) server = std::make_unique<testsupport::PulseServer>();
    return server != nullptr;
}

testsupport::PulseServer& theSoundServer() { return *server; }
}  // namespace fixtures
