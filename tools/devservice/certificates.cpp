/*
 * Produces the CA and server certificate files that the HTTPS server and the relay node load.
 * ensureCertificates first asks stillUsable whether the files in the state folder can be kept, and
 * returns their paths unchanged if so. Otherwise it makes a key and a self-signed CA, then a
 * second key and a server certificate signed by that CA, and writes all four as PEM. OpenSSL
 * objects are held in unique_ptr types with their own free functions, so an early error return
 * releases them.
 */
#include "devservice/certificates.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "platform/files.h"
#include "platform/tls.h"

namespace pelicove::devservice {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// 86400 seconds.
constexpr long kDay = 24 * 60 * 60;

Result<KeyPtr> newKey() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (key == nullptr) return fail(platform::tlsErrorText("certificate key"));
  return KeyPtr(key, EVP_PKEY_free);
}

// The context names issuer and subject because some values are computed from them: "hash" digests
// the subject's public key, and "keyid" copies the issuer's key identifier. The public key must
// therefore be set on cert before this is called.
Status addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  // ctx starts uninitialised, so its config database pointer has to be cleared; the values passed
  // here are complete strings and need no config file.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return fail(platform::tlsErrorText("certificate extension"));
  // X509_add_ext stores its own copy, so ext is freed whether or not the call worked; -1 appends
  // at the end.
  int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (added != 1) return fail(platform::tlsErrorText("certificate extension"));
  return {};
}

// What differs between the two certificates; the names and the days count are read by
// makeCertificate, and ca picks the extension set.
struct CertSpec {
  std::string commonName;
  bool ca = false;
  std::string altNames;  // "IP:127.0.0.1,DNS:localhost"; empty for the CA
  long days = 0;
};

// Signs with issuerKey; a null issuer makes the certificate self-signed.
Result<CertPtr> makeCertificate(const CertSpec& wanted, EVP_PKEY* key, X509* issuer,
                                EVP_PKEY* issuerKey) {
  CertPtr cert(X509_new(), X509_free);
  if (!cert) return fail(platform::tlsErrorText("certificate"));
  X509* x = cert.get();
  X509_set_version(x, X509_VERSION_3);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
  // 127 random bits keep the serial positive and within 16 bytes, and make a repeat between
  // regenerated certificates very unlikely.
  if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x)) == nullptr)
    return fail(platform::tlsErrorText("certificate serial"));
  // An hour of slack for peers whose clocks run a little behind.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  // Counted from now, not from notBefore: 825 days is 71,280,000 seconds ahead.
  X509_gmtime_adj(X509_getm_notAfter(x), wanted.days * kDay);
  X509_set_pubkey(x, key);
  // This is the certificate's own name object, edited in place, so there is nothing to set back or
  // free.
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Pelicove development"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(wanted.commonName.c_str()), -1,
                             -1, 0);
  // For a self-signed certificate x is its own issuer, so its subject must be filled in before the
  // issuer name is copied from it.
  X509* signer = issuer != nullptr ? issuer : x;
  X509_set_issuer_name(x, X509_get_subject_name(signer));

  // Each later step runs only while st is still good, so the first failure is the one returned.
  Status st;
  if (wanted.ca) {
    st = addExtension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
    if (st) st = addExtension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server certificate's "keyid" extension is taken from this identifier, so the CA must
    // carry it.
    if (st) st = addExtension(x, signer, NID_subject_key_identifier, "hash");
  } else {
    st = addExtension(x, signer, NID_basic_constraints, "critical,CA:FALSE");
    if (st) st = addExtension(x, signer, NID_key_usage, "critical,digitalSignature");
    if (st) st = addExtension(x, signer, NID_ext_key_usage, "serverAuth");
    if (st) st = addExtension(x, signer, NID_subject_alt_name, wanted.altNames);
    if (st) st = addExtension(x, signer, NID_authority_key_identifier, "keyid");
  }
  if (!st) return st.takeError();
  // Signing comes last because the signature covers every field and extension set above. The
  // return value is the signature length, with 0 for failure.
  if (X509_sign(x, issuerKey, EVP_sha256()) == 0)
    return fail(platform::tlsErrorText("certificate signature"));
  return cert;
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  // data points into the BIO's own buffer, so the text is copied out before the caller's BioPtr
  // frees it.
  long len = BIO_get_mem_data(bio, &data);
  return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
}

