/*
 * Reshapes property-list values between the plug-in program's events and the game program's
 * commands, and works out the game's path. Outgoing, it builds the start and channel-data
 * payloads; incoming, it turns a status report into posts and reads the pid of a hello. Nothing is
 * kept here between calls: the one storage meant for reuse is the payload the caller passes in.
 * Input of an unexpected kind gives an empty result or a fallback value, not an error.
 */
#include "launcher_rules.h"

#include <charconv>

#include "CREventNames.h"

namespace crgame_launcher {
namespace {

// The whole text must be a number that fits 64 bits: "1001" and "-5" pass, while "", "12a", " 7"
// and "+7" give nothing.
std::optional<std::int64_t> Decimal(const std::string& text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string CRGamePathForBundle(const std::string& plugin_program_bundle) {
  auto slash = plugin_program_bundle.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : plugin_program_bundle.substr(0, slash);
  return folder + "/CRGame.app/Contents/MacOS/CRGame";
}

Value StartCommandPayload(const Value::Dictionary& launch_context) {
  Value::Dictionary info;
  for (const char* key : {"game_id", "game_cmd", "name"}) {
    auto found = launch_context.find(key);
    if (found != launch_context.end()) info.emplace(key, found->second);
  }
  auto id = info.find("game_id");
  if (id != info.end() && id->second.AsString()) {
    // Text that Decimal refuses, such as "abc" or a number past 64 bits, goes on unchanged.
    if (auto number = Decimal(*id->second.AsString())) id->second = Value(static_cast<long long>(*number));
  }
  return Value(Value::Dictionary{{"game_info", Value(std::move(info))}});
}

bool FillChannelDataPayload(const Value::Dictionary& stream_host_context, Value* payload) {
  auto data = stream_host_context.find("data");
  if (data == stream_host_context.end()) return false;
  Value::Dictionary* outer = payload->AsDictionary();
  // Only the exact shape this function leaves behind is refilled; anything else, such as a payload
  // on its first use, is replaced, so no stray key reaches the game program.
  if (outer == nullptr || outer->size() != 1 || outer->begin()->first != "msg_info" ||
      outer->begin()->second.AsDictionary() == nullptr) {
    *payload = Value(Value::Dictionary{{"msg_info", Value(Value::Dictionary{})}});
    outer = payload->AsDictionary();
  }
  Value::Dictionary& info = *outer->begin()->second.AsDictionary();
  // Assigned in place: a value of the same kind keeps its storage.
  info["data"] = data->second;
  auto size = stream_host_context.find("size");
  if (size != stream_host_context.end()) {
    info["size"] = size->second;
  } else if (const auto* bytes = data->second.AsData()) {
    info["size"] = Value(static_cast<long long>(bytes->size()));
  } else {
    // A refilled payload may still hold the last message's size, which would be wrong for this
    // data.
    info.erase("size");
  }
  return true;
}

std::vector<Post> PostsForStatus(Value report) {
  const Value* status = report.Find("status_id");
  if (!status || !status->AsInteger()) return {};
  if (*status->AsInteger() == kStatusFirstFrame) return {{CIRRA_EVENT_FIRST_FRAME_COMMING, std::nullopt}};
  if (*status->AsInteger() != kStatusChannelMessage) return {};

  Value::Dictionary* context = nullptr;
  if (auto found = report.AsDictionary()->find("context"); found != report.AsDictionary()->end()) {
    context = found->second.AsDictionary();
  }
  // Starts as empty text, so data that is missing or of another kind is posted as "" and
  // AsString() below has a value.
  Value data{std::string()};
  if (context != nullptr) {
    if (auto given = context->find("data"); given != context->end()) {
      if (given->second.AsString()) {
        data = std::move(given->second);
      } else if (const auto* bytes = given->second.AsData()) {
        data = Value(std::string(bytes->begin(), bytes->end()));
        given->second = Value();  // the bytes go at once
      }
    }
  }
  // Must be measured before data is moved into the post. It counts bytes, and a given size
  // replaces it unchecked: 4 or "4" gives 4, "4x" leaves the length.
  Value size(static_cast<long long>(data.AsString()->size()));
  if (context != nullptr) {
    if (auto given = context->find("size"); given != context->end()) {
      if (given->second.AsInteger()) size = given->second;
      if (const auto* text = given->second.AsString(); text && Decimal(*text)) {
        size = Value(static_cast<long long>(*Decimal(*text)));
      }
    }
  }
  // Built in place: a list of pairs would be copied, the text with them.
  Value::Dictionary posted;
  posted.emplace("data", std::move(data));
  posted.emplace("size", std::move(size));
  std::vector<Post> posts;
  posts.push_back(Post{CIRRA_EVENT_CHANNEL_MSG, std::move(posted)});
  return posts;
}

std::optional<std::int64_t> HelloPid(const std::optional<Value>& payload) {
  const Value* pid = payload ? payload->Find("pid") : nullptr;
  if (!pid || !pid->AsInteger()) return std::nullopt;
  return *pid->AsInteger();
}

}  // namespace crgame_launcher
