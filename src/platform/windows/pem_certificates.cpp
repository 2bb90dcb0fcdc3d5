/*
 * Reads a PEM file whole and turns its certificate blocks, one after another, into DER strings
 * through CryptStringToBinaryA. A block that fails to decode fails the entire call, so
 * certificates decoded before it are dropped. Text outside the blocks is skipped.
 */
#include "platform/windows/pem_certificates.h"

#include <windows.h>

#include <wincrypt.h>

#include <filesystem>
#include <string_view>

#include "platform/files.h"
#include "platform/windows/wide.h"

namespace pelicove::platform::win {

Result<std::vector<std::string>> readPemCertificates(const std::string& path,
                                                     const std::string& what) {
  // A path made from the wide text, since a narrow one is not read as UTF-8 here.
  auto read = readFile(std::filesystem::path(wideOf(path)));
  if (!read) return fail(what + " " + path + ": cannot read the file");
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  const std::string& pem = *read;
  std::vector<std::string> certs;
  size_t at = 0;
  for (;;) {
    const size_t begin = pem.find(kBegin, at);
    if (begin == std::string::npos) break;
    const size_t end = pem.find(kEnd, begin + kBegin.size());
    // A header with no footer after it, as in a truncated file, ends the scan without an error of
    // its own, and the blocks before it still count.
    if (end == std::string::npos) break;
    at = end + kEnd.size();
    // The block with its header and footer lines, as CRYPT_STRING_BASE64HEADER expects it.
    const std::string block = pem.substr(begin, at - begin);
    DWORD size = 0;
    // With a null buffer the call only reports the decoded length, which sizes the string for the
    // second call.
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr) ||
        size == 0) {
      return fail(what + " " + path + ": cannot use a certificate of the file");
    }
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                              nullptr, nullptr)) {
      return fail(what + " " + path + ": cannot use a certificate of the file");
    }
    // The second call sets size to the bytes it wrote, so the string is cut to that.
    der.resize(size);
    certs.push_back(std::move(der));
  }
  if (certs.empty()) return fail(what + " " + path + ": no PEM certificate in the file");
  return certs;
}

}  // namespace pelicove::platform::win
