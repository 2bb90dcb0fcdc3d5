// Fixture ladder, first rung for GoogleTest: the sandbox (sandbox.h) built in SetUp from the
// options a derived fixture may change first, its stream threads awaited in TearDown.
//   SandboxTest -> StreamSessionTest (stream_session.h) -> ListeningReceiverTest
//   (listening_receiver.h) -> DevkitTest (tests/integration/devkit_harness.h)
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "sandbox.h"

namespace pelicove::testing {

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override { box.build(options); }
  void TearDown() override {
    EXPECT_TRUE(box.waitIdle()) << "stream threads still running";
    // The App goes before the derived fixture's members its callbacks may use.
    box.end();
  }

  // The rungs above name the App box.app: a leaf fixture may call it `a`, a rung may not, since
  // tests name their own locals so.
  Sandbox box;
  SandboxOptions options;
  TempDir& tmp = box.tmp;
};

}  // namespace pelicove::testing
