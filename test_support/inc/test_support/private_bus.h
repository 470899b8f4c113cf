#pragma once

// A private D-Bus message bus for one test (dbus-daemon with the session
// bus's rules on a socket in its own folder). Tests point the system bus at
// it (DBUS_SYSTEM_BUS_ADDRESS) to run stand-in services there; a private X
// display (XDisplay) has one as its session bus.

#include <sys/types.h>

#include <string>

#include "test_support/temp_dir.h"

namespace test_support {

class PrivateBus {
 public:
  // Starts the bus and waits until it listens; throws std::runtime_error.
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  TempDir dir_{"orbion-bus"};
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace test_support
