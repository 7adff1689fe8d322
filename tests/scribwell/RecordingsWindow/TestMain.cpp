// The recordings window's tests run in one fixed place and region: Berlin
// time (UTC+1 in winter), a British locale (weeks start on Monday), on a
// private session bus with an offscreen application.
#include <stdlib.h>
#include <time.h>

#include "PrivateBus.h"

namespace {
struct FixedPlace {
    FixedPlace() {
        setenv("TZ", "Europe/Berlin", 1);
        setenv("LANG", "en_GB.UTF-8", 1);
        unsetenv("LC_ALL");
        unsetenv("LC_TIME");
        tzset();
    }
};
const FixedPlace place;
auto* const environment = ::testing::AddGlobalTestEnvironment(new testbus::BusEnvironment);
}  // namespace
