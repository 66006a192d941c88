#include "platform/servicehost/ServiceDatabaseCheck.h"

void CheckServiceDatabase() {}
