// Test main shared by every test program: each test process runs with a
// private, freshly made $HOME so that no test reads or writes the real
// user's folders or another test's files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "test_support/temp_dir.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto home = std::make_unique<test_support::TempDir>("orbion-home");
  setenv("HOME", home->path().c_str(), 1);
  int rc = RUN_ALL_TESTS();
  home.reset();
  return rc;
}
