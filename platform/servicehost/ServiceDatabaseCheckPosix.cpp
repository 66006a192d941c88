/*
 * Checks the platform root first, then the registry store that lies inside it.
 */
#include "platform/servicehost/ServiceDatabaseCheck.h"

#include "platform/runtime/PlatformRoot.h"

namespace ServiceHost {

void CheckServiceDatabase() {
  Platform::EnsureRoot();
  Platform::CheckRootStore(Platform::RootPath() / "registry.db");
}

}  // namespace ServiceHost
