// The wire format sits below the receive engine: it cannot reach up into it.
#include "receive/handlers.h"
