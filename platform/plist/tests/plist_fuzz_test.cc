// Every input the list reader's fuzzers kept (their corpus, seeded with
// the hostile shapes of the reader's tests scaled down and with ordinary
// lists, and any input that once failed) holds the reader's contract.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "list_fuzz_one.h"
#include "test_support/temp_dir.h"

namespace {

// The inputs of one folder; how many there were.
std::size_t Replay(const char* folder) {
  std::size_t replayed = 0;
  const std::filesystem::path dir = std::filesystem::path(PLIST_FUZZ_DIR) / folder;
  if (!std::filesystem::is_directory(dir)) return 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename().string().front() == '.') continue;
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(plist_fuzz::CheckListBytes(test_support::ReadFile(entry.path().string())), "");
    ++replayed;
  }
  return replayed;
}

// One test a folder, so that the sanitizer build replays them side by
// side (a binary input that expands to the bound of values takes seconds
// there).
TEST(PlistFuzz, KeptXmlInputsHoldTheContract) { EXPECT_GT(Replay("corpus/xml"), 0u); }

TEST(PlistFuzz, KeptBinaryInputsHoldTheContract) { EXPECT_GT(Replay("corpus/binary"), 0u); }

TEST(PlistFuzz, InputsThatOnceFailedHoldTheContract) { Replay("found"); }

}  // namespace
