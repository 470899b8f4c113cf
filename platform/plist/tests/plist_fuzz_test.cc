// Every input the list reader's fuzzers kept (their corpus, seeded with
// the hostile shapes of the reader's tests scaled down and with ordinary
// lists, and any input that once failed) holds the reader's contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "list_fuzz_one.h"
#include "test_support/temp_dir.h"

namespace {

// The inputs of one folder whose place in name order is `shard` modulo
// `shards`; how many there were.
std::size_t Replay(const char* folder, std::size_t shard = 0, std::size_t shards = 1) {
  const std::filesystem::path dir = std::filesystem::path(PLIST_FUZZ_DIR) / folder;
  if (!std::filesystem::is_directory(dir)) return 0;
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename().string().front() == '.') continue;
    inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  std::size_t replayed = 0;
  for (std::size_t i = shard; i < inputs.size(); i += shards) {
    SCOPED_TRACE(inputs[i].string());
    EXPECT_EQ(plist_fuzz::CheckListBytes(test_support::ReadFile(inputs[i].string())), "");
    ++replayed;
  }
  return replayed;
}

// A few tests a folder, so that the sanitizer build replays them side by
// side, each well within the time limit of one test on a busy machine (a
// binary input that expands to the bound of values takes seconds there).
constexpr std::size_t kShards = 4;

struct FolderShard {
  const char* folder;
  std::size_t shard;
};

void PrintTo(const FolderShard& shard, std::ostream* out) { *out << shard.folder << ", shard " << shard.shard; }

class PlistFuzzCorpus : public ::testing::TestWithParam<FolderShard> {};

TEST_P(PlistFuzzCorpus, KeptInputsHoldTheContract) {
  EXPECT_GT(Replay(GetParam().folder, GetParam().shard, kShards), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Shards, PlistFuzzCorpus,
    ::testing::Values(FolderShard{"corpus/xml", 0}, FolderShard{"corpus/xml", 1}, FolderShard{"corpus/xml", 2},
                      FolderShard{"corpus/xml", 3}, FolderShard{"corpus/binary", 0}, FolderShard{"corpus/binary", 1},
                      FolderShard{"corpus/binary", 2}, FolderShard{"corpus/binary", 3}),
    [](const ::testing::TestParamInfo<FolderShard>& info) {
      const std::string folder = info.param.folder;
      return folder.substr(folder.find('/') + 1) + std::to_string(info.param.shard);
    });

TEST(PlistFuzz, InputsThatOnceFailedHoldTheContract) { Replay("found"); }

}  // namespace
