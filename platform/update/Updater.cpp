/*
 * Hands each caller its own updater that does nothing, never null.
 */
#include "platform/update/Updater.h"

namespace platform {

std::unique_ptr<Updater> Updater::standard() { return std::make_unique<NullUpdater>(); }

}  // namespace platform
