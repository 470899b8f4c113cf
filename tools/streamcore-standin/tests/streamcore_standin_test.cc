// The stand-in's own rules: the ticket form it mints and the SDK stand-in
// checks (from a table of forged and damaged tickets), its scenario, the
// line of notices it holds and the budget of its reading. Its socket
// dialogue is tested through the plug-in program's bridge.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "held_notices.h"
#include "processor_budget.h"
#include "reading_budget.h"
#include "scenario.h"
#include "standin_jwt.h"

namespace {

using standin::Base64UrlEncode;
using standin::IsStandinJwt;
using standin::MintStandinJwt;

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

TEST(StandinJwt, OnlyTheMintedFormPasses) {
  const std::string good = MintStandinJwt("road-ticket", 1001, 1700000000, 3600);
  EXPECT_TRUE(IsStandinJwt(good));
  EXPECT_TRUE(IsStandinJwt(MintStandinJwt("x", 0, 0, 1)));
  EXPECT_EQ(good.find("road-ticket"), std::string::npos) << "the platform ticket is not in the token";

  const std::string header = good.substr(0, good.find('.'));
  const std::string signature = good.substr(good.rfind('.') + 1);
  auto with_claims = [&](const std::string& claims) {
    return header + "." + Base64UrlEncode(claims) + "." + signature;
  };
  const std::string bad[] = {
      "",
      "road-ticket",
      "a.b",
      good + ".x",
      good.substr(0, good.rfind('.')),  // no signature
      good.substr(0, good.rfind('.') + 1) + Base64UrlEncode("short"),
      Base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + good.substr(good.find('.')),
      with_claims(R"({"iss":"someone","sub":"ab","gid":"1","iat":1,"exp":2})"),
      with_claims(R"({"iss":"streamcore-standin","sub":"","gid":"1","iat":1,"exp":2})"),
      with_claims(R"({"iss":"streamcore-standin","sub":"ab","gid":"1","iat":2,"exp":2})"),
      with_claims(R"({"iss":"streamcore-standin","sub":"ab","iat":1,"exp":2})"),
      with_claims("not json"),
      Replace(good, "-", "+"),  // the standard alphabet is not base64url
  };
  for (const auto& token : bad) EXPECT_FALSE(IsStandinJwt(token)) << token;
  EXPECT_TRUE(IsStandinJwt(with_claims(R"({"iss":"streamcore-standin","sub":"ab","gid":"1","iat":1,"exp":2})")));
}

TEST(StandinJwt, Base64UrlRoundTrips) {
  for (const std::string& bytes :
       std::vector<std::string>{"", "f", "fo", "foo", "\xff\xfe\xfd", std::string("\0\x01", 2)}) {
    std::string back;
    ASSERT_TRUE(standin::Base64UrlDecode(Base64UrlEncode(bytes), &back));
    EXPECT_EQ(back, bytes);
  }
  std::string out;
  EXPECT_FALSE(standin::Base64UrlDecode("a", &out));
  EXPECT_FALSE(standin::Base64UrlDecode("ab==", &out));
  EXPECT_FALSE(standin::Base64UrlDecode("a/b+", &out));
}

TEST(StreamcoreScenario, SectionsAndErrors) {
  std::string error;
  auto s = streamcore_standin::ParseScenario(
      R"({"initialize": 2, "launch_request_result": 1, "ticket": {"code": 3, "result": 4, "ticket": "t"},
          "stream_host_ready": false, "launch": {"code": 5, "result": 6}, "stop": {"code": 7, "result": 8},
          "connect_wait_ms": 100})",
      &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->initialize, 2);
  EXPECT_EQ(s->launch_request_result, 1);
  EXPECT_EQ(s->ticket_code, 3);
  EXPECT_EQ(s->ticket_result, 4);
  EXPECT_EQ(s->ticket, "t");
  EXPECT_FALSE(s->stream_host_ready);
  EXPECT_EQ(s->launch_code, 5);
  EXPECT_EQ(s->launch_result, 6);
  EXPECT_EQ(s->stop_code, 7);
  EXPECT_EQ(s->stop_result, 8);
  EXPECT_EQ(s->connect_wait.count(), 100);

  auto defaults = streamcore_standin::ParseScenario("{}", &error);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->initialize, 0);
  EXPECT_FALSE(defaults->ticket_result);
  EXPECT_FALSE(defaults->ticket);
  EXPECT_TRUE(defaults->stream_host_ready);

  for (const char* bad : {"[]", "{", R"({"initialize": "2"})", R"({"ticket": 1})", R"({"launch": {"code": 1.5}})",
                          R"({"stream_host_ready": 1})", R"({"connect_wait_ms": -1})", R"({"ticket": {"ticket": 1}})",
                          R"({"initialize": 4294967296})"}) {
    EXPECT_FALSE(streamcore_standin::ParseScenario(bad, &error)) << bad;
  }
}

