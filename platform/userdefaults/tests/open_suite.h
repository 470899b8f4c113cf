#pragma once

// The suite a test uses, opened as a program opens it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "user_defaults.h"

namespace user_defaults_test {

inline std::unique_ptr<orbion_platform::UserDefaults> OpenSuite(const std::string& suite = "com.brinmoor.test") {
  std::string error;
  auto defaults = orbion_platform::UserDefaults::Open(suite, &error);
  EXPECT_TRUE(defaults) << error;
  return defaults;
}

}  // namespace user_defaults_test
