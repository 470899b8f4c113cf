#include "launcher_rules.h"

#include <charconv>

#include "CREventNames.h"

namespace crgame_launcher {
namespace {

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
    if (auto number = Decimal(*id->second.AsString())) id->second = Value(static_cast<long long>(*number));
  }
  return Value(Value::Dictionary{{"game_info", Value(std::move(info))}});
}

bool FillChannelDataPayload(const Value::Dictionary& stream_host_context, Value* payload) {
  auto data = stream_host_context.find("data");
  if (data == stream_host_context.end()) return false;
  Value::Dictionary* outer = payload->AsDictionary();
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
    info.erase("size");
  }
  return true;
}

std::vector<Post> PostsForStatus(const Value& report) {
  const Value* status = report.Find("status_id");
  if (!status || !status->AsInteger()) return {};
  if (*status->AsInteger() == kStatusFirstFrame) return {{CIRRA_EVENT_FIRST_FRAME_COMMING, std::nullopt}};
  if (*status->AsInteger() != kStatusChannelMessage) return {};

  const Value* context = report.Find("context");
  std::string data;
  if (const Value* given = context ? context->Find("data") : nullptr) {
    if (const auto* text = given->AsString()) data = *text;
    if (const auto* bytes = given->AsData()) data.assign(bytes->begin(), bytes->end());
  }
  Value size(static_cast<long long>(data.size()));
  if (const Value* given = context ? context->Find("size") : nullptr) {
    if (given->AsInteger()) size = *given;
    if (const auto* text = given->AsString(); text && Decimal(*text)) size = Value(static_cast<long long>(*Decimal(*text)));
  }
  return {{CIRRA_EVENT_CHANNEL_MSG, Value::Dictionary{{"data", Value(data)}, {"size", size}}}};
}

std::optional<std::int64_t> HelloPid(const std::optional<Value>& payload) {
  const Value* pid = payload ? payload->Find("pid") : nullptr;
  if (!pid || !pid->AsInteger()) return std::nullopt;
  return *pid->AsInteger();
}

}  // namespace crgame_launcher
