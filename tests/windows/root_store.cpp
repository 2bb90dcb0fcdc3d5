/*
 * Adds the certificates of a PEM file to the current user's Root store or removes them, as one
 * flag says. A read error returns before the store is opened, so nothing has changed by then.
 */
#include "root_store.h"

// windows.h first: wincrypt.h needs its types.
#include <windows.h>

#include <wincrypt.h>

#include "platform/windows/pem_certificates.h"

namespace pelicove::testing {

Status setRootStoreTrust(const std::string& pemFile, bool trusted) {
  auto certs = platform::win::readPemCertificates(pemFile, "CA");
  if (!certs) return fail(certs.error());
  HCERTSTORE root =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (root == nullptr) return fail("no Root store");
  bool ok = true;
  for (const auto& der : *certs) {
    const auto* bytes = reinterpret_cast<const BYTE*>(der.data());
    const auto size = static_cast<DWORD>(der.size());
    if (trusted) {
      // After one failed addition the short circuit skips the later ones, and nothing here undoes
      // those already made.
      ok = ok && CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, bytes, size,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
      continue;
    }
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, bytes, size);
    if (cert == nullptr) continue;
    // CERT_FIND_EXISTING matches against a context, hence the one built from the DER bytes. A
    // certificate that is not in the store leaves ok as it was.
    PCCERT_CONTEXT found =
        CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
    if (found != nullptr) ok = ok && CertDeleteCertificateFromStore(found);
    CertFreeCertificateContext(cert);
  }
  CertCloseStore(root, 0);
  if (!ok) return fail("Root store: error " + std::to_string(GetLastError()));
  return {};
}

}  // namespace pelicove::testing
