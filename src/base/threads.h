// Threads started because of outside input (a stream, a reply of the pairing service). The system
// may refuse one (no memory, the thread limit): that is a refusal of the work, never the end of
// the process through an exception nobody catches.
#pragma once

#include <functional>
#include <thread>

#include "base/result.h"

namespace pelicove {

// The running thread, or "cannot start a thread: <reason>".
Result<std::thread> startThread(std::function<void()> work);

// Tests: while set, every start fails as it does on an exhausted system.
void refuseThreadStartsForTesting(bool refuse);

}  // namespace pelicove
