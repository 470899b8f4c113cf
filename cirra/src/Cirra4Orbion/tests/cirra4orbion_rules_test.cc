// The plug-in program's rules, from tables: the command line, the records
// of the streaming library read at their offsets, the channel sizes, the
// game id handed to the exchange, how secrets show in the log, and what
// counts as the pump holding the library's events.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "Cirra4OrbionManager.h"
#include "GsEventRecords.h"
#include "PumpHolds.h"
#include "SecretForLog.h"
#include "vireo_gs.h"

namespace {

namespace layout = vireo::gs::layout;
using cirra4orbion::ChannelSize;
using orbion_platform::plist::Value;

// A record written by hand at the documented offsets, so that a reader
// that drifts from the layout fails here.
class RawRecord {
 public:
  // The size is rounded up to whole 8-byte words, so 20 bytes take (20 + 7) / 8 = 3 words, and the
  // record starts on a 64-bit boundary. The words start as zero, so a field that a test does not
  // put reads as 0.
  explicit RawRecord(size_t size) : words_((size + 7) / 8, 0) {}
  ~RawRecord() {
    // The vector knows only words, so the texts built inside them are destroyed by hand here,
    // before words_ frees the memory.
    for (size_t offset : texts_) std::launder(reinterpret_cast<vireo::VText*>(Bytes() + offset))->~VText();
  }
  template <typename T>
  void Put(size_t offset, T value) {
    // Copied byte by byte, since no T object lives at that place. The caller keeps offset +
    // sizeof(T) within the record's size.
    std::memcpy(Bytes() + offset, &value, sizeof(T));
  }
  void PutText(size_t offset, const std::string& text) {
    // The length passed counts the closing NUL, so "open" goes in as 5 bytes, yet the readers must
    // give back 4. Use each offset once: a second text there would overwrite a live one, and the
    // destructor would run twice on that place.
    new (Bytes() + offset) vireo::VText(text.c_str(), text.size() + 1);
    texts_.push_back(offset);
  }
  const void* data() const { return words_.data(); }

 private:
  unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(words_.data()); }
  // Not resized after construction: the texts stay where they were built and the pointer from
  // data() holds for the record's life.
  std::vector<uint64_t> words_;
  std::vector<size_t> texts_;
};

