#pragma once

// The rules of the game launcher plug-in, free of effects: what goes to the
// game program for an event of the plug-in program, and which events a
// report of the game program makes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plist_value.h"

namespace crgame_launcher {

using orbion_platform::plist::Value;

// Commands of the game program's link.
enum Command : std::uint32_t {
  kHello = 1,
  kStartGame = 2,
  kStartRefused = 4,
  kGameStatus = 5,
  kExiting = 6,
  kPlay = 11,
  kChannelData = 12,
};

// Game statuses this plug-in acts on.
constexpr std::int64_t kStatusFirstFrame = 32;
constexpr std::int64_t kStatusChannelMessage = 215;

// The game program's executable for the plug-in program's bundle
// (".../CloudPlugin/Cirra4Orbion.app"): "CRGame.app" beside it.
std::string CRGamePathForBundle(const std::string& plugin_program_bundle);

// Payload of the start command for the launch event's context: {"game_info":
// {"game_id": number, "game_cmd": text, "name": text}}. The event carries
// the game id as text; decimal text becomes a number, other text stays
// as it is. Keys missing from the event stay missing.
Value StartCommandPayload(const Value::Dictionary& launch_context);

// Payload of the channel-data command for a stream-host message ({"data":
// bytes, "size": number}) into *payload: {"msg_info": {"data": ...,
// "size": ...}}. Its storage serves again when it holds the last message's
// (a relay of a flood of small messages spent more on building each
// payload than on sending it). False, *payload untouched, when the message
// has no data.
bool FillChannelDataPayload(const Value::Dictionary& stream_host_context, Value* payload);

// What a game status report ({"status_id", "context"}) makes the plug-in
// post.
struct Post {
  std::string name;  // an event name
  std::optional<Value::Dictionary> context;
  bool operator==(const Post&) const = default;
};
// First frame: the first-frame event; a channel message: the channel event
// with {"data": text, "size": number} (bytes read as text; the size given,
// else the length of the data); other statuses: nothing. A text is moved
// out of the report, never copied (a channel message may be 16 MiB).
std::vector<Post> PostsForStatus(Value report);

// The process id in a hello payload ({"pid": number}).
std::optional<std::int64_t> HelloPid(const std::optional<Value>& payload);

}  // namespace crgame_launcher
