// The process may use every logical processor, whatever affinity its starter passed on.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/thread_priority.h"

namespace pelicove::platform {
namespace {

TEST(ProcessPriority, NarrowAffinityIsWidenedToTheSystemsAndTheClassKept) {
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  if ((system & (system - 1)) == 0) GTEST_SKIP() << "one logical processor";
  const DWORD priorityClass = GetPriorityClass(GetCurrentProcess());
  const DWORD_PTR lowest = system & (~system + 1);
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
  DWORD_PTR narrowed = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &narrowed, &system));
  ASSERT_EQ(narrowed, lowest) << "the narrowing itself did not hold";

  setupProcessPriority();
  DWORD_PTR now = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &now, &system));
  EXPECT_EQ(now, system);
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), priorityClass);
  (void)SetProcessAffinityMask(GetCurrentProcess(), process);
}

}  // namespace
}  // namespace pelicove::platform
#endif  // _WIN32
