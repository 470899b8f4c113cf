#include "AppDelegate.h"

#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "CRLog.h"
#include "Cirra4OrbionManager.h"
#include "MainQueue.h"
#include "ProgramArguments.h"
#include "SigtermRelay.h"
#include "kravik/krv_host.h"
#include "running_applications.h"
#include "termination_watch.h"

namespace {

// The program's delegate while it exists (main thread only): the client
// watch's reports reach it through the main queue, possibly after it went.
AppDelegate* g_current = nullptr;

}  // namespace

AppDelegate::AppDelegate(std::vector<std::string> arguments) : process_arguments_(std::move(arguments)) {
  g_current = this;
}

AppDelegate::~AppDelegate() {
  // The watch's thread ends first, so no report is queued after this.
  watch_.reset();
  g_current = nullptr;
}

std::map<std::string, std::string> AppDelegate::ArgsToDictionary(const std::vector<std::string>& arguments) {
  return cirra4orbion::ArgumentPairs(arguments);
}

std::map<std::string, std::string> AppDelegate::argsToDictionary() const {
  return ArgsToDictionary(process_arguments_);
}

void AppDelegate::applicationDidFinishLaunching() {
  sigterm_ = std::make_unique<cirra4orbion::SigtermRelay>(cirra4orbion::LogSigtermAndExit);
  if (!sigterm_->Install()) CR_LOG_ERRO("[App]sigaction: %s", std::strerror(errno));
  _arguments = argsToDictionary();
  if (_arguments.count("-ppid") == 0) {
    std::cerr << "going to exit" << std::endl;
    QCoreApplication::exit(0);
    return;
  }
  if (!Cirra4OrbionManager::sharedInstance()->initialize()) {
    QCoreApplication::exit(0);
    return;
  }
  watchClient();
}

void AppDelegate::applicationWillTerminate() {}

void AppDelegate::watchClient() {
  watch_ = std::make_unique<orbion_platform::TerminationWatch>();
  auto tell = [](const std::string& bundle_identifier) {
    cirra4orbion::RunOnMain([bundle_identifier] {
      if (g_current != nullptr) g_current->appTerminated(bundle_identifier);
    });
  };
  // Several clients may run on one machine (other users' sessions, tests),
  // and the end of another one says nothing about this program's: only the
  // client that started it (the process "-ppid" names, when it is the
  // client application) is watched. Without it, the end of the plug-in
  // socket still ends the program.
  char* end = nullptr;
  long parent = std::strtol(_arguments["-ppid"].c_str(), &end, 10);
  if (parent > 0 && *end == '\0' &&
      orbion_platform::BundleIdentifierOfProcess(static_cast<pid_t>(parent)) == kClientBundleId) {
    watch_->WatchProcess(static_cast<pid_t>(parent), [tell](pid_t) { tell(kClientBundleId); });
  }
}

void AppDelegate::appTerminated(const std::string& bundle_identifier) {
  if (bundle_identifier != kClientBundleId) return;
  Cirra4OrbionManager::sharedInstance()->uninitialize();
  QCoreApplication::exit(0);
}
