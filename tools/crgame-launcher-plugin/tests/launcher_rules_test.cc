// The launcher's rules from tables.

#include <gtest/gtest.h>

#include "CREventNames.h"
#include "launcher_rules.h"

namespace crgame_launcher {
namespace {

using Dict = Value::Dictionary;

// The channel-data payload a message makes on its own.
std::optional<Value> ChannelDataPayload(const Dict& message) {
  // Starts from a default Value, so the result holds nothing but what the message itself makes;
  // the refill test below uses this as its reference.
  Value payload;
  if (!FillChannelDataPayload(message, &payload)) return std::nullopt;
  return payload;
}

TEST(LauncherRules, GameProgramPath) {
  // The last component of the bundle path is swapped for the game's bundle:
  // ".../CloudPlugin/Cirra4Orbion.app" becomes ".../CloudPlugin/CRGame.app" and then the path of
  // the program within it.
  EXPECT_EQ(CRGamePathForBundle("/opt/o/OrbionMac.app/Contents/MacOS/CloudPlugin/Cirra4Orbion.app"),
            "/opt/o/OrbionMac.app/Contents/MacOS/CloudPlugin/CRGame.app/Contents/MacOS/CRGame");
  // With no directory to start from, the path is relative to the current one.
  EXPECT_EQ(CRGamePathForBundle(""), "./CRGame.app/Contents/MacOS/CRGame");
}

TEST(LauncherRules, StartCommandFromTheLaunchEvent) {
  // `context` goes in; `game_info` is what must come out, wrapped under the key "game_info".
  struct Case {
    Dict context;
    Dict game_info;
  };
  // A "game_id" text that is wholly a number becomes an integer ("1001" gives 1001, "-5" gives
  // -5). "12ab" stays text, and so does the twenty-digit id, which no 64-bit integer can hold.
  // Keys absent from the context stay absent, "other" is dropped, and an empty context still
  // yields an empty "game_info".
  for (const Case& c : std::vector<Case>{
           {{{"game_id", "1001"}, {"game_cmd", "run"}, {"name", "Game"}},
            {{"game_id", 1001}, {"game_cmd", "run"}, {"name", "Game"}}},
           {{{"game_id", "-5"}, {"game_cmd", ""}}, {{"game_id", -5}, {"game_cmd", ""}}},
           {{{"game_id", "12ab"}, {"game_cmd", "x"}}, {{"game_id", "12ab"}, {"game_cmd", "x"}}},
           {{{"game_id", "99999999999999999999"}}, {{"game_id", "99999999999999999999"}}},
           {{{"game_cmd", "x"}, {"other", 1}}, {{"game_cmd", "x"}}},
           {{}, {}},
       })
    EXPECT_EQ(StartCommandPayload(c.context), Value(Dict{{"game_info", Value(c.game_info)}}))
        << Describe(Value(c.context));
}

TEST(LauncherRules, ChannelDataForTheGameProgram) {
  EXPECT_EQ(ChannelDataPayload({{"data", Value::DataOf("ping")}, {"size", 4}}),
            Value(Dict{{"msg_info", Dict{{"data", Value::DataOf("ping")}, {"size", 4}}}}));
  // A missing size is filled in from the data: "ping" has 4 bytes.
  EXPECT_EQ(ChannelDataPayload({{"data", Value::DataOf("ping")}}),
            Value(Dict{{"msg_info", Dict{{"data", Value::DataOf("ping")}, {"size", 4}}}}));
  EXPECT_EQ(ChannelDataPayload({{"size", 4}}), std::nullopt);
}

// A payload refilled for message after message is each time what the
// message alone makes: nothing of the one before stays.
TEST(LauncherRules, ARefilledChannelDataPayloadKeepsNothingOfTheLastMessage) {
  // The order matters: a longer message comes before an empty one, sizes come and go, and the
  // message without data sits between good ones, so leftovers of any of them would show in the
  // next comparison.
  const std::vector<Dict> messages = {
      {{"data", Value::DataOf("ping")}, {"size", 4}},
      {{"data", Value::DataOf("a longer message")}},
      {{"data", Value::DataOf("")}, {"size", 0}},
      {{"data", "text"}, {"size", 2}},
      {{"data", "text"}},
      {{"data", Value::DataOf("pong")}, {"size", "4"}},
      {{"size", 4}},
      {{"data", Value::DataOf("ping")}, {"size", 4}},
  };
  // The first refill meets members that no message makes ("other", "more") and a "data" of the
  // wrong kind; a refill that only overwrote matching keys would leave them behind.
  Value payload(Dict{{"msg_info", Dict{{"data", 1}, {"other", 2}}}, {"more", 3}});
  for (const Dict& message : messages) {
    // Copied before the call, since a message that is refused must leave the payload exactly as it
    // was.
    const Value before = payload;
    const bool filled = FillChannelDataPayload(message, &payload);
    const auto alone = ChannelDataPayload(message);
    EXPECT_EQ(filled, alone.has_value()) << Describe(Value(message));
    EXPECT_EQ(payload, alone ? *alone : before) << Describe(Value(message));
  }
}

TEST(LauncherRules, EventsForStatusReports) {
  auto report = [](Value status, Dict context) {
    return Value(Dict{{"status_id", std::move(status)}, {"context", Value(std::move(context))}});
  };
  struct Case {
    const char* name;
    Value report;
    std::vector<Post> posts;
  };
  // The post for the first frame carries no context at all, which is not the same as an empty one.
  const Post first_frame{CIRRA_EVENT_FIRST_FRAME_COMMING, std::nullopt};
  // The expected size is an integer even where the report gave it as text.
  auto channel = [](std::string data, long long size) {
    return Post{CIRRA_EVENT_CHANNEL_MSG, Dict{{"data", Value(data)}, {"size", Value(size)}}};
  };
  // For status 215 the size is taken from the report if it reads as a number ("12" gives 12,
  // though the text has 4 characters), else from the data's length ("x" with "ab" gives 2). Bytes
  // go out as text, and missing data as "" with size 0. A status given as the text "32" does not
  // count as 32.
  for (const Case& c : std::vector<Case>{
           {"first frame", report(32, {}), {first_frame}},
           {"waiting", report(31, {}), {}},
           {"start failed", report(34, {{"errorCode", 3}}), {}},
           {"channel text", report(215, {{"data", "hi"}, {"size", 2}}), {channel("hi", 2)}},
           {"channel bytes, no size", report(215, {{"data", Value::DataOf("abc")}}), {channel("abc", 3)}},
           {"channel size as text", report(215, {{"data", "abcd"}, {"size", "12"}}), {channel("abcd", 12)}},
           {"channel size not a number", report(215, {{"data", "ab"}, {"size", "x"}}), {channel("ab", 2)}},
           {"channel without data", report(215, {}), {channel("", 0)}},
           {"status as text", report("32", {}), {}},
           {"no status", Value(Dict{}), {}},
           {"not a dictionary", Value(true), {}},
       })
    EXPECT_EQ(PostsForStatus(c.report), c.posts) << c.name;
}

// A channel message's text goes on as it came: moved, never copied (one
// of 16 MiB was copied four times on its way).
TEST(LauncherRules, AChannelMessagesTextIsMovedOnNotCopied) {
  // The text must be far too long for a string's inline buffer: only heap storage changes hands in
  // a move, so with a short text the pointers would differ even without a real copy.
  Value report(Dict{{"status_id", 215}, {"context", Dict{{"data", std::string(1 << 20, 'g')}, {"size", 1 << 20}}}});
  // Taken before the report is moved from, and later only compared.
  const char* const text = report.Find("context")->Find("data")->AsString()->data();
  const std::vector<Post> posts = PostsForStatus(std::move(report));
  // ASSERT rather than EXPECT here and below, because the next lines would otherwise read a post
  // or a text that is not there.
  ASSERT_EQ(posts.size(), 1u);
  ASSERT_TRUE(posts[0].context);
  const Value& data = posts[0].context->at("data");
  ASSERT_TRUE(data.AsString());
  EXPECT_EQ(data.AsString()->size(), 1u << 20);
  EXPECT_EQ(data.AsString()->data(), text) << "the same storage";
}

// Only an integer "pid" counts: unlike "game_id", the text "12" is not converted. A payload that
// is no dictionary, or none at all, gives nullopt too.
TEST(LauncherRules, HelloPid) {
  EXPECT_EQ(HelloPid(Value(Dict{{"pid", 4194303}})), 4194303);
  EXPECT_EQ(HelloPid(Value(Dict{{"pid", "12"}})), std::nullopt);
  EXPECT_EQ(HelloPid(Value(true)), std::nullopt);
  EXPECT_EQ(HelloPid(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace crgame_launcher

#include "CRPluginBundle.h"

namespace crgame_launcher {
namespace {

// The bundle loads with every symbol resolved and offers its principal
// class.
TEST(LauncherBundle, LoadsAsAPlugin) {
  auto result = crbase::LoadPluginBundle(LAUNCHER_BUNDLE);
  // Ends the test before the instance is used, and prints the loader's reason.
  ASSERT_EQ(result.outcome, crbase::PluginBundleResult::kLoaded) << result.reason;
  ASSERT_TRUE(result.instance);
  EXPECT_EQ(result.instance->name(), "CRGameLauncher");
}

}  // namespace
}  // namespace crgame_launcher
