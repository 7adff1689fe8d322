// Every test of this program gets a private session bus and an offscreen
// application object.
#include "PrivateBus.h"

namespace {
auto* const environment = ::testing::AddGlobalTestEnvironment(new testbus::BusEnvironment);
}
