/*
 * Feeds service replies to two readers and checks that they agree on each one: ProfileReadConfig,
 * which gives the config text or nothing, and CheckStoreReply, which gives an outcome and an error
 * code. Each table row holds one reply with both expectations, and a single parameterised test
 * runs them all. The null reply has a test of its own, because a row holds its reply by value.
 */
#include "profile_reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

using orbion_mac::base::QueryProtoResult;
using namespace orbion_mac::modules::assist;

QueryProtoResult Reply(std::string body, int32_t response_code = 0, bool transferred = true) {
  QueryProtoResult result;
  result.result = transferred;
  result.response_code = response_code;
  result.znl_id = 7;
  // Without a transfer the body is dropped and data keeps its default.
  if (transferred) result.data = std::move(body);
  return result;
}

// One reply and what a read and a store make of it.
struct ReplyCase {
  const char* name;
  QueryProtoResult reply;
  std::optional<std::string> read_config;
  StoreOutcome store;
  int64_t error_code;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of ReplyCase.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name << ": " << c.reply.data; }

class ProfileReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ProfileReplies, ReadAndStoreChecks) {
  const ReplyCase& c = GetParam();
  // The optional keeps an empty config apart from an absent one: EmptyConfig expects "", NoConfig
  // expects nullopt.
  EXPECT_EQ(ProfileReadConfig(&c.reply), c.read_config);
  const StoreReply store = CheckStoreReply(&c.reply);
  EXPECT_EQ(store.outcome, c.store);
  // An error code of 0 also appears in refused and unusable rows, so it proves success only
  // together with the outcome.
  EXPECT_EQ(store.error_code, c.error_code);
}

constexpr auto kStored = StoreOutcome::kStored;
constexpr auto kRefused = StoreOutcome::kRefused;
constexpr auto kUnusable = StoreOutcome::kUnusable;

// A numeric zero counts as success, so 0.0 is stored, while 0.5, "0" and false are refused with
// code 0. Broken JSON, HTTP 500 and a failed transfer are unusable instead. The row names become
// test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileReplies,
    ::testing::Values(
        ReplyCase{"Good", Reply(R"({"result":{"error_code":0},"client_config":"AAB7fQ=="})"), "AAB7fQ==", kStored, 0},
        ReplyCase{"EmptyConfig", Reply(R"({"result":{"error_code":0},"client_config":""})"), "", kStored, 0},
        ReplyCase{"IntegralReal", Reply(R"({"result":{"error_code":0.0},"client_config":"x"})"), "x", kStored, 0},
        ReplyCase{"NoConfig", Reply(R"({"result":{"error_code":0}})"), std::nullopt, kStored, 0},
        ReplyCase{"ConfigNotText", Reply(R"({"result":{"error_code":0},"client_config":5})"), std::nullopt, kStored,
                  0},
        ReplyCase{"ServiceError", Reply(R"({"result":{"error_code":5},"client_config":"x"})"), std::nullopt, kRefused,
                  5},
        ReplyCase{"NegativeError", Reply(R"({"result":{"error_code":-3}})"), std::nullopt, kRefused, -3},
        ReplyCase{"NoErrorCode", Reply(R"({"result":{},"client_config":"x"})"), std::nullopt, kRefused, 0},
        ReplyCase{"ErrorCodeText", Reply(R"({"result":{"error_code":"0"},"client_config":"x"})"), std::nullopt,
                  kRefused, 0},
        ReplyCase{"ErrorCodeFalse", Reply(R"({"result":{"error_code":false},"client_config":"x"})"), std::nullopt,
                  kRefused, 0},
        ReplyCase{"ErrorCodeFraction", Reply(R"({"result":{"error_code":0.5}})"), std::nullopt, kRefused, 0},
        ReplyCase{"ResultNotObject", Reply(R"({"result":0,"client_config":"x"})"), std::nullopt, kRefused, 0},
        ReplyCase{"RootNotObject", Reply(R"([{"result":{"error_code":0}}])"), std::nullopt, kRefused, 0},
        ReplyCase{"NotJson", Reply("<html>"), std::nullopt, kUnusable, 0},
        ReplyCase{"HttpError", Reply(R"({"result":{"error_code":0},"client_config":"x"})", 500), std::nullopt,
                  kUnusable, 0},
        ReplyCase{"NoTransfer", Reply("", 0, false), std::nullopt, kUnusable, 0}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(ProfileReplies, NoReplyAtAll) {
  EXPECT_EQ(ProfileReadConfig(nullptr), std::nullopt);
  EXPECT_EQ(CheckStoreReply(nullptr).outcome, StoreOutcome::kUnusable);
}

}  // namespace