// Notices of every size come out as they went in, in order; a large one
// keeps its storage (moved, never copied); the line counts its notices'
// bytes and a little for each.
TEST(HeldNotices, ComeOutInOrderLargeOnesMovedWhole) {
  using streamcore_standin::HeldNotices;
  HeldNotices held;
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < 3000; ++i) sent.push_back(std::string(i % 300, static_cast<char>('a' + i % 26)));
  sent.push_back("");
  sent.push_back(std::string(HeldNotices::kPackedMost + 1, 'L'));
  sent.push_back("after the large one");
  std::size_t bytes = 0;
  const char* large = nullptr;
  for (std::string notice : sent) {
    bytes += notice.size() + HeldNotices::kOverhead;
    if (notice.size() > HeldNotices::kPackedMost) large = notice.data();
    held.Push(std::move(notice));
  }
  EXPECT_EQ(held.count(), sent.size());
  EXPECT_EQ(held.bytes(), bytes);
  std::string out;
  for (const std::string& want : sent) {
    ASSERT_TRUE(held.Pop(&out));
    ASSERT_EQ(out, want);
    if (want.size() > HeldNotices::kPackedMost) {
      EXPECT_EQ(out.data(), large) << "moved, not copied";
    }
  }
  EXPECT_FALSE(held.Pop(&out));
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(held.bytes(), 0u);
}

// The IO thread's reading, read by read, as the budget lets it: a client's
// messages come at a steady pace, and each read takes all that came since
// the last one, at a cost of a wake-up and a little for each message. A
// flood's reads never wait (their bytes pay); a drip of single messages,
// each a wake-up of its own, is read a few at a time past the burst, at the
// budget's share of a core.
TEST(ReadingBudget, AFloodIsReadAtOnceADripAtTheBudgetsShare) {
  using orbion_platform::ProcessorBudget;
  using std::chrono::microseconds;
  const auto terms = streamcore_standin::ReadingTerms();
  struct Case {
    const char* what;
    microseconds every;         // a message this often
    std::size_t bytes;          // each
    microseconds wake_up;       // each read's cost
    microseconds per_message;   // and each message's
    double most_cost;           // of the thread's time over the minute
    microseconds longest_wait;  // of a message, at most
  } cases[] = {
      // 64 KiB of 26-byte messages a millisecond (64 MiB a second), read
      // at 0.3 us each: four fifths of a core.
      {"a flood's reads are paid by their bytes", microseconds(1000), 64 << 10, microseconds(50), microseconds(750),
       60, microseconds(0)},
      // Read every 0.2 s at most: a wake-up's cost, over what the share
      // leaves beside the messages' own (0.1% of a core).
      {"a drip of single messages past the burst", microseconds(1000), 26, microseconds(200), microseconds(1),
       terms.burst + 60 * terms.per_second + 60000 * 26 * terms.per_byte + 0.001,
       microseconds(static_cast<long>(1.25 * 200 / (terms.per_second - 0.001)))},
      {"a message a second never meets the bound", microseconds(1000000), 26, microseconds(200), microseconds(1), 0.02,
       microseconds(0)},
  };
  for (const Case& c : cases) {
    const ProcessorBudget::Clock::time_point start = ProcessorBudget::Clock::time_point() + std::chrono::hours(1);
    ProcessorBudget reading(terms, start, std::chrono::nanoseconds(0));
    std::chrono::nanoseconds spent(0);
    std::size_t pending = 0;
    ProcessorBudget::Clock::time_point oldest = start;
    microseconds longest(0);
    for (auto now = start; now < start + std::chrono::seconds(60); now += c.every) {
      if (pending == 0) oldest = now;
      ++pending;
      if (!reading.HasRoom(now)) continue;
      spent += c.wake_up + c.per_message * static_cast<long>(pending);
      longest = std::max(longest, std::chrono::duration_cast<microseconds>(now - oldest));
      reading.Charge(pending * c.bytes, now, spent);
      pending = 0;
    }
    EXPECT_LE(std::chrono::duration<double>(spent).count(), c.most_cost) << c.what;
    EXPECT_LE(longest, c.longest_wait) << c.what;
  }
}

}  // namespace
