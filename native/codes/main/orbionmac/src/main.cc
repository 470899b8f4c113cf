// The client program's entry: greet, build the application (which runs the
// start-up), run its loop, and report a standard exception that escapes
// them with exit status 1.
#include <openssl/crypto.h>

#include <exception>
#include <iostream>

#include "orbion_app.h"
#include "singleton.h"
#include "stop_signals.h"

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread inherits the block: one
  // thread takes SIGTERM (sigterm.h).
  orbion_platform::BlockStopSignals();
  // Before any other use of OpenSSL: its state stays until the process is
  // gone. Its own exit handler would tear it down while the reporter's
  // workers may still send (or end, and free their per-thread state).
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  std::cout << "Hello, Orbion Mac Run!" << std::endl;
  try {
    orbion_mac::OrbionMacAPP& app = common::Singleton<orbion_mac::OrbionMacAPP>::GetInstance();
    app.Init(argc, argv, true, 100, L"");
    app.Run();
  } catch (const std::exception&) {
    return 1;
  }
  return 0;
}
