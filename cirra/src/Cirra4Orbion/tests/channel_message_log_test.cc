// A channel message as the plug-in program's log shows it: whatever its
// size and bytes, the game's message makes short lines; text shows as it
// is, cut only when long; a message whose size is past its data is dropped
// where it comes, with a few lines however many come.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CRLog.h"
#include "line_budget.h"
#include "Cirra4OrbionManager.h"

namespace {

using orbion_platform::plist::Value;

// The lines of the handler that begin with "onChannelMessage" while
// `send` runs.
template <typename Send>
std::vector<std::string> ChannelLines(Send send) {
  std::vector<std::string> lines;
  CRLog::sharedInstance().setLogHandler([&](int32_t, const std::string& message) {
    if (message.rfind("onChannelMessage", 0) == 0) lines.push_back(message);
  });
  send();
  CRLog::sharedInstance().setLogHandler(nullptr);
  return lines;
}

CREvent ChannelEvent(Value data, int64_t size) {
  CREvent event;
  event.context = Value::Dictionary{{"data", std::move(data)}, {"size", Value(size)}};
  return event;
}

TEST(ChannelMessageLog, TextShowsAsItIsAndOnlyLongMessagesAreCut) {
  // 1 MiB with a NUL early on: neither its size nor the NUL may shape the line.
  std::string binary(1 << 20, 'x');
  binary[3] = '\0';
  std::string first_bytes = "78787800";
  for (int i = 0; i < 28; ++i) first_bytes += "78";
  const std::string long_text(10000, 't');
  const struct {
    const char* name;
    Value data;
    std::string shown;  // the whole "msg" line
  } cases[] = {
      {"a text", Value("game-started"), "onChannelMessage, msg: game-started"},
      {"a long text", Value(long_text),
       "onChannelMessage, msg: " + long_text.substr(0, orbion_platform::plist::kLogDescriptionBytes) +
           " ... [left out: 0 values, " + std::to_string(10000 - orbion_platform::plist::kLogDescriptionBytes) +
           " bytes of text and data]"},
      {"large binary data", Value::DataOf(binary),
       "onChannelMessage, msg: {length = 1048576, bytes = 0x" + first_bytes + " ... }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CREvent event = ChannelEvent(c.data, 12);
    const auto lines = ChannelLines([&] { Cirra4OrbionManager::sharedInstance()->onChannelMessage(event); });
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.shown), lines.end());
    // No line longer than a value's description for the log, its note of
    // what was left out and its own words.
    for (const auto& line : lines) {
      EXPECT_LE(line.size(), orbion_platform::plist::kLogDescriptionBytes + 256) << line.substr(0, 80);
    }
  }
}

// A "size" past the data (1,000 for 16 bytes) would have the streaming
// library read past the message: each is dropped as it comes, and a game
// that sends them one after another has its first lines about them
// written, within their family's burst of log bytes, not one each (16 MiB
// of them wrote 6 to 8 MiB of log).
TEST(ChannelMessageLog, SizesPastTheirDataAreDroppedWithinTheirLinesBudget) {
  constexpr int kMessages = 5000;
  const CREvent event = ChannelEvent(Value(std::string(16, 'g')), 1000);
  const auto lines = ChannelLines([&] {
    for (int i = 0; i < kMessages; ++i) Cirra4OrbionManager::sharedInstance()->onChannelMessage(event);
  });
  std::size_t about = 0;
  std::size_t written = 0;
  for (const auto& line : lines) {
    if (line.find("size 1000 out of range (16 bytes), dropped") == std::string::npos) continue;
    ++about;
    written += 2 * line.size();
  }
  EXPECT_GE(about, 1u) << "each is dropped with a line, the first times";
  EXPECT_LT(about, static_cast<std::size_t>(kMessages) / 10);
  // Each line written is charged its record and its console copy, each
  // holding its text; the last line written may take the budget into debt.
  EXPECT_LE(written, orbion_platform::LineBudget::Terms{}.burst_bytes + 1024);
}

}  // namespace
