// The logon Run value Windows keeps for ensureAutoStart. The test user's own value, if any, is
// put back afterwards.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/system.h"

namespace pelicove::platform {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The value as its reader sees it; nothing when there is none. Anything but a string is shown
// as "<type N>".
std::optional<std::wstring> runValue() {
  DWORD type = 0, bytes = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"Pelicove", RRF_RT_ANY | RRF_NOEXPAND, &type,
                   nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"Pelicove", RRF_RT_ANY | RRF_NOEXPAND, &type,
                   text.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type != REG_SZ) return L"<type " + std::to_wstring(type) + L">";
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

void setRunValue(const std::optional<std::wstring>& value) {
  if (!value) {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Pelicove");
    return;
  }
  RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Pelicove", REG_SZ, value->c_str(),
                  static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
}

class RunValue : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = runValue(); }
  void TearDown() override { setRunValue(saved_); }

 private:
  std::optional<std::wstring> saved_;
};

TEST_F(RunValue, WrittenQuotedEveryTimeAndRemoved) {
  struct Case {
    fs::path exe;
    std::wstring value;
  } cases[] = {
      {L"C:\\Program Files\\Pelicove\\pelicove.exe",
       L"\"C:\\Program Files\\Pelicove\\pelicove.exe\""},
      {L"C:/Users/J\u00f6rg/\u7167\u7247/pelicove.exe",
       L"\"C:\\Users\\J\u00f6rg\\\u7167\u7247\\pelicove.exe\""},
  };
  for (const auto& c : cases) {
    setRunValue(L"\"C:\\elsewhere\\old.exe\" --hidden");
    ensureAutoStart({}, c.exe);
    EXPECT_EQ(runValue(), c.value);
  }
  // The stored size takes the terminating zero in (RegGetValueW would add a missing one).
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  DWORD bytes = 0;
  const LSTATUS rc = RegQueryValueExW(key, L"Pelicove", nullptr, nullptr, nullptr, &bytes);
  RegCloseKey(key);
  ASSERT_EQ(rc, ERROR_SUCCESS);
  EXPECT_EQ(bytes, (cases[1].value.size() + 1) * sizeof(wchar_t));

  ensureAutoStart({}, {});  // no executable: nothing changes
  EXPECT_EQ(runValue(), cases[1].value);
  removeAutoStart({});
  EXPECT_EQ(runValue(), std::nullopt);
  removeAutoStart({});  // nothing to remove: ignored
}

}  // namespace
}  // namespace pelicove::platform
#endif
