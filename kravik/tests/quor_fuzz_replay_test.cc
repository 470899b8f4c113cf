// Every input the reader's fuzzer kept (its corpus and any input that once
// failed) goes through the reader again: none may fail or read out of bounds.
#include <gtest/gtest.h>

#include <filesystem>

#include "quor_fuzz_one.h"
#include "test_support/temp_dir.h"

namespace kravik {
namespace {

TEST(QuorFuzzReplay, KeptInputsReadWithinBoundsAndRoundTrip) {
  size_t replayed = 0;
  for (const char* folder : {"corpus", "found"}) {
    std::filesystem::path dir = std::filesystem::path(KRAVIK_FUZZ_DIR) / folder;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.is_regular_file() || entry.path().filename().string().front() == '.') continue;
      std::string bytes = test_support::ReadFile(entry.path().string());
      EXPECT_TRUE(QuorFuzzOne(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) << entry.path();
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u);
}

}  // namespace
}  // namespace kravik
