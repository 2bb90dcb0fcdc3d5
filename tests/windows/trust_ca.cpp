// trust-ca CA.pem: puts a development CA into the current user's Root store, so that the Windows
// receiver reaches the development service (WinHTTP trusts only the system's stores).
#include <cstdio>

#include "root_store.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust-ca CA.pem\n");
    return 2;
  }
  const auto st = pelicove::testing::setRootStoreTrust(argv[1], true);
  if (!st) {
    std::fprintf(stderr, "trust-ca: %s\n", st.error().c_str());
    return 1;
  }
  return 0;
}
