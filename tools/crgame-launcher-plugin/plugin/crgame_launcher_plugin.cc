// The plug-in that plays the game in the game window program: on the
// launch event it starts CRGame (beside the plug-in program's bundle) and
// relays between its command link and the event center.

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "CREventCenter.h"
#include "CRLog.h"
#include "CRMainQueue.h"
#include "CRPluginProtocol.h"
#include "bundle_info.h"
#include "crgame_launcher.h"
#include "launcher_rules.h"

namespace {

using crgame_launcher::CRGameLauncher;

std::string PluginProgramBundle() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  return orbion_platform::BundlePathOfExecutable(std::string(path, static_cast<size_t>(n)));
}

void Log(const char* level, const std::string& line) {
  std::string text = "[CRGameLauncher]" + line;
  if (std::string(level) == "ERRO") {
    CR_LOG_ERRO("%s", text.c_str());
  } else if (std::string(level) == "WARN") {
    CR_LOG_WARN("%s", text.c_str());
  } else {
    CR_LOG_INFO("%s", text.c_str());
  }
}

class CRGameLauncherPlugin : public CRPluginProtocol {
 public:
  std::string name() override { return "CRGameLauncher"; }
  bool initialize() override { return true; }
  bool start() override {
    auto& center = CREventCenter::sharedInstance();
    launching_ = center.addEventListenerForName(CIRRA_EVENT_LAUNCHING_GAME, nullptr, nullptr,
                                                [this](const CREvent& e) { OnLaunching(e); });
    return true;
  }
  // Asks the game program to end; the launcher's own thread waits for it,
  // so the plug-in program's main thread goes on ending at once (a game
  // program that was stopped would otherwise hold it for the grace period).
  void stop() override {
    CREventCenter::sharedInstance().removeListener(launching_);
    if (to_host_ != 0) CREventCenter::sharedInstance().removeListener(to_host_);
    if (launcher_) launcher_->Stop();
  }
  // The launcher stays: its thread may still be waiting for the game
  // program, and destroying it would wait on this thread.
  void uninitialize() override {}

 private:
  using Dictionary = CRGameLauncher::Dictionary;

  void OnLaunching(const CREvent& event) {
    // One plug-in plays the game: where the game stand-in plug-in is in
    // use (its journal is named), this one leaves the launch to it.
    if (getenv("GAME_STANDIN_JOURNAL")) {
      Log("INFO", "the game stand-in plays this launch");
      return;
    }
    if (!launcher_) {
      std::string bundle = PluginProgramBundle();
      launcher_ = std::make_unique<CRGameLauncher>(
          crgame_launcher::CRGamePathForBundle(bundle),
          [](const std::string& name, std::optional<Dictionary> context) {
            CREventCenter::sharedInstance().postEvent(CREvent{name, nullptr, std::move(context)});
          },
          Log,
          // After the messages handed over with this one (the main
          // queue runs them in one go): they go in one write.
          [](std::function<void()> call) { CRMainQueue::async(std::move(call)); });
      // Stream-host messages from now on: before a launch there is no game
      // to take them (a client's flood of notices reached this plug-in one
      // by one, to be dropped).
      to_host_ = CREventCenter::sharedInstance().addEventListenerForName(
          CIRRA_EVENT_MSG_2_STREAMHOST, nullptr, nullptr, [this](const CREvent& e) {
            static const Dictionary kNone;
            launcher_->StreamHostMessage(e.context ? *e.context : kNone);
          });
    }
    launcher_->Launch(event.context.value_or(Dictionary{}));
  }

  CREventCenter::Token launching_ = 0;
  CREventCenter::Token to_host_ = 0;
  std::unique_ptr<CRGameLauncher> launcher_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) CRPluginProtocol* CRPluginCreateInstance(const char* principal) {
  if (std::string(principal) != "CRGameLauncherPlugin") return nullptr;
  return new CRGameLauncherPlugin;
}
