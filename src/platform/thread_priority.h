// Background bookkeeping runs below the threads that receive, so a core it keeps busy for
// seconds does not delay one that holds a lock a stream waits for. The process itself keeps its
// priority class and may use every logical processor.
#pragma once

namespace pelicove::platform {

// Lowers the calling thread's priority for the rest of its life. A failure is ignored: the work
// then runs at the usual priority.
void lowerThisThreadPriority();

// Called once at start, before any thread exists: lets the process run on all the system's
// logical processors when whoever started it allowed fewer. The priority class stays as it is.
// A failure is ignored.
void setupProcessPriority();

}  // namespace pelicove::platform
