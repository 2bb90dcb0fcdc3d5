// What only the system's data protection has: blobs it made under a key the receiver cannot use.
#ifdef _WIN32
#include <windows.h>

#include <wincrypt.h>

#include <dpapi.h>
#include <gtest/gtest.h>

#include "platform/data_protection.h"

namespace pelicove::platform {
namespace {

// The system's blob of plain, sealed with extra entropy the receiver never passes: it stands
// for a blob of another user's, which no process of this user can open either.
Bytes foreignBlob(ByteView plain) {
  Bytes entropy = toBytes("another user's key");
  DATA_BLOB in{static_cast<DWORD>(plain.size()), const_cast<BYTE*>(plain.data())};
  DATA_BLOB extra{static_cast<DWORD>(entropy.size()), entropy.data()};
  DATA_BLOB out{};
  EXPECT_TRUE(
      CryptProtectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  Bytes blob(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return blob;
}

TEST(WindowsDataProtection, ABlobUnderAnotherKeyIsRecognisedAndDoesNotOpen) {
  auto dp = userKeyDataProtection({});
  const Bytes secret(32, 0x5c);
  const Bytes blob = foreignBlob(secret);
  ASSERT_FALSE(blob.empty());
  EXPECT_TRUE(dp->isProtectedBlob(blob));
  auto out = dp->unprotect(blob);
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().find("protected blob does not verify"), std::string::npos) << out.error();
}

}  // namespace
}  // namespace pelicove::platform
#endif
