// Test main shared by every test program: each test process runs with a
// private, freshly made $HOME so that no test reads or writes the real
// user's folders or another test's files, and with a socket folder of its
// own (ORBION_SOCKET_DIR, inherited by the programs a test starts), so that
// the client's local sockets of one test process never meet those of
// another, of another test run or of a client running on this machine; and
// with the crash and analytics reports kept on this machine. At its exit
// it waits for Qt's D-Bus thread to end before the leak check, and OpenSSL
// keeps its state, so that threads still ending then free theirs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "test_support/exit_waits.h"
#include "test_support/temp_dir.h"

int main(int argc, char** argv) {
  test_support::KeepOpenSslStateUntilExit();
  test_support::AwaitQtDBusThreadAtExit();
  ::testing::InitGoogleTest(&argc, argv);
  auto home = std::make_unique<test_support::TempDir>("orbion-home");
  setenv("HOME", home->path().c_str(), 1);
  auto sockets = std::make_unique<test_support::TempDir>("orbion-sockets");
  setenv("ORBION_SOCKET_DIR", sockets->path().c_str(), 1);
  // The reporter in every program a test starts posts at start-up: unless a
  // test names a service of its own, to a closed port on this machine, so no
  // request (nor a name lookup of the built-in placeholder host) leaves it.
  setenv("ORBION_CRASH_URL", "https://127.0.0.1:1", 0);
  int rc = RUN_ALL_TESTS();
  sockets.reset();
  home.reset();
  return rc;
}
