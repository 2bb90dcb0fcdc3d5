// The explicit exit: the network side stops once, every manual pairing session is forgotten, and
// a marker holds automatic transfers back until an iPhone pairs afresh.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>

#include "app/app.h"
#include "base/result.h"

namespace pelicove {

inline constexpr std::chrono::milliseconds kExitBackstop{200};

// At most once per process; a second call waits for the first and returns. Closes the listeners
// and every live connection after forgetting the sessions.
void shutdown(App& a);

// The ordinary end (a stop request, or the front end returning): every stream ends through its
// usual path, which saves what it holds, and loops see shutting down; sessions stay as they are.
// Waits up to timeout for the stream threads.
void ordinaryEnd(App& a, std::chrono::milliseconds timeout);

// Empties the sessions and the resume map in memory and on disk and writes the marker.
Status invalidateSessionsForExplicitExit(App& a);

// "Exit Pelicove": shutdown (when there is an App), then the front end's own teardown, which
// ends its loop; endProcess runs 200 ms later whatever the loop does.
void exitFromTray(
    App* a, const std::function<void()>& closeFrontEnd,
    std::function<void()> endProcess = [] { std::_Exit(0); });

}  // namespace pelicove