std::string certPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  return bioText(bio.get());
}

// The null cipher and password arguments give unencrypted PEM, which a server can load without a
// prompt.
std::string keyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio.get());
}

// Returns a null pointer both when the file cannot be opened and when it holds no readable
// certificate; the caller tests for that.
CertPtr readCert(const std::filesystem::path& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  if (!bio) return CertPtr(nullptr, X509_free);
  return CertPtr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
}

// The server certificate is kept while it is signed by the CA, valid for another day and
// covers every name asked for.
bool stillUsable(const CertificateFiles& files, const std::vector<std::string>& altNames) {
  for (const auto& p : {files.caCert, files.caKey, files.serverCert, files.serverKey}) {
    if (!std::filesystem::exists(p)) return false;
  }
  auto ca = readCert(files.caCert);
  auto server = readCert(files.serverCert);
  if (!ca || !server) return false;
  // Checks only the signature against the CA's public key; dates and names are compared below. The
  // key is borrowed from ca and must not be freed.
  if (X509_verify(server.get(), X509_get0_pubkey(ca.get())) != 1) return false;
  time_t tomorrow = time(nullptr) + kDay;
  // X509_cmp_time gives a negative value for an earlier or equal time and 0 on error, so both lead
  // to a new set. A certificate with 20 hours left is replaced.
  if (X509_cmp_time(X509_get0_notAfter(server.get()), &tomorrow) <= 0) return false;
  for (const auto& name : altNames) {
    // rfind with position 0 is a prefix test. For "IP:::1" the 3 skipped characters leave "::1"; a
    // length of 0 tells OpenSSL to measure the string.
    if (name.rfind("IP:", 0) == 0) {
      if (X509_check_ip_asc(server.get(), name.c_str() + 3, 0) != 1) return false;
    } else if (name.rfind("DNS:", 0) == 0) {
      if (X509_check_host(server.get(), name.c_str() + 4, 0, 0, nullptr) != 1) return false;
    }
  }
  return true;
}

}  // namespace

Result<CertificateFiles> ensureCertificates(const std::filesystem::path& stateDir,
                                            const std::vector<std::string>& altNames) {
  CertificateFiles files{stateDir / "ca.pem", stateDir / "ca-key.pem", stateDir / "server.pem",
                         stateDir / "server-key.pem"};
  if (stillUsable(files, altNames)) return files;
  if (auto st = platform::makeDirs(stateDir, 0700); !st) return st.takeError();

  auto caKey = newKey();
  if (!caKey) return caKey.takeError();
  // With a null issuer, the CA's own key is passed both as the key to certify and as the signing
  // key.
  auto ca = makeCertificate({"Pelicove development CA", true, "", 3650}, caKey->get(), nullptr,
                            caKey->get());
  if (!ca) return ca.takeError();
  auto serverKey = newKey();
  if (!serverKey) return serverKey.takeError();
  std::string names;
  for (const auto& n : altNames) names += (names.empty() ? "" : ",") + n;
  auto server = makeCertificate({"Pelicove development service", false, names, 825},
                                serverKey->get(), ca->get(), caKey->get());
  if (!server) return server.takeError();

  Status st = platform::atomicWriteFile(files.caKey, keyPem(caKey->get()), 0600);
  if (st) st = platform::atomicWriteFile(files.serverKey, keyPem(serverKey->get()), 0600);
  // If writing stops after this step over an older set, the old CA does not verify the new server
  // certificate, so the next start makes a fresh set.
  if (st) st = platform::atomicWriteFile(files.serverCert, certPem(server->get()), 0644);
  // The CA file last: its presence with a matching server certificate marks a complete set.
  if (st) st = platform::atomicWriteFile(files.caCert, certPem(ca->get()), 0644);
  if (!st) return st.takeError();
  return files;
}

}  // namespace pelicove::devservice
