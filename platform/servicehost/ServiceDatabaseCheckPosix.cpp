#include "platform/servicehost/ServiceDatabaseCheck.h"

#include "platform/runtime/PlatformRoot.h"

void CheckServiceDatabase() {
  Platform::EnsureRoot();
  Platform::CheckRootStore(Platform::RootPath() / "registry.db");
}
