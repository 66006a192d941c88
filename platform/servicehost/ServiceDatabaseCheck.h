#pragma once
// The check an installation or removal makes of the machine's service
// database before it changes anything.

namespace ServiceHost {

// On Linux the platform root and its registry store must be safe (see
// PlatformRoot.h); a fault raises EOSError naming the path and what is wrong,
// as a manager that cannot be opened does. On Windows the system guards its
// own manager and registry: there is nothing to check.
void CheckServiceDatabase();

}  // namespace ServiceHost
