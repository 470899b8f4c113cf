// A plug-in for the loader's tests, built twice (TEST_PLUGIN_NAME,
// TEST_PLUGIN_INIT_RESULT). It writes each call it receives, and the
// events it is told, as a line to the file named by CRPL_TEST_JOURNAL.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "CREventCenter.h"
#include "CRPluginProtocol.h"

namespace {

void Note(const std::string& what) {
  const char* path = std::getenv("CRPL_TEST_JOURNAL");
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %s\n", TEST_PLUGIN_NAME, what.c_str());
    std::fclose(f);
  }
}

class TestPlugin : public CRPluginProtocol {
 public:
  std::string name() override { return TEST_PLUGIN_NAME; }
  bool initialize() override {
    Note("initialize");
    return TEST_PLUGIN_INIT_RESULT;
  }
  bool start() override {
    Note("start");
    token_ = CREventCenter::sharedInstance().addEventListenerForName(
        CIRRA_EVENT_APP_STARTED, nullptr, nullptr, [](const CREvent& e) { Note("event " + e.name); });
    return true;
  }
  void stop() override {
    Note("stop");
    CREventCenter::sharedInstance().removeListener(token_);
  }
  void uninitialize() override { Note("uninitialize"); }

 private:
  CREventCenter::Token token_ = 0;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) CRPluginProtocol* CRPluginCreateInstance(const char* principal) {
  if (std::string(principal) != std::string(TEST_PLUGIN_NAME) + "Plugin") return nullptr;
  return new TestPlugin;
}
