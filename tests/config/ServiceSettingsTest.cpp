#include "config/ServiceSettings.h"
