// The error-code table: every row by its own code, the starred rows by
// codes that only they match, the order of the look-up, the unknown code
// and the display text.

#include <gtest/gtest.h>

#include <vector>

#include "CRErrorCode.h"

namespace {

// The three escaped bytes are the UTF-8 form of the full-width comma. The last escape ends at "p"
// because that is no hex digit; a letter from a to f there would be read as part of it. Messages
// are compared byte for byte, so an ASCII comma would not match.
const std::string kSessionExpired = "Login session expired\xEF\xBC\x8Cplesae login again";

struct Case {
  int64_t code;
  // Zero stands for no sub-code in the look-up: the keys for (-7, 0) below start at "-7", with no
  // pair key before it.
  int64_t sub;
  std::string message;
};

// The first key that has a row wins, from the most exact to the widest. So 30202 with 20 stops at
// its pair, while 30202 with 21 finds no row until "30***".
TEST(CRErrorCode, EveryRowAndTheLookupOrder) {
  // A star replaces one digit and the key keeps its length, so 1012 tries "101*" and does not
  // reach the rows for 101 or 10105. The codes -1 to -9 lose their only digit and fall under "0*";
  // -10 does not, and stays unknown.
  const Case cases[] = {
      // exact pairs
      {20003, 21008, "Sorry, you haven't got the qualification"},
      {20003, 31212, "The account has no test permissions"},
      {20003, 22001, kSessionExpired},
      {20003, 22003, kSessionExpired},
      {20403, 22022, "Your last game is being archived, please try again later"},
      {20403, 23003, kSessionExpired},
      {20403, 23004, kSessionExpired},
      {30202, 20, "Your last game is being archived, please try again later"},
      {30503, 9, "Your last game is being archived, please try again later"},
      // exact codes (beating their starred rows)
      {101, 0, "Startup failed, please check your network connection"},
      {201, 0, "Startup failed, please check your network connection"},
      {301, 0, "Startup failed, please check your network connection"},
      {20001, 0, "Startup failed, please check your network connection"},
      {20101, 0, "Startup failed, please check your network connection"},
      {20201, 0, "Startup failed, please check your network connection"},
      {20203, 0, "The appliction is outdated, please update to the latest version"},
      {20401, 0, "Startup failed, please check your network connection"},
      {30106, 0, "Network error, game ended"},
      {30107, 0, "Network error, game ended"},
      {30108, 0, "Network error, game ended"},
      {30110, 0, "Network error, game ended"},
      {30201, 0, "Unexpected error occurred, game ended"},
      {30410, 0, "Game ended due to no action for a while"},
      {30504, 0, "Network error, game ended"},
      // one star
      {5, 0, "Failed to initialize CIRRA"},
      {0, 0, "Failed to initialize CIRRA"},
      {-1, 0, "Failed to initialize CIRRA"},
      {-9, 0, "Failed to initialize CIRRA"},
      {10105, 0, "Failed to test speed, please check your network connection"},
      {10209, 0, "Failed to test speed, please check your network connection"},
      // two stars
      {150, 0, "Failed to query CIRRA service status"},
      {299, 0, "Failed to launch the game"},
      {302, 0, "Failed to launch the game"},
      {20099, 0, "Failed to login CIRRA"},
      {20003, 5, "Failed to login CIRRA"},
      {20150, 0, "Failed to refresh the game library"},
      {20202, 0, "Failed to launch the game"},
      {20403, 0, "Failed to launch the game"},
      {30050, 0, "Failed to launch the game"},
      // three stars
      {30900, 0, "Unexpected error occurred, game ended"},
      {30202, 21, "Unexpected error occurred, game ended"},
      {30503, 0, "Unexpected error occurred, game ended"},
      // unknown
      {1012, 0, "Unknown error occurred"},
      {-10, 0, "Unknown error occurred"},
      {99999, 3, "Unknown error occurred"},
      {INT64_MIN, INT64_MIN, "Unknown error occurred"},
  };
  const auto& errors = CRErrorCode::sharedInstance();
  for (const auto& c : cases) {
    // EXPECT lets the loop go on after a mismatch, and the printed pair tells which row failed.
    EXPECT_EQ(errors.queryErrorMessage(c.code, c.sub), c.message) << c.code << "-" << c.sub;
  }
}

TEST(CRErrorCode, TableHasItsThirtySixRows) {
  const auto& table = CRErrorCode::EnglishTable();
  // A row added without a case above would leave the first test green; the count makes it show.
  EXPECT_EQ(table.size(), 36u);
  // Looked up by the codes above; the keys tried are always in this order.
  EXPECT_EQ(CRErrorCode::LookupKeys(30202, 20),
            (std::vector<std::string>{"30202-20", "30202", "3020*", "302**", "30***"}));
  // Dividing -7 by ten truncates to 0, which drops the sign from the starred keys.
  EXPECT_EQ(CRErrorCode::LookupKeys(-7, 0), (std::vector<std::string>{"-7", "0*", "0**", "0***"}));
}

TEST(CRErrorCode, DisplayText) {
  const auto& errors = CRErrorCode::sharedInstance();
  // The third argument is printed first, before the code and the sub-code.
  EXPECT_EQ(errors.formatErrorCode(20003, 22001, 2), "Error Code:2-20003-22001");
  // A zero sub-code is still printed here, unlike in the look-up keys, and a minus sign simply
  // follows the separator.
  EXPECT_EQ(errors.formatErrorCode(-1, 0, 0), "Error Code:0--1-0");
  // Both ends of the 64-bit range must come out whole, so no narrower integer may be used on the
  // way.
  EXPECT_EQ(errors.formatErrorCode(INT64_MAX, INT64_MIN, 7),
            "Error Code:7-9223372036854775807--9223372036854775808");
}

}  // namespace
