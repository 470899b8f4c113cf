// A plug-in that plays the game for the plug-in program in tests and the
// demo. When the launch is announced it reports the game started, sends a
// channel message to the stream host and reports the first frame; it
// reports the game finished when the stream host sends it "finish". Every
// call and event is a JSON line in the file named by GAME_STANDIN_JOURNAL.

#include <cstdlib>
#include <memory>
#include <string>

#include "CREventCenter.h"
#include "CRPluginProtocol.h"
#include "journal_file.h"

namespace {

using orbion_platform::plist::Value;

void Note(const std::string& what, Json::Value line = Json::Value(Json::objectValue)) {
  static standin::JournalFile* journal = new standin::JournalFile("GAME_STANDIN_JOURNAL");
  line["plugin"] = what;
  journal->Append(line);
}

std::string Text(const Value::Dictionary& context, const std::string& key) {
  auto it = context.find(key);
  if (it == context.end()) return "";
  if (const std::string* text = it->second.AsString()) return *text;
  return "";
}

class GameStandinPlugin : public CRPluginProtocol {
 public:
  std::string name() override { return "GameStandin"; }
  bool initialize() override {
    Note("initialize");
    return true;
  }
  bool start() override {
    Note("start");
    auto& center = CREventCenter::sharedInstance();
    launching_ = center.addEventListenerForName(CIRRA_EVENT_LAUNCHING_GAME, nullptr, nullptr,
                                                [](const CREvent& e) { OnLaunching(e); });
    // Stream-host messages only while it plays: each one reached it, to be
    // passed over, while the launcher of the game window program played.
    if (InUse()) {
      from_host_ = center.addEventListenerForName(CIRRA_EVENT_MSG_2_STREAMHOST, nullptr, nullptr,
                                                  [](const CREvent& e) { OnStreamHostMessage(e); });
    }
    return true;
  }
  void stop() override {
    Note("stop");
    CREventCenter::sharedInstance().removeListener(launching_);
    if (from_host_ != 0) CREventCenter::sharedInstance().removeListener(from_host_);
  }
  void uninitialize() override { Note("uninitialize"); }

 private:
  // One plug-in plays a launch: this one only while its journal is named
  // (the plug-in program's tests and the launch road's); otherwise the game
  // window program's launcher plays it. Looked up once: each stream-host
  // message looked at the environment.
  static bool InUse() {
    static const bool in_use = std::getenv("GAME_STANDIN_JOURNAL") != nullptr;
    return in_use;
  }

  static void OnLaunching(const CREvent& event) {
    if (!InUse()) return;
    const Value::Dictionary context = event.context.value_or(Value::Dictionary{});
    Json::Value line(Json::objectValue);
    line["game_id"] = Text(context, "game_id");
    line["game_cmd"] = Text(context, "game_cmd");
    if (context.count("name") != 0) line["name"] = Text(context, "name");
    Note("launching", line);
    auto& center = CREventCenter::sharedInstance();
    center.postEventName(CIRRA_EVENT_GAME_STARTED, nullptr, context);
    const std::string hello = "game-started";
    center.postEventName(
        CIRRA_EVENT_CHANNEL_MSG, nullptr,
        Value::Dictionary{{"data", Value(hello)}, {"size", Value(static_cast<int64_t>(hello.size()))}});
    center.postEventName(CIRRA_EVENT_FIRST_FRAME_COMMING, nullptr);
  }

  static void OnStreamHostMessage(const CREvent& event) {
    if (!InUse()) return;
    const Value::Dictionary context = event.context.value_or(Value::Dictionary{});
    std::string data;
    auto it = context.find("data");
    if (it != context.end()) {
      if (const auto* bytes = it->second.AsData()) data.assign(bytes->begin(), bytes->end());
    }
    Json::Value line(Json::objectValue);
    line["data"] = data;
    Note("from stream host", line);
    if (data == "finish") {
      Note("finished");
      CREventCenter::sharedInstance().postEventName(CIRRA_EVENT_GAME_FINISHED, nullptr);
    }
  }

  CREventCenter::Token launching_ = 0;
  CREventCenter::Token from_host_ = 0;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) CRPluginProtocol* CRPluginCreateInstance(const char* principal) {
  if (std::string(principal) != "GameStandinPlugin") return nullptr;
  return new GameStandinPlugin;
}
