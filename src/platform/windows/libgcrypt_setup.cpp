#include "platform/windows/libgcrypt_setup.h"

#include <gcrypt.h>

#include <cstdio>
#include <cstdlib>

namespace pelicove::platform::win {

void ensureLibgcrypt() {
  // A function-local static is initialised once even when threads race to it.
  static const bool ready = [] {
    if (!gcry_check_version(GCRYPT_VERSION)) {
      // Only a build that mixed headers and library of different versions gets here.
      std::fputs("libgcrypt is older than " GCRYPT_VERSION "\n", stderr);
      std::abort();
    }
    // Secrets stay in ordinary memory and are wiped where they are used; libgcrypt's secure
    // memory pool would need privileges to lock pages and is not needed for that.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
}

}  // namespace pelicove::platform::win
