#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kravik {

inline constexpr const char* kKravikErrorDomain = "com.brinmoor.kravik.error";

struct KRVError {
  std::string domain = kKravikErrorDomain;
  int64_t code = 0;
  std::string description;
  // The description of the error's user information, when it has any.
  std::optional<std::string> userInfoDescription = std::nullopt;
};

}  // namespace kravik
