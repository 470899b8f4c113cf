#pragma once

// A private X display for a test of real windows: an Xvfb server on a
// display number it picks itself (-displayfd, so concurrent tests never
// share one), with its own cookie, its own compiled-keymap folder where the
// system allows a private mount, the openbox window manager, and a session
// bus of its own, as a desktop session has. The constructor sets DISPLAY,
// XAUTHORITY and DBUS_SESSION_BUS_ADDRESS in this process's environment, so
// programs the test starts afterwards (ChildProcess) use the display and its
// bus; each test case runs in a process of its own, so this touches no
// other test.
//
// Without a session bus, a Qt program's first shown window makes its D-Bus
// thread launch one for the display (a fork, then an exec of dbus-launch);
// under AddressSanitizer the forked child could wait forever for a lock of
// the sanitizer's allocator that another thread held at the fork, and the
// program's main thread waited for it.
//
// Helpers drive the display with xdotool (real input through XTEST) and read
// what shows through screenshots (the root window's pixels, read over the
// X connection).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "test_support/private_bus.h"
#include "test_support/temp_dir.h"

namespace test_support {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Pixels of a screenshot, row by row.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel
  Rgb Pixel(int x, int y) const;
};

// A window's place on the screen as xdotool reports it: exact for an
// undecorated window; for one the window manager decorates, the
// decorations may shift it.
struct WindowRect {
  int x = 0, y = 0, width = 0, height = 0;
  int CenterX() const { return x + width / 2; }
  int CenterY() const { return y + height / 2; }
  bool operator==(const WindowRect&) const = default;
};

class XDisplay {
 public:
  // Starts Xvfb (one screen of width x height, 24 bits) and openbox, and
  // waits until both are ready. Throws std::runtime_error on failure.
  explicit XDisplay(int width = 1280, int height = 800);
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":N"

  // Runs xdotool with `args`; its standard output, without the last line
  // break. Throws std::runtime_error when xdotool fails.
  std::string Xdotool(const std::vector<std::string>& args) const;
  // Makes the window `id` the active one and waits until the window manager
  // says it is; throws std::runtime_error when it never does. (xdotool's
  // own wait, `windowactivate --sync`, waits without end when the window
  // manager lets a request pass, as openbox may while the window changes
  // its state: this one asks again.)
  void Activate(const std::string& id) const;
  // The id of the first visible window whose title is `title`, once mapped.
  std::string WaitForWindow(const std::string& title) const;
  // Where the window `id` is now.
  WindowRect Geometry(const std::string& id) const;
  // The whole screen.
  Image Screenshot() const;
  // Takes screenshots until the pixel at (x, y) has `colour` (a window
  // paints some time after it is mapped or moved); false when the deadline
  // passed first.
  bool WaitForPixel(int x, int y, Rgb colour) const;
  // Whether the window manager still runs, and what it logged: for a test
  // that failed to tell why no window took the focus.
  std::string WindowManagerState() const;

 private:
  std::string Run(const std::vector<std::string>& argv, std::chrono::seconds deadline) const;

  TempDir dir_{"orbion-xdisplay"};
  PrivateBus session_bus_;
  std::string name_;
  pid_t xvfb_ = -1;
  pid_t openbox_ = -1;
};

}  // namespace test_support
