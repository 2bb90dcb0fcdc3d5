// Background bookkeeping runs below the threads that receive, so a core it keeps busy for
// seconds does not delay one that holds a lock a stream waits for.
#pragma once

namespace pelicove::platform {

// Lowers the calling thread's priority for the rest of its life. A failure is ignored: the work
// then runs at the usual priority.
void lowerThisThreadPriority();

}  // namespace pelicove::platform
