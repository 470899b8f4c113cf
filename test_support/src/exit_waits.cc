#include "test_support/exit_waits.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "test_support/waiters.h"

namespace test_support {
namespace {

// The name the kernel keeps for Qt's D-Bus thread (its class name, cut to
// the 15 characters a thread name holds).
constexpr const char* kQtDBusThreadName = "QDBusConnection";

bool ThreadNamedIsRunning(const std::string& name) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

void AwaitQtDBusThreadEnd() {
  AwaitCondition([] { return !ThreadNamedIsRunning(kQtDBusThreadName); });
}

}  // namespace

void AwaitQtDBusThreadAtExit() {
  static const bool registered = std::atexit(AwaitQtDBusThreadEnd) == 0;
  (void)registered;
}

void KeepOpenSslStateUntilExit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace test_support
