// A program for the update tests, run from inside a copy of the plug-in
// program's bundle: it creates the SDK object (the stand-in, scripted by
// CIRRASDK_SCENARIO) and the update manager, then
//   user:    checks for updates with a callback and quits when the check ends;
//   install: checks for a forced update in the background and waits (a
//            refused one ends the program; otherwise exit 3 after 60 s).
// It prints "found <true|false>", "cycle finished" and "quit" as they happen.

#include <QCoreApplication>
#include <QTimer>

#include <iostream>
#include <string>

#include "CRUpdateManager.h"
#include "CirraSdkManager.h"

namespace {

class QuietInitListener : public CGInitResultListener {
 public:
  void onInitSuccess() override {}
  void onInitError(int32_t, int32_t, int32_t) override {}
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "user" && mode != "install") {
    std::cerr << "usage: crupdate_probe user|install\n";
    return 2;
  }
  CirraSdkManager::sharedInstance().initializeSDK(std::make_shared<QuietInitListener>());
  CRUpdateManager& manager = CRUpdateManager::sharedInstance();
  auto& updater = CRUpdateManager::ProgramUpdater();
  auto print = [](bool found) { std::cout << "found " << (found ? "true" : "false") << std::endl; };
  updater.setCycleFinishedHandler([mode] {
    std::cout << "cycle finished" << std::endl;
    if (mode == "user") QTimer::singleShot(0, [] { QCoreApplication::quit(); });
  });
  QTimer::singleShot(0, [&] {
    if (mode == "user") {
      manager.checkForUpdatesWithBlock(print);
    } else {
      manager.checkForUpdatesAndInstall(print);
    }
  });
  QTimer::singleShot(60000, [] { QCoreApplication::exit(3); });
  const int status = app.exec();
  std::cout << "quit" << std::endl;
  CirraSdkManager::sharedInstance().uninitializeSDK();
  return status;
}
