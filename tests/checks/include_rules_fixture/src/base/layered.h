// Base builds on nothing above it.
#include "platform/files.h"
