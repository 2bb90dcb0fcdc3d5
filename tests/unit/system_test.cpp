// Facts of the system the receiver asks for (platform/system.h), the same on every system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/system.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace pelicove::platform {
namespace {

TEST(SystemFacts, ExecutableAndHostName) {
  auto exe = executablePath();
  ASSERT_TRUE(exe.ok()) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->stem(), "unit_tests");
  auto host = hostName();
  ASSERT_TRUE(host.ok()) << host.error();
  EXPECT_FALSE(host->empty());
  EXPECT_EQ(computerName(), *host);
}

// Values reach the core as UTF-8, and only variables do: Windows keeps each drive's current
// folder in the environment too, as "=C:=C:\dir".
TEST(SystemFacts, EnvironmentAsUTF8) {
  const std::string value = "J\xc3\xb6rg \xe7\x85\xa7\xe7\x89\x87=1";
#ifdef _WIN32
  ASSERT_TRUE(SetEnvironmentVariableW(L"PELICOVE_TEST_VALUE", L"J\u00f6rg \u7167\u7247=1"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"=Q:", L"Q:\\photos"));
  // Names do not depend on case on Windows: the core asks for them in capitals.
  ASSERT_TRUE(SetEnvironmentVariableW(L"Pelicove_Mixed_Case", L"x"));
#else
  ASSERT_EQ(setenv("PELICOVE_TEST_VALUE", value.c_str(), 1), 0);
#endif
  const auto env = processEnvironment();
#ifdef _WIN32
  SetEnvironmentVariableW(L"PELICOVE_TEST_VALUE", nullptr);
  SetEnvironmentVariableW(L"=Q:", nullptr);
  SetEnvironmentVariableW(L"Pelicove_Mixed_Case", nullptr);
  EXPECT_EQ(env.count("PELICOVE_MIXED_CASE"), 1u);
#else
  unsetenv("PELICOVE_TEST_VALUE");
#endif
  ASSERT_EQ(env.count("PELICOVE_TEST_VALUE"), 1u);
  EXPECT_EQ(env.at("PELICOVE_TEST_VALUE"), value);
  EXPECT_EQ(env.count("PATH"), 1u);
  for (const auto& [name, text] : env) {
    EXPECT_FALSE(name.empty() || name.front() == '=') << name << "=" << text;
  }
}

}  // namespace
}  // namespace pelicove::platform
