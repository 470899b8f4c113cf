#pragma once

// Drives crui_toast_input_probe on a private X display: commands go through
// a FIFO, the probe's JSON lines come back through JsonLineProcess.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "test_support/json_line_process.h"
#include "test_support/temp_dir.h"
#include "test_support/x_display.h"

class ProbeDriver {
 public:
  ProbeDriver() {
    if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    // Read and write: the probe never sees the end of the commands while
    // the driver lives.
    fd_ = open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open the FIFO");
    probe_ = std::make_unique<test_support::JsonLineProcess>(
        std::vector<std::string>{CRUI_TOAST_INPUT_PROBE, "--commands", fifo_});
  }
  ~ProbeDriver() {
    probe_.reset();
    if (fd_ >= 0) close(fd_);
  }

  void Send(const std::string& command) {
    const std::string line = command + "\n";
    if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("cannot write a command");
    }
  }
  // Waits until the probe has handled every command sent so far.
  bool Sync() {
    const std::string token = std::to_string(++pings_);
    Send("ping " + token);
    return probe_
        ->WaitForLine([&](const Json::Value& l) { return l["event"] == "pong" && l["token"] == token; })
        .has_value();
  }
  test_support::JsonLineProcess& probe() { return *probe_; }

 private:
  test_support::TempDir dir_{"crui-probe"};
  std::string fifo_ = dir_.File("commands");
  int fd_ = -1;
  int pings_ = 0;
  std::unique_ptr<test_support::JsonLineProcess> probe_;
};

using WindowGeometry = test_support::WindowRect;

inline WindowGeometry GeometryOf(const test_support::XDisplay& x, const std::string& id) { return x.Geometry(id); }
