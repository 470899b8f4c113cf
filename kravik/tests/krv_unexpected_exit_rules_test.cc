// Unexpected-exit detection's rules from tables: the restart test on the
// boot identity, which starts judge the last run, which runs are reported
// and the report's reason; the boot identity read from a file.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kravik/krv_unexpected_exit_rules.h"
#include "test_support/temp_dir.h"

namespace kravik {
namespace {

// In these rows both results agree: a first or changed identity counts as a restart and is to be
// stored. Without a usable current identity neither holds, so "b1" from an earlier start is not
// replaced by nothing.
TEST(KRVUnexpectedExitRules, RestartTest) {
  struct Case {
    const char* name;
    std::optional<std::string> current, stored;
    bool rebooted, store;
  };
  const Case cases[] = {
      {"first run on the machine", "b1", std::nullopt, true, true},
      {"same boot", "b1", "b1", false, false},
      {"a new boot", "b2", "b1", true, true},
      {"no identity of the machine", std::nullopt, "b1", false, false},
      {"an empty identity counts as none", "", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KRVRebootCheck check = KRVCheckReboot(c.current, c.stored);
    EXPECT_EQ(check.rebooted, c.rebooted);
    EXPECT_EQ(check.storeIdentity, c.store);
  }
}

// The input's flags stand, in order, for a restart, a version change, a debugger and a check
// already made in this process.
TEST(KRVUnexpectedExitRules, WhichStartsJudgeTheLastRun) {
  struct Case {
    const char* name;
    KRVExitCheckInput input;
    KRVExitCheckStep step;
  };
  // The last row fixes the precedence: with both the version change and the earlier check set, the
  // result is kResetToSafe, so the reset conditions have to be tested first.
  const Case cases[] = {
      {"a plain start", {false, false, false, false}, KRVExitCheckStep::kJudge},
      {"after a restart", {true, false, false, false}, KRVExitCheckStep::kResetToSafe},
      {"after a version change", {false, true, false, false}, KRVExitCheckStep::kResetToSafe},
      {"under a debugger", {false, false, true, false}, KRVExitCheckStep::kResetToSafe},
      {"a second check of the process", {false, false, false, true}, KRVExitCheckStep::kAlreadyChecked},
      {"a reset wins over a second check", {false, true, false, true}, KRVExitCheckStep::kResetToSafe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KRVDecideExitCheck(c.input), c.step);
  }
}

// The arguments are "crashed" and "left safely", and the four calls cover their whole truth table:
// either one is enough to excuse the run. The memory warning adds a second line to the reason and
// leaves the first unchanged.
TEST(KRVUnexpectedExitRules, OnlyARunThatNeitherCrashedNorLeftSafelyIsReported) {
  EXPECT_TRUE(KRVIsUnexpectedExit(false, false));
  EXPECT_FALSE(KRVIsUnexpectedExit(true, false));
  EXPECT_FALSE(KRVIsUnexpectedExit(false, true));
  EXPECT_FALSE(KRVIsUnexpectedExit(true, true));
  EXPECT_EQ(KRVUnexpectedExitReason(false), "The application did not terminate cleanly but no crash occured.");
  EXPECT_EQ(KRVUnexpectedExitReason(true),
            "The application did not terminate cleanly but no crash occured.\n"
            "The application received at least one Low Memory Warning.");
}

TEST(KRVUnexpectedExitRules, BootIdentityFromTheKernel) {
  std::optional<std::string> real = KRVReadBootIdentity();
  ASSERT_TRUE(real.has_value());
  // 32 hex digits and 4 hyphens make 36; a line break left on would make 37.
  EXPECT_EQ(real->size(), 36u) << *real;  // a UUID, without its line break
  // Two reads within one boot have to agree, or every start would look like one after a restart.
  EXPECT_EQ(KRVReadBootIdentity(), real);

  test_support::TempDir dir("kravik-boot-id");
  // Once its line break is removed, nothing is left of this file. The reader then answers nullopt,
  // as it does for a missing file, and not an empty string.
  ASSERT_TRUE(test_support::WriteFile(dir.File("empty"), "\n"));
  EXPECT_EQ(KRVReadBootIdentity(dir.File("empty")), std::nullopt);
  EXPECT_EQ(KRVReadBootIdentity(dir.File("missing")), std::nullopt);
}

}  // namespace
}  // namespace kravik