// The first argument is skipped and the rest is taken in pairs. A last key without a value is left
// out, a repeated key keeps its later value, and an empty list gives an empty map.
TEST(Cirra4OrbionRules, CommandLinePairs) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> want;
  } cases[] = {
      {{"prog", "-ppid", "123"}, {{"-ppid", "123"}}},
      {{"prog", "-ppid"}, {}},
      {{"prog", "-x", "1", "-ppid"}, {{"-x", "1"}}},
      {{"prog", "-ppid", "1", "-ppid", "2"}, {{"-ppid", "2"}}},
      {{"prog"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(AppDelegate::ArgsToDictionary(c.args), c.want) << c.args.size();
}

TEST(Cirra4OrbionRules, LaunchRecordAtItsOffsets) {
  // Only 0 means success; 7 stands for the other results. The remaining fields must be read the
  // same either way.
  for (int32_t result : {0, 7}) {
    RawRecord r(layout::kLaunchSize);
    r.Put<int32_t>(layout::kResult, result);
    // The largest id shows up a read through a narrower type: 32 bits would give 4294967295.
    r.Put<uint64_t>(layout::kLaunchGameId, UINT64_MAX);
    r.PutText(layout::kLaunchParam, "{\"game_id\":\"1\"}");
    r.PutText(layout::kLaunchOpenId, "open");
    // An empty text is still a built object holding just its NUL, and must read as "" and not as
    // one byte.
    r.PutText(layout::kLaunchCloudGameId, "");
    r.PutText(layout::kLaunchGameName, "Spiel \xc3\xa4");
    auto e = cirra4orbion::ReadLaunchStreamHostEvent(r.data());
    EXPECT_EQ(e.success, result == 0);
    EXPECT_EQ(e.gameId, UINT64_MAX);
    EXPECT_EQ(e.launchParam, "{\"game_id\":\"1\"}");
    EXPECT_EQ(e.openId, "open");
    EXPECT_EQ(e.cloudGameId, "");
    EXPECT_EQ(e.gameName, "Spiel \xc3\xa4");
  }
}

TEST(Cirra4OrbionRules, ResultTicketCommandAndStateRecords) {
  RawRecord ret(layout::kRetSize);
  ret.Put<int32_t>(layout::kResult, 1);
  ret.Put<uint64_t>(layout::kRetGameId, 2702);
  auto game = cirra4orbion::ReadGameResultEvent(ret.data());
  EXPECT_FALSE(game.success);
  EXPECT_EQ(game.gameId, 2702u);

  // The result is not put here, so it stays 0 from the constructor, which is why the ticket counts
  // as a success below.
  RawRecord jwt(layout::kJwtSize);
  jwt.PutText(layout::kJwtTicket, "a.b.c");
  // This value has its top bit set: taken as a signed 32-bit number it would be -2.
  jwt.Put<uint32_t>(layout::kJwtExpiredTime, 0xfffffffe);
  jwt.Put<uint32_t>(layout::kJwtValidPeriod, 3600);
  auto ticket = cirra4orbion::ReadJwtEvent(jwt.data());
  EXPECT_TRUE(ticket.success);
  EXPECT_EQ(ticket.ticket, "a.b.c");
  EXPECT_EQ(ticket.expiredTime, 0xfffffffeu);
  EXPECT_EQ(ticket.validPeriod, 3600u);

  // The length is given because the literal would otherwise end at its NUL, leaving "ab".
  const std::string bytes("ab\0cd", 5);
  RawRecord cmd(layout::kCmdRecordSize);
  // The record holds a pointer to the bytes, so `bytes` must live until the command has been
  // compared.
  cmd.Put(layout::kCmdBytes, vireo::VBytes{bytes.data(), bytes.size(), bytes.capacity()});
  cmd.Put<int32_t>(layout::kCmdSize, 5);
  auto command = cirra4orbion::ReadCmdEvent(cmd.data());
  EXPECT_EQ(std::string(command.data, static_cast<size_t>(command.size)), bytes);
  EXPECT_EQ(command.bytesPresent, 5u);

  RawRecord state(layout::kSystemStateSize);
  state.Put<int32_t>(layout::kSystemState, -3);
  EXPECT_EQ(cirra4orbion::ReadSystemState(state.data()), -3);
}

// A negative size is refused before emptiness is looked at: -1 of 0 is out of range, while 5 of 0
// is merely empty although 5 is more than is there. A size equal to the bytes present is the
// largest usable one.
TEST(Cirra4OrbionRules, ChannelSizes) {
  struct Case {
    int64_t size;
    uint64_t present;
    ChannelSize want;
  } cases[] = {
      {12, 12, ChannelSize::kUsable},     {1, 12, ChannelSize::kUsable},
      {0, 12, ChannelSize::kEmpty},       {5, 0, ChannelSize::kEmpty},
      {13, 12, ChannelSize::kOutOfRange}, {-1, 12, ChannelSize::kOutOfRange},
      {-1, 0, ChannelSize::kOutOfRange},  {INT32_MAX, 12, ChannelSize::kOutOfRange},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cirra4orbion::CheckChannelSize(c.size, c.present), c.want) << c.size << " of " << c.present;
  }
}

// The size may come as a number or as text, but the whole text must be a number that fits 32 bits:
// "12 " fails for its space and 1 << 40 for its range. A boolean is not taken as 1.
TEST(Cirra4OrbionRules, ChannelMessageSizeEntry) {
  struct Case {
    std::optional<Value> size;
    std::optional<int32_t> want;
  } cases[] = {
      {Value(12), 12},
      {Value("12"), 12},
      {Value("-4"), -4},
      {Value("12 "), {}},
      {Value("x"), {}},
      {Value(int64_t{1} << 40), {}},
      {Value("99999999999"), {}},
      {Value(true), {}},
      {std::nullopt, {}},
  };
  for (const auto& c : cases) {
    Value::Dictionary context{{"data", Value("hello")}};
    // A case without a size leaves the entry out of the dictionary altogether, which must give no
    // value, as a bad one does.
    if (c.size) context.emplace("size", *c.size);
    EXPECT_EQ(Cirra4OrbionManager::ChannelMessageSize(context), c.want)
        << (c.size ? orbion_platform::plist::Describe(*c.size) : "none");
  }
}

// Ids too large for the signed 64-bit result stop at INT64_MAX instead of wrapping:
// 9223372036854775808, one past it, would otherwise turn negative. Empty and negative texts give
// 0.
TEST(Cirra4OrbionRules, GameIdForTheExchange) {
  struct Case {
    std::string text;
    int64_t want;
  } cases[] = {
      {"1001", 1001},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MAX},
      {"18446744073709551615", INT64_MAX},
      {"99999999999999999999999", INT64_MAX},
      {"", 0},
      {"-5", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Cirra4OrbionManager::ExchangeGameId(c.text), c.want) << c.text;
}

TEST(Cirra4OrbionRules, SecretsShowAsLengthAndShortHash) {
  EXPECT_EQ(cirra4orbion::SecretForLog(""), "<empty>");
  // The hash shown is the first 8 hex digits of the SHA-1 of "abc", enough to tell two secrets
  // apart in a log without showing either.
  EXPECT_EQ(cirra4orbion::SecretForLog("abc"), "<secret: 3 bytes, sha1 a9993e36>");
  EXPECT_EQ(cirra4orbion::SecretForLog("standin-token").find("standin"), std::string::npos);
}

// The pump's holds, pump by pump every 50 ms: a stretch of due pumps that
// did not fire ('-') is one hold, from the first of them to the pump that
// fires ('f'); one still open at the end counts up to then.
TEST(Cirra4OrbionRules, APumpThatDoesNotFireHoldsUntilOneDoes) {
  using Clock = cirra4orbion::PumpHolds::Clock;
  using std::chrono::milliseconds;
  constexpr milliseconds kPeriod{50};
  const struct {
    const char* pumps;
    std::uint64_t times;
    milliseconds total;
  } cases[] = {
      {"ffff", 0, milliseconds(0)},
      {"f---f", 1, 3 * kPeriod},
      {"-f", 1, kPeriod},
      {"f-ff--f", 2, 3 * kPeriod},
      {"f--", 1, 2 * kPeriod},  // the end comes a period after the last pump
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pumps);
    cirra4orbion::PumpHolds holds;
    // Starting an hour after the clock's zero keeps the pump times distinct from a default
    // time_point.
    Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
    for (const char* pump = c.pumps; *pump != '\0'; ++pump, now += kPeriod) {
      // Due comes before Fired at the same moment, so a pump that fires when due must not count as
      // a hold. In "f-ff--f" the pumps fall at 0 to 300 ms: one hold runs from 50 to 100, the
      // other from 200 to 300, which makes two holds and 150 ms.
      holds.Due(now);
      if (*pump == 'f') holds.Fired(now);
    }
    // The loop has already moved `now` one period past the last pump. For "f--" the hold opens at
    // 50 ms and is read at 150, giving 100 ms.
    const orbion_platform::Holds read = holds.Read(now);
    EXPECT_EQ(read.times, c.times);
    EXPECT_EQ(read.total, c.total);
  }
}

}  // namespace
