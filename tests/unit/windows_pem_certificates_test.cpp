// The PEM reader behind the Windows HTTPS and TLS clients' extra trusted roots: every
// certificate block in order, whatever the line ends, and the errors the Linux clients give.
#ifdef _WIN32

#include "platform/windows/pem_certificates.h"

#include <gtest/gtest.h>

#include "platform/windows/wide.h"
#include "sandbox/temp_dir.h"

namespace pelicove::testing {
namespace {

TEST(WindowsPemCertificatesTest, ReadsEveryBlockOrSaysWhyNot) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> certs;
    const char* errorPart;
  };
  const Case cases[] = {
      {"two blocks among other text, line ends of both kinds",
       "a comment\n-----BEGIN CERTIFICATE-----\r\nAAEC\r\n-----END CERTIFICATE-----\r\n"
       "-----BEGIN PRIVATE KEY-----\nBBBB\n-----END PRIVATE KEY-----\n"
       "-----BEGIN CERTIFICATE-----\nAwQF\nBgc=\n-----END CERTIFICATE-----\n",
       {std::string("\x00\x01\x02", 3), std::string("\x03\x04\x05\x06\x07", 5)},
       nullptr},
      {"no certificate block",
       "-----BEGIN PRIVATE KEY-----\nBBBB\n-----END PRIVATE KEY-----\n",
       {},
       "no PEM certificate"},
      {"a block that never ends", "-----BEGIN CERTIFICATE-----\nAAEC\n", {}, "no PEM certificate"},
      {"a block that is not Base64",
       "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n",
       {},
       "cannot use a certificate"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir.path() / "roots.pem";
    writeFile(file, c.text);
    auto certs = platform::win::readPemCertificates(platform::win::utf8Of(file), "extra roots");
    if (c.errorPart == nullptr) {
      ASSERT_TRUE(certs.ok()) << certs.error();
      EXPECT_EQ(*certs, c.certs);
    } else {
      ASSERT_FALSE(certs.ok());
      EXPECT_NE(certs.error().find(c.errorPart), std::string::npos) << certs.error();
      EXPECT_NE(certs.error().find("extra roots"), std::string::npos) << certs.error();
    }
  }
  auto missing = platform::win::readPemCertificates(
      platform::win::utf8Of(dir.path() / "missing.pem"), "extra roots");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("cannot read the file"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace pelicove::testing

#endif  // _WIN32
