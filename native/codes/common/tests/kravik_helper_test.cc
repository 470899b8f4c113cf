// The crash-reporter facade hands every exception report to the function
// that start-up gave it, with fixed texts when the report has no exception.
#include "kravik_helper.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<std::string, std::string>> g_reports;

void Record(const char* name, const char* reason) { g_reports.emplace_back(name, reason); }

TEST(KravikHelperTest, ExceptionReportsReachTheStartUpFunction) {
  common::KravikHelper& helper = common::KravikHelper::GetInstance();
  // Before Init there is no function to call: the report is only logged.
  helper.OnExceptionCallback("early", "before start-up");
  EXPECT_TRUE(g_reports.empty());

  helper.Init(nullptr, &Record);
  helper.UpdateUserId(nullptr);
  helper.UpdateUserId("12345");
  helper.OnExceptionCallback("NSRangeException", "index 3 beyond bounds");
  helper.OnExceptionCallback(nullptr, nullptr);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"NSRangeException", "index 3 beyond bounds"},
      {"Unkonw exception", "Unknow reason"},
  };
  EXPECT_EQ(g_reports, expected);
}

}  // namespace
