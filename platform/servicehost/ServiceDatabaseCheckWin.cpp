/*
 * An empty check, so callers need no platform branch of their own.
 */
#include "platform/servicehost/ServiceDatabaseCheck.h"

namespace ServiceHost {

void CheckServiceDatabase() {}

}  // namespace ServiceHost
