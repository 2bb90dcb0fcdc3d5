// libgcrypt wants one initialisation per process before its first use, from one thread.
#pragma once

namespace pelicove::platform::win {

// Initialises libgcrypt once (thread-safe); every function of the seams that calls libgcrypt
// calls this first.
void ensureLibgcrypt();

}  // namespace pelicove::platform::win
