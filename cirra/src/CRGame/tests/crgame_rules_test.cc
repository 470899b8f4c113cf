// The window program's rules from tables: the command line, the parent
// watch, the pacing of the dear commands, the main thread's priority within
// RLIMIT_NICE, the start time of the game-information cache, the values of
// payloads and contexts, the router's table and its checks of web, cursor
// and play-time statuses.

#include <gtest/gtest.h>

#include <sched.h>

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "Logic/AppDelegate.h"
#include "Logic/GameStatusRules.h"
#include "Logic/MainThreadPriority.h"
#include "UI/GameStartTime.h"

namespace {

using crgame::Dictionary;
using crgame::Value;

// A soft limit of n lets the nice value go down to 20 - n, kept within -20 to 19. So 25 gives 20 -
// 25 = -5, 0 would give 20 and is held at 19, and 41 or no limit at all stops at -20. The cases on
// both sides of each end pin the clamping.
TEST(MainThreadPriority, TheLowestNiceValueASoftLimitAllows) {
  const std::pair<rlim_t, int> cases[] = {{0, 19},  {1, 19},   {2, 18},  {20, 0},
                                          {25, -5}, {40, -20}, {41, -20}, {RLIM_INFINITY, -20}};
  for (const auto& [limit, nice] : cases) EXPECT_EQ(crgame::LowestNiceWithin(limit), nice) << limit;
  EXPECT_EQ(crgame::PolicyName(SCHED_OTHER), "SCHED_OTHER");
  EXPECT_EQ(crgame::PolicyName(SCHED_RR), "SCHED_RR");
  // A policy without a known name comes back as its decimal number, so a log line still tells
  // which one it was.
  EXPECT_EQ(crgame::PolicyName(77), "77");
}

// "YYY-MM-dd-HH-mm-ss": the year of the ISO week the day falls in.
TEST(GameInfoCache, TheStartTimeCarriesTheWeekBasedYear) {
  // Only the year follows the ISO week; month and day stay those of the calendar. 29 December 2025
  // is a Monday in week 1 of 2026 and so reads 2026-12-29, while 1 January 2027 is a Friday in the
  // last week of 2026 and reads 2026-01-01. The text therefore can't be parsed back into the same
  // date near a new year. The year 99 shows the padding to three digits.
  const std::pair<QDateTime, const char*> cases[] = {
      {QDateTime(QDate(2026, 6, 1), QTime(9, 5, 7)), "2026-06-01-09-05-07"},
      {QDateTime(QDate(2025, 12, 29), QTime(23, 59, 59)), "2026-12-29-23-59-59"},
      {QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0)), "2026-01-01-00-00-00"},
      {QDateTime(QDate(2026, 12, 31), QTime(12, 0, 0)), "2026-12-31-12-00-00"},
      {QDateTime(QDate(99, 3, 4), QTime(1, 2, 3)), "099-03-04-01-02-03"},
  };
  for (const auto& [time, text] : cases) EXPECT_EQ(crgame::GameStartTimeText(time), text) << text;
}

