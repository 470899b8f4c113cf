// The judgement of received frames and the lines that wait for it, with a
// recording emitter in place of the log.
#include "frame_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orbion_mac::modules::frame_log {
namespace {

std::vector<std::string>* g_lines = nullptr;

// Each recorded line also hands the log 100 bytes, which a refusal logged
// in full is charged.
void Record(const char* function, int64_t value) {
  g_lines->push_back(std::string(function) + " " + std::to_string(value));
  log_detail::WriteLine(kVireoLogTrace, std::string(100, 'r'));
}

void RecordCount(const common::LogThrottle::Tally& tally) {
  g_lines->push_back("count " + std::to_string(tally.Held()));
}

// Room for four such lines, and no refill.
constexpr orbion_platform::LineBudget::Terms kFourLines{400, 0};

// What the code reading one frame does, in order. A refusal writes the
// refuser's own line when Refuse says so, as the endpoints do.
enum class Act { kTrace, kHandle, kHandlerLine, kRefuseNotParsed, kRefuseUnknown };

struct Case {
  const char* name;
  bool scope;  // the frames are delivered inside a FrameScope
  int frames;  // delivered one after the other, each doing `acts`
  std::vector<Act> acts;
  std::vector<std::string> lines;  // written, in order
  bool last_counted;               // the last frame was left to the count lines
  bool last_refused;               // the last frame was refused, in full or counted
};

TEST(FrameLogTest, LinesWaitForTheFramesJudgement) {
  const Case cases[] = {
      {"without a scope every line is written at once", false, 3, {Act::kTrace, Act::kRefuseNotParsed},
       {"frame 1", "refusal 1", "frame 2", "refusal 2", "frame 3", "refusal 3"}, false, false},
      {"a handled frame's waiting lines come before the handler's own", true, 1,
       {Act::kTrace, Act::kTrace, Act::kHandle, Act::kHandlerLine, Act::kTrace},
       {"frame 1", "frame 1", "handler 1", "frame 1"}, false, false},
      {"a frame nobody judged gets its lines when its scope closes", true, 1, {Act::kTrace, Act::kHandlerLine},
       {"handler 1", "frame 1"}, false, false},
      {"refusals are logged in full while their budget holds anything, later ones only counted", true, 4,
       {Act::kTrace, Act::kRefuseNotParsed}, {"frame 1", "refusal 1", "frame 2", "refusal 2"}, true, true},
      {"a refusal logged in full is a refusal all the same", true, 1, {Act::kTrace, Act::kRefuseNotParsed},
       {"frame 1", "refusal 1"}, false, true},
      {"unknown commands are refused the same way", true, 3, {Act::kTrace, Act::kRefuseUnknown},
       {"frame 1", "refusal 1", "frame 2", "refusal 2"}, true, true},
      {"a frame judged once keeps its judgement", true, 3,
       {Act::kTrace, Act::kRefuseUnknown, Act::kHandle, Act::kRefuseNotParsed},
       {"frame 1", "refusal 1", "refusal 1", "frame 2", "refusal 2", "refusal 2"}, true, true},
      {"a frame handled first stays handled", true, 1, {Act::kHandle, Act::kRefuseUnknown}, {"refusal 1"}, false,
       false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<std::string> lines;
    g_lines = &lines;
    common::LogThrottle refusals(kFourLines);
    bool counted = false;
    bool refused = false;
    for (int frame = 1; frame <= test.frames; ++frame) {
      std::optional<FrameScope> scope;
      if (test.scope) scope.emplace(refusals, common::LogThrottle::Clock::now(), &RecordCount);
      for (Act act : test.acts) {
        switch (act) {
          case Act::kTrace:
            Trace("frame", frame, &Record);
            break;
          case Act::kHandle:
            Handle();
            break;
          case Act::kHandlerLine:
            Record("handler", frame);
            break;
          case Act::kRefuseNotParsed:
          case Act::kRefuseUnknown:
            if (Refuse(act == Act::kRefuseNotParsed ? Refusal::kNotParsed : Refusal::kUnknownCommand)) {
              Record("refusal", frame);
            }
            break;
        }
      }
      counted = scope && scope->counted();
      refused = scope && scope->refused();
    }
    g_lines = nullptr;
    EXPECT_EQ(lines, test.lines);
    EXPECT_EQ(counted, test.last_counted);
    EXPECT_EQ(refused, test.last_refused);
  }
}

TEST(FrameLogTest, TheThrottleCountsRefusalsByKind) {
  common::LogThrottle refusals({100, 0});
  std::vector<std::string> lines;
  g_lines = &lines;
  const Refusal order[] = {Refusal::kNotParsed, Refusal::kUnknownCommand, Refusal::kUnknownCommand,
                           Refusal::kNotParsed, Refusal::kUnknownCommand};
  for (Refusal why : order) {
    FrameScope scope(refusals, common::LogThrottle::Clock::now(), &RecordCount);
    if (Refuse(why)) Record("refusal", 1);
  }
  std::optional<common::LogThrottle::Tally> rest;
  refusals.TellRest([&](const common::LogThrottle::Tally& tally) { rest = tally; });
  g_lines = nullptr;
  EXPECT_EQ(lines, std::vector<std::string>{"refusal 1"}) << "the first, whose line spent the budget";
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->held[static_cast<std::size_t>(Refusal::kNotParsed)], 1u);
  EXPECT_EQ(rest->held[static_cast<std::size_t>(Refusal::kUnknownCommand)], 3u);
  EXPECT_EQ(rest->total, 5u);
}

}  // namespace
}  // namespace orbion_mac::modules::frame_log
