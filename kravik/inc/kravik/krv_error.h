#pragma once

#include <cstdint>
#include <string>

namespace kravik {

inline constexpr const char* kKravikErrorDomain = "com.brinmoor.kravik.error";

struct KRVError {
  std::string domain = kKravikErrorDomain;
  int64_t code = 0;
  std::string description;
};

}  // namespace kravik
