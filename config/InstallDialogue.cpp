#include "config/InstallDialogue.h"
