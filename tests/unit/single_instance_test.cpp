// One receiver per data folder at the platform seam: the folder's instance lock
// (platform/instance_lock.h).
#include <gtest/gtest.h>

#include <string>

#include "os_files.h"
#include "platform/instance_lock.h"
#include "temp_dir.h"

namespace pelicove::platform {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;

TEST(InstanceLock, OneHolderAtATime) {
  TempDir tmp;
  const fs::path file = tmp.path() / "receiver.lock";
  InstanceLockAttempt first = lockInstance(file);
  ASSERT_TRUE(first.lock) << first.problem;
  // A second start reads who holds it.
  EXPECT_EQ(readFile(file), std::to_string(testing::processID()) + "\n");

  // The lock belongs to the open file: a second open in this process is refused as another
  // process's would be.
  InstanceLockAttempt second = lockInstance(file);
  EXPECT_FALSE(second.lock);
  EXPECT_TRUE(second.heldElsewhere);
  EXPECT_EQ(second.problem, "");
  EXPECT_EQ(readFile(file), std::to_string(testing::processID()) + "\n");

  first.lock.reset();
  EXPECT_TRUE(lockInstance(file).lock);
}

TEST(InstanceLock, AFolderThatCannotHoldTheFileIsAProblemNotARefusal) {
  TempDir tmp;
  InstanceLockAttempt attempt = lockInstance(tmp.path() / "missing" / "receiver.lock");
  EXPECT_FALSE(attempt.lock);
  EXPECT_FALSE(attempt.heldElsewhere);
  EXPECT_NE(attempt.problem.find(testing::missingFolderText()), std::string::npos)
      << attempt.problem;
}

}  // namespace
}  // namespace pelicove::platform