// The first argument is the program's own name and is skipped; the rest are taken two by two, key
// then value, whether or not the key starts with a dash. A repeated key keeps its last value, so
// "-ppid 1 -ppid 2" yields 2.
TEST(CommandLine, ArgumentPairsAndTheParentPid) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    std::vector<std::string> args;
    Map expected;
  };
  const Case cases[] = {
      {{"CRGame"}, {}},
      {{"CRGame", "-ppid", "4242"}, {{"-ppid", "4242"}}},
      {{"CRGame", "-ppid", "4242", "-x"}, {{"-ppid", "4242"}}},  // the unpaired last one is dropped
      {{"CRGame", "-ppid", "1", "-ppid", "2"}, {{"-ppid", "2"}}},
      {{"CRGame", "a", "b", "c", "d"}, {{"a", "b"}, {"c", "d"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(AppDelegate::ArgsToDictionary(c.args), c.expected);

  struct Pid {
    const char* text;
    int32_t pid;
  };
  // Reading stops at the first character that isn't a digit, so "12ab" gives 12. Text without a
  // leading number and numbers beyond 32 bits both give 0, which makes 0 the mark of no usable
  // pid. A negative number passes through unchanged, so a result other than 0 need not be a real
  // process id.
  const Pid pids[] = {{"4242", 4242}, {"4194304", 4194304}, {"abc", 0}, {"", 0},
                      {"12ab", 12},   {"99999999999", 0},   {"-3", -3}};
  for (const auto& p : pids) EXPECT_EQ(AppDelegate::ParentPid(p.text), p.pid) << p.text;
}

// Both the pid and the bundle identifier have to match. The pid alone could belong to an unrelated
// program, and the bundle alone to another running copy of the parent, as in the case with pid 78.
// The last argument of the call, 77, is the parent's pid that each case is held against.
TEST(CommandLine, OnlyTheParentApplicationEndsTheProgram) {
  struct Case {
    pid_t pid;
    const char* bundle;
    bool parent;
  };
  const Case cases[] = {
      {77, "com.brinmoor.cirra.mac.orbion.Cirra4Orbion", true},
      {77, "com.brinmoor.orbion.mac.Orbion", true},
      {77, "com.example.other", false},
      {78, "com.brinmoor.cirra.mac.orbion.Cirra4Orbion", false},
      {77, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AppDelegate::IsParentTermination(c.pid, c.bundle, 77), c.parent) << c.bundle;
}

// Which messages are dear commands, charged to their kind's budget: a
// start whose payload decoded, a play that says so, any schedule. Refused
// input (a start or a play whose payload does not decode) is charged to
// nothing: good commands after a flood of it run at once. And the
// program's budgets let a person's pace through for ever, an ordinary
// session's commands at once, and pace a parent that repeats them faster.
TEST(DearCommands, RefusedInputIsChargedToNothingAndAPersonsPaceNeverWaits) {
  using A = AppDelegate;
  const Value game = Value(Dictionary{{"game_info", Value(Dictionary{{"game_id", Value(int64_t{1001})}})}});
  const struct {
    uint32_t cmd;
    std::optional<Value> payload;
    // The kind whose budget is charged, or nullopt when none is. In the payload column nullopt
    // stands for one that did not decode, which matters for a start or a play but not for a
    // schedule.
    std::optional<int> dear;
  } rules[] = {
      {A::kStartGame, game, A::kStartGame},
      {A::kStartGame, Value(true), A::kStartGame},  // decodes: the start refuses it with command 4, in its turn
      {A::kStartGame, std::nullopt, std::nullopt},
      {A::kScheduleGame, std::nullopt, A::kScheduleGame},
      {A::kScheduleGame, Value(Dictionary{}), A::kScheduleGame},
      {A::kPlay, Value(Dictionary{{"play", Value(true)}}), A::kPlay},
      {A::kPlay, Value(Dictionary{{"play", Value(false)}}), std::nullopt},
      {A::kPlay, std::nullopt, std::nullopt},
      {A::kShowAlert, Value(Dictionary{}), std::nullopt},
      {A::kChannelData, std::nullopt, std::nullopt},
      {99, game, std::nullopt},
  };
  for (const auto& rule : rules) EXPECT_EQ(A::DearCommandOf(rule.cmd, rule.payload), rule.dear) << rule.cmd;

  // QCoreApplication keeps a reference to argc and uses argv for its whole life, so both are
  // locals declared before it. Its event loop is not run in this test, so a command that is put
  // off stays put off and is not counted.
  int argc = 1;
  char name[] = "crgame_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  struct Sent {
    uint32_t cmd;
    std::optional<Value> payload;
  };
  const Sent start{A::kStartGame, game}, refused_start{A::kStartGame, std::nullopt},
      play{A::kPlay, Value(Dictionary{{"play", Value(true)}})}, refused_play{A::kPlay, std::nullopt},
      schedule{A::kScheduleGame, std::nullopt};
  struct At {
    int ms;
    Sent sent;
  };
  // Builds count copies of one command, spaced every_ms apart from from_ms on. A spacing of 0 puts
  // them all at the same instant: every(start, 5, 0, 1000) is five starts at 1000 ms.
  auto every = [](const Sent& sent, int count, int every_ms, int from_ms) {
    std::vector<At> sent_at;
    for (int i = 0; i < count; ++i) sent_at.push_back({from_ms + i * every_ms, sent});
    return sent_at;
  };
  // Merges two timelines by time, so the replay below moves its clock forward only. The sort is
  // stable: commands at the same millisecond keep their order, those of the first list ahead of
  // those of the second.
  auto with = [](std::vector<At> first, const std::vector<At>& second) {
    first.insert(first.end(), second.begin(), second.end());
    std::stable_sort(first.begin(), first.end(), [](const At& a, const At& b) { return a.ms < b.ms; });
    return first;
  };
  // No timer runs here: one past its budget waits, and every later one of
  // its kind takes its place.
  const struct {
    const char* name;
    std::vector<At> sent;
    // Five of a kind can run back to back before one has to wait. Starts 100 ms apart run at 0 to
    // 400 ms, the sixth waits, and the remaining ones only replace it, so 5 of 600 count. In the
    // schedule flood 5 of 1500 run, and the one start at 30000 ms still runs because its kind has
    // its own budget.
    int ran;  // carried out as they came
  } cases[] = {
      {"refused starts and plays take nothing",
       with(with(every(refused_start, 1000, 1, 0), every(refused_play, 1000, 1, 0)),
            with(every(start, 5, 0, 1000), every(play, 5, 0, 1000))),
       10},
      {"an ordinary session at once",
       with(every(start, 2, 3000, 0), with(every(schedule, 1, 0, 1), every(play, 2, 3000, 1500))), 5},
      {"a start and a play each second for an hour", with(every(start, 3600, 1000, 0), every(play, 3600, 1000, 500)),
       7200},
      {"schedules flooding take nothing of a start's", with(every(schedule, 1500, 20, 0), every(start, 1, 0, 30000)),
       5 + 1},
      {"starts ten a second meet the bound", every(start, 600, 100, 0), 5},
  };
  for (const auto& c : cases) {
    const auto first = CRPacedCall::Clock::now();
    auto now = first;
    // The clock is a lambda that reads now by reference, so setting now moves time for the pacer
    // and an hour of commands replays without waiting. Each case gets a new pacer with full
    // budgets, and now is declared first because it must outlive it.
    CRPacedCall paced(A::DearCommandKinds(), [&now] { return now; });
    int ran = 0;
    for (const At& at : c.sent) {
      now = first + std::chrono::milliseconds(at.ms);
      if (auto kind = A::DearCommandOf(at.sent.cmd, at.sent.payload)) paced.run(*kind, [&ran] { ++ran; });
    }
    EXPECT_EQ(ran, c.ran) << c.name;
  }
}

TEST(ValueReading, NumbersTextAndMissingValues) {
  struct Case {
    std::optional<Value> value;
    int64_t integer;
    bool boolean;
    std::optional<std::string> text;
  };
  // The three readers agree on no value: 0, false and no text. Integers drop the fraction (12.9
  // gives 12) and take the leading digits of text, so "42abc" is 42 and "YES" is 0. Truth is read
  // differently: "YES" is true although its integer is 0, and "no" is false. A dictionary counts
  // as no value in all three.
  const Case cases[] = {
      {std::nullopt, 0, false, std::nullopt},
      {Value(int64_t{22001}), 22001, true, "22001"},
      {Value(0), 0, false, "0"},
      {Value(12.9), 12, true, "12.9"},
      {Value(true), 1, true, "1"},
      {Value("42abc"), 42, true, "42abc"},
      {Value("YES"), 0, true, "YES"},
      {Value("no"), 0, false, "no"},
      {Value(Dictionary{}), 0, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // A null pointer stands for a missing value; otherwise the pointer refers into the case itself
    // and is good for this pass of the loop.
    const Value* value = c.value ? &*c.value : nullptr;
    EXPECT_EQ(crgame::IntegerValue(value), c.integer) << crgame::DescribeOrNull(value);
    EXPECT_EQ(crgame::BoolValue(value), c.boolean) << crgame::DescribeOrNull(value);
    EXPECT_EQ(crgame::StringValue(value), c.text) << crgame::DescribeOrNull(value);
  }
}

TEST(ValueReading, SinglePrecisionNumbers) {
  struct Case {
    std::optional<Value> value;
    double number;  // NaN: none
  };
  const double none = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // Numbers pass through float and back, so 0.1 comes out as the nearest float, about
  // 0.10000000149, and not as the double 0.1. What exceeds the float range, such as 1e300, becomes
  // infinity with its sign kept. A boolean is no number here, though the integer reader takes it
  // as 1.
  const Case cases[] = {
      {std::nullopt, none},
      {Value(0.1), static_cast<double>(0.1f)},
      {Value(int64_t{3}), 3.0},
      {Value("0.25 px"), 0.25},
      {Value("caret"), none},
      {Value(true), none},
      {Value(1e300), infinity},
      {Value(-1e300), -infinity},
  };
  for (const auto& c : cases) {
    const Value* value = c.value ? &*c.value : nullptr;
    const double number = crgame::SinglePrecisionValue(value);
    // NaN compares unequal even to itself, so an expected NaN has to be tested with isnan and not
    // with EXPECT_EQ.
    if (std::isnan(c.number)) {
      EXPECT_TRUE(std::isnan(number)) << crgame::DescribeOrNull(value);
    } else {
      EXPECT_EQ(number, c.number) << crgame::DescribeOrNull(value);
    }
  }
}

TEST(StatusRouter, TableOfHandlersAndWhatIsPassedOn) {
  using H = crgame::StatusHandler;
  struct Case {
    int32_t status;
    H handler;
    // The status handed on to the parent, or nullopt when it stays in this program. It need not
    // equal the status received, so it is listed apart from it.
    std::optional<int32_t> passedOn;
    bool traced;
  };
  // The codes 999, 1000, 2000 and 2001 sit on both sides of the untraced range, which includes
  // both of its ends. Being traced doesn't depend on having a handler: 999 has none and is traced,
  // 1001 has one and is not, and 35 is left out on its own.
  const Case cases[] = {
      {31, H::kWaitingForFirstVideoFrame, 31, true},
      {32, H::kFirstVideoFrame, 32, true},
      {33, H::kGameStartFailed, 34, true},  // a start failure reaches the parent as 34
      {34, H::kGameRuntimeError, 34, true},
      {35, H::kGameStatistic, std::nullopt, false},
      {36, H::kGameQuit, std::nullopt, true},
      {37, H::kUnknown, std::nullopt, true},
      {41, H::kGameReconnecting, std::nullopt, true},
      {42, H::kGameReconnected, std::nullopt, true},
      {101, H::kUpdateCursorPosition, std::nullopt, true},
      {102, H::kUpdateCursorVisibility, std::nullopt, true},
      {103, H::kUpdateCursorImageData, std::nullopt, true},
      {104, H::kUpdateCursorImageIndex, std::nullopt, true},
      {105, H::kGameImeStatesChanged, std::nullopt, true},
      {106, H::kGameImePositionChanged, std::nullopt, true},
      {201, H::kDropped, std::nullopt, true},
      {202, H::kDropped, std::nullopt, true},
      {206, H::kGameStatusMaintain, std::nullopt, true},
      {207, H::kGameRequestWebsite, std::nullopt, true},
      {209, H::kGameKickedByOtherDevice, 209, true},
      {211, H::kChildProtectTimingInstruction, std::nullopt, true},
      {215, H::kChannelMsg, 215, true},
      {999, H::kUnknown, std::nullopt, true},
      {1000, H::kUnknown, std::nullopt, false},
      {1001, H::kGameDebugInfo, std::nullopt, false},
      {1999, H::kDropped, std::nullopt, false},
      {2000, H::kUnknown, std::nullopt, false},
      {2001, H::kUnknown, std::nullopt, true},
  };
  for (const auto& c : cases) {
    const crgame::StatusRoute route = crgame::RouteOfStatus(c.status);
    EXPECT_EQ(route.handler, c.handler) << c.status;
    EXPECT_EQ(route.passedOn, c.passedOn) << c.status;
    EXPECT_EQ(crgame::IsStatusTraced(c.status), c.traced) << c.status;
  }
}

TEST(StatusRouter, WebAddressesAreEncoded) {
  struct Case {
    const char* url;
    const char* encoded;
  };
  // The percent sign is itself encoded, so the function must be applied once only: a second pass
  // turns %20 into %2520. A # becomes %23 and no longer starts a fragment, while ?, = and & keep
  // their meaning in the query, and é is left as it is.
  const Case cases[] = {
      {"https://a.example/p q#frag", "https://a.example/p%20q%23frag"},
      {"http://a.example/%20", "http://a.example/%2520"},  // encoded again
      {"HTTPS://a.example/{x}|[y]", "HTTPS://a.example/%7Bx%7D%7C%5By%5D"},
      {"https://a.example/`^\"\\<>", "https://a.example/%60%5E%22%5C%3C%3E"},
      {"https://a.example/é?a=1&b=2", "https://a.example/é?a=1&b=2"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"a.example/page", "a.example/page"},
  };
  for (const auto& c : cases) EXPECT_EQ(crgame::PercentEncodeWebAddress(c.url), c.encoded);
}

// The checks run in the order index, data, decoding and size, x_hot, y_hot, and the first failure
// decides the message. A context that holds only x_hot therefore reports the missing index and
// says nothing of the data.
TEST(StatusRouter, CursorImageChecksStopAtTheFirstFailure) {
  // "AAEC" is the base64 text of the three bytes 0, 1 and 2, which the stored entry is compared
  // with below. The helpers change one key in a copy, so each case built with them differs from
  // this one in a single place.
  const Dictionary good{{"index", Value(3)}, {"data", Value("AAEC")}, {"x_hot", Value(1)}, {"y_hot", Value(2)}};
  auto without = [&](const char* key) {
    Dictionary copy = good;
    copy.erase(key);
    return copy;
  };
  auto with = [&](const char* key, Value value) {
    Dictionary copy = good;
    copy[key] = std::move(value);
    return copy;
  };
  struct Case {
    Dictionary context;
    const char* error;  // "" when the image is stored
  };
  // Four base64 characters carry three bytes. Dividing first rounds the limit down by at most 2
  // bytes, and the 8 extra characters add 6, so the image is too large whatever the remainder. The
  // length stays a multiple of 4 and each character is valid, so size is the only thing wrong with
  // it.
  const std::string huge(crgame::kMaxCursorImageBytes / 3 * 4 + 8, 'A');
  const Case cases[] = {
      {good, ""},
      {without("index"), "invalid cursor image data, missing {index}"},
      {Dictionary{{"x_hot", Value(1)}}, "invalid cursor image data, missing {index}"},
      {without("data"), "invalid cursor image data, missing {data}"},
      {with("data", Value("AAE\nC")), "failed to decode the cursor image data"},  // line breaks fail
      {with("data", Value("AAE")), "failed to decode the cursor image data"},
      {with("data", Value(5)), "failed to decode the cursor image data"},
      {with("data", Value(huge)), "cursor image data too large"},
      {without("x_hot"), "invalid cursor image data, missing {x_hot}"},
      {without("y_hot"), "invalid cursor image data, missing {y_hot}"},
  };
  for (const auto& c : cases) {
    auto checked = crgame::CheckCursorImageData(c.context);
    if (std::string(c.error).empty()) {
      // The result holds either an entry or an error text. ASSERT leaves the test on the wrong
      // one, since std::get below would throw.
      ASSERT_TRUE(std::holds_alternative<crgame::CursorImageEntry>(checked));
      const auto& entry = std::get<crgame::CursorImageEntry>(checked);
      EXPECT_EQ(entry.data, (Value::Data{0, 1, 2}));
      EXPECT_EQ(entry.hx, Value(1));
      EXPECT_EQ(entry.hy, Value(2));
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(checked)) << c.error;
      EXPECT_EQ(std::get<std::string>(checked), c.error);
    }
  }
  // Padding is accepted only at the very end: one = leaves two bytes of the last group, two leave
  // one. A = inside a group, or a second encoded text joined after the padding, fails the whole
  // input.
  EXPECT_EQ(crgame::DecodeBase64Strict("aGk="), (std::vector<uint8_t>{'h', 'i'}));
  EXPECT_EQ(crgame::DecodeBase64Strict("aA=="), (std::vector<uint8_t>{'h'}));
  EXPECT_FALSE(crgame::DecodeBase64Strict("a=Aa"));
  EXPECT_FALSE(crgame::DecodeBase64Strict("aA==aGk="));

  EXPECT_EQ(crgame::CheckCursorImageEntry({{"hy", Value(1)}, {"data", Value(Value::Data{})}}),
            "invalid cursor image data, missing {hx}");
  EXPECT_EQ(crgame::CheckCursorImageEntry({{"hx", Value(1)}, {"hy", Value(1)}}),
            "invalid cursor image data, missing {data}");
  // A stored entry uses the keys hx and hy in place of x_hot and y_hot. Only presence is asked
  // for, so empty data passes, and a result without a value means no error.
  EXPECT_FALSE(crgame::CheckCursorImageEntry({{"hx", Value(1)}, {"hy", Value(1)}, {"data", Value(Value::Data{})}}));
}

TEST(StatusRouter, PlayTimeInstructionsNeedEveryValue) {
  const Dictionary full{{"code", Value(0)},          {"type", Value(2)},           {"msg", Value("Time is up")},
                        {"rule_name", Value("night")}, {"trace_id", Value("t-9")}, {"url", Value("https://x.example/")}};
  const Dictionary gameInfo{{"game_id", Value(1001)}};
  // Passing nullopt removes the key, which tests a missing value apart from a wrong one.
  auto with = [&](const char* key, std::optional<Value> value) {
    Dictionary copy = full;
    if (value) copy[key] = *value; else copy.erase(key);
    return copy;
  };
  struct Case {
    Dictionary context;
    std::optional<std::string> userId, token;
    Dictionary gameInfo;
    bool carriedOut;
  };
  // Types 1 to 3 are carried out and 4 is refused, as is a code other than 0. The user id, the
  // token and the game information come from outside the context, and lacking one of them refuses
  // an otherwise complete instruction.
  const Case cases[] = {
      {full, "u-1", "tok", gameInfo, true},
      {with("type", Value(1)), "u-1", "tok", gameInfo, true},
      {with("type", Value(3)), "u-1", "tok", gameInfo, true},
      {with("type", Value(4)), "u-1", "tok", gameInfo, false},
      {with("type", std::nullopt), "u-1", "tok", gameInfo, false},
      {with("code", Value(5)), "u-1", "tok", gameInfo, false},
      {with("trace_id", std::nullopt), "u-1", "tok", gameInfo, false},
      {with("rule_name", std::nullopt), "u-1", "tok", gameInfo, false},
      {full, std::nullopt, "tok", gameInfo, false},
      {full, "u-1", std::nullopt, gameInfo, false},
      {full, "u-1", "tok", Dictionary{}, false},
  };
  for (const auto& c : cases) {
    const auto instruction = crgame::PlayTimeRule(c.context, c.userId, c.token, c.gameInfo);
    const Value context(c.context);
    EXPECT_EQ(instruction.has_value(), c.carriedOut) << crgame::DescribeOrNull(&context);
  }
  const auto instruction = crgame::PlayTimeRule(full, "u-1", "tok", gameInfo);
  ASSERT_TRUE(instruction);
  // The game id is the number 1001 in the game information and leaves as text.
  EXPECT_EQ(instruction->gameId, "1001");
  EXPECT_EQ(instruction->message, "Time is up");
  EXPECT_EQ(instruction->ruleName, "night");
  EXPECT_EQ(instruction->traceId, "t-9");
}

}  // namespace
