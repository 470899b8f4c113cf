// A channel message as the plug-in program's log shows it: whatever its
// size and bytes, the game's message makes short lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CRLog.h"
#include "Cirra4OrbionManager.h"

namespace {

using orbion_platform::plist::Value;

TEST(ChannelMessageLog, ALargeBinaryMessageShowsItsLengthAndFirstBytes) {
  // 1 MiB with a NUL early on: neither its size nor the NUL may shape the line.
  std::string data(1 << 20, 'x');
  data[3] = '\0';
  CREvent event;
  event.context = Value::Dictionary{{"data", Value::DataOf(data)},
                                    {"size", Value(static_cast<int64_t>(data.size()))}};

  std::vector<std::string> lines;
  CRLog::sharedInstance().setLogHandler([&](int32_t, const std::string& message) {
    if (message.rfind("onChannelMessage", 0) == 0) lines.push_back(message);
  });
  Cirra4OrbionManager::sharedInstance()->onChannelMessage(event);
  CRLog::sharedInstance().setLogHandler(nullptr);

  // The first 32 bytes in hex: "xxx", the NUL, 28 more "x".
  std::string first_bytes = "78787800";
  for (int i = 0; i < 28; ++i) first_bytes += "78";
  const std::string shown = "onChannelMessage, msg: {length = 1048576, bytes = 0x" + first_bytes + " ... }";
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::find(lines.begin(), lines.end(), shown), lines.end());
  // No line longer than a value's description for the log, its note of
  // what was left out and its own words.
  for (const auto& line : lines) {
    EXPECT_LE(line.size(), orbion_platform::plist::kLogDescriptionBytes + 256) << line.substr(0, 80);
  }
}

}  // namespace
