/*
 * Checks numbered records from a writer that may drop some as long as it tells how many: a record
 * is either whole and in order, or a notice of loss.
 */
#include "test_support/lost_records.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace test_support {

void ExpectKeptOrTold(const std::vector<std::string>& records, const std::string& filler, const std::regex& told,
                      int before, int total) {
  std::vector<int> kept;
  int lost = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    std::smatch count;
    if (std::regex_match(records[i], count, told)) {
      // The regex's first group must hold the count: a notice that captures 5 adds 5.
      lost += std::stoi(count[1]);
      continue;
    }
    const int number = std::atoi(records[i].c_str());
    ASSERT_EQ(records[i], std::to_string(number) + " " + filler) << "record " << i << " is torn";
    ASSERT_TRUE(kept.empty() || number > kept.back()) << number << " after " << kept.back();
    kept.push_back(number);
  }
  ASSERT_GE(kept.size(), static_cast<size_t>(before));
  // With numbers that start at 0 and rise strictly, this one check shows that none of the first
  // ones is missing: for before = 3, kept[2] must be 2.
  if (before > 0) {
    EXPECT_EQ(kept[before - 1], before - 1);
  }
  EXPECT_GT(lost, 0);
  EXPECT_EQ(static_cast<int>(kept.size()) + lost, total) << kept.size() << " records kept, " << lost << " told lost";
}

}  // namespace test_support
