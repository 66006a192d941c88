#include "platform/servicehost/HangUp.h"

void KeepRunningAfterHangUp() {}
