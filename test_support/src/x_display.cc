/*
 * Runs a private X server with a window manager for a test, and drives and inspects its windows.
 * The constructor starts Xvfb, learns its display number through a pipe, exports the display,
 * cookie and session bus to the environment, and then starts openbox, so that programs started
 * afterwards find them. Run starts a tool and returns its output; the window methods go through it
 * by way of Xdotool, while Screenshot talks to the server directly. The waiting methods repeat
 * such calls under AwaitCondition. The destructor stops openbox before the server it depends on.
 */
#include "test_support/x_display.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_support/child_process.h"
#include "test_support/waiters.h"

extern char** environ;

namespace test_support {
namespace {

// Applies separately to the server's start and to openbox's, so a constructor may wait about twice
// this long.
constexpr std::chrono::seconds kStartDeadline{30};

// One Xauthority entry of the family "wild" (any address), so that the
// server accepts the cookie and clients find it for display `number`.
std::string AuthEntry(const std::string& number, const std::string& cookie) {
  // Each field is a two-byte length, high byte first, and then its bytes: the 18 characters of
  // "MIT-MAGIC-COOKIE-1" are preceded by 0x00 0x12.
  auto field = [](const std::string& s) {
    std::string out;
    out.push_back(static_cast<char>((s.size() >> 8) & 0xff));
    out.push_back(static_cast<char>(s.size() & 0xff));
    return out + s;
  };
  std::string e;
  e.push_back('\xff');
  e.push_back('\xff');
  return e + field("") + field(number) + field("MIT-MAGIC-COOKIE-1") + field(cookie);
}

void WriteOrThrow(const std::string& path, const std::string& bytes) {
  if (!WriteFile(path, bytes)) throw std::runtime_error("XDisplay: cannot write " + path);
  chmod(path.c_str(), 0600);
}

void Stop(pid_t pid) {
  // kill takes 0 as the caller's process group and -1 as every process it may signal, so a pid
  // that was never set must not reach it.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // A server that ignores SIGTERM for 10 s is killed.
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    // Any error but EINTR means there is no such child left to wait for.
    if (r == pid || (r < 0 && errno != EINTR)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Reads the display number Xvfb writes on `fd` (a line), within the deadline.
std::string ReadDisplayNumber(int fd) {
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // The short poll lets the loop look at the deadline again even when nothing arrives.
    int r = poll(&p, 1, 200);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char c;
    ssize_t n = read(fd, &c, 1);
    // The end of the pipe before a newline means the server exited, so the digits read so far are
    // dropped and the result is empty, which the constructor takes as a failed start.
    if (n <= 0) break;
    if (c == '\n') return number;
    number.push_back(c);
  }
  return {};
}

}  // namespace

Rgb Image::Pixel(int x, int y) const {
  // A point outside the image gives a default Rgb instead of reading past the buffer.
  if (x < 0 || y < 0 || x >= width || y >= height) return {};
  // Rows follow each other without padding, three bytes a pixel: with width 100, the pixel (3, 2)
  // starts at (2 * 100 + 3) * 3 = 609.
  size_t at = (static_cast<size_t>(y) * width + x) * 3;
  return Rgb{rgb[at], rgb[at + 1], rgb[at + 2]};
}

XDisplay::XDisplay(int width, int height) {
  std::string cookie(16, '\0');
  std::random_device rd;
  for (char& c : cookie) c = static_cast<char>(rd() & 0xff);
  const std::string auth = dir_.File("Xauthority");
  // The server needs the cookie at start, but its display number is not known yet, so this first
  // entry carries none; the file is rewritten once the number has been read.
  WriteOrThrow(auth, AuthEntry("", cookie));

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("XDisplay: pipe failed");
  const std::string fd_text = std::to_string(fds[1]);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // With -displayfd the server picks a free display itself and reports it, so parallel tests don't
  // compete for a number. -noreset keeps it from resetting when its last client leaves, and the
  // depth of 24 is what Screenshot expects.
  std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", fd_text, "-screen", "0", screen,
                                   "-nolisten", "tcp", "-auth", auth, "-noreset"};
  // Built before the fork, since the child must not allocate: another thread may have held the
  // allocator's lock at that moment. The pointers lead into argv's strings, which must stay
  // unchanged until exec.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const std::string log = dir_.File("xvfb.log");
  int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

  xvfb_ = fork();
  if (xvfb_ == 0) {
    // Only system calls from here to exec. The server compiles its keymap
    // into /var/lib/xkb under a name made of the display number; servers of
    // other network namespaces may hold the same number, so this one gets a
    // folder of its own where a private mount is allowed (else it shares).
    if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
      mount("tmpfs", "/var/lib/xkb", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
    }
    // Cleared in the child alone, so that Xvfb inherits the write end under the number given in
    // fd_text while other programs started by the test do not.
    int flags = fcntl(fds[1], F_GETFD);
    fcntl(fds[1], F_SETFD, flags & ~FD_CLOEXEC);
    if (log_fd >= 0) {
      dup2(log_fd, STDOUT_FILENO);
      dup2(log_fd, STDERR_FILENO);
    }
    execve(args[0], args.data(), environ);
    // Leaves without running the test process's exit handlers or flushing its copied buffers. The
    // pipe closes with the child, which ends the parent's wait at once.
    _exit(127);
  }
  if (log_fd >= 0) close(log_fd);
  // The parent must give up its write end, or ReadDisplayNumber would never see the pipe end when
  // the server dies.
  close(fds[1]);
  if (xvfb_ < 0) {
    close(fds[0]);
    throw std::runtime_error("XDisplay: fork failed");
  }
  std::string number = ReadDisplayNumber(fds[0]);
  close(fds[0]);
  if (number.empty()) {
    // The destructor does not run when a constructor throws, so each failure from here on stops
    // what was started itself.
    Stop(xvfb_);
    xvfb_ = -1;
    throw std::runtime_error("XDisplay: Xvfb did not start: " + ReadFile(log));
  }
  name_ = ":" + number;
  WriteOrThrow(auth, AuthEntry("", cookie) + AuthEntry(number, cookie));
  // These change the whole process, and openbox below and the tools started by Run get them
  // through environ. A second XDisplay in the same process would redirect them to itself.
  setenv("DISPLAY", name_.c_str(), 1);
  setenv("XAUTHORITY", auth.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", session_bus_.address().c_str(), 1);

  // openbox runs its start-up command once it manages the screen.
  const std::string ready = dir_.File("openbox-ready");
  std::vector<std::string> wm = {"/usr/bin/openbox", "--sm-disable", "--startup", "/usr/bin/touch " + ready};
  std::vector<char*> wm_args;
  for (auto& a : wm) wm_args.push_back(a.data());
  wm_args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string wm_log = dir_.File("openbox.log");
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, wm_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions run in order: standard error is copied from standard output after that has been
  // opened on the log.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  int rc = posix_spawn(&openbox_, wm_args[0], &actions, nullptr, wm_args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno, and the pid is not to be relied
  // on after a failure.
  if (rc != 0) {
    openbox_ = -1;
    Stop(xvfb_);
    xvfb_ = -1;
    throw std::runtime_error(std::string("XDisplay: cannot start openbox: ") + std::strerror(rc));
  }
  // Waiting here means that window requests such as those of Activate find a manager to answer
  // them.
  if (!AwaitCondition([&] { return access(ready.c_str(), F_OK) == 0; }, kStartDeadline)) {
    std::string why = ReadFile(wm_log);
    Stop(openbox_);
    Stop(xvfb_);
    openbox_ = xvfb_ = -1;
    throw std::runtime_error("XDisplay: openbox did not start: " + why);
  }
}

std::string XDisplay::WindowManagerState() const {
  // An ended openbox stays a zombie until the destructor reaps it.
  const char state = ProcessState(openbox_);
  const std::string said = state == '?' ? "gone" : state == 'Z' ? "ended" : std::string("running (") + state + ")";
  return "openbox " + said + "; its log:\n" + ReadFile(dir_.File("openbox.log"));
}

XDisplay::~XDisplay() {
  Stop(openbox_);
  Stop(xvfb_);
}

std::string XDisplay::Run(const std::vector<std::string>& argv, std::chrono::seconds deadline) const {
  // Shared by all displays and threads of the process, so that no two runs write to the same
  // output file.
  static std::atomic<int> serial{0};
  const std::string out = dir_.File("run-" + std::to_string(++serial) + ".out");
  const std::string err = out + ".err";
  std::vector<char*> args;
  // The argument array needs writable strings, which the const argv cannot give.
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Files instead of pipes: a tool with much output cannot block on a full pipe while this method
  // is merely waiting for it to end.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("XDisplay: cannot start " + argv[0] + ": " + std::strerror(rc));
  // If waitpid fails for want of the child, this value stays, and as it does not read as a normal
  // exit, the run is reported as failed.
  int status = -1;
  bool done = AwaitCondition(
      [&] {
        pid_t r = waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno != EINTR);
      },
      deadline);
  if (!done) {
    kill(pid, SIGKILL);
    // Reaps the killed tool, so that no zombie is left behind.
    waitpid(pid, &status, 0);
    throw std::runtime_error("XDisplay: " + argv[0] + " did not finish");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("XDisplay: " + argv[0] + " failed: " + ReadFile(err));
  }
  std::string text = ReadFile(out);
  unlink(out.c_str());
  unlink(err.c_str());
  // Drops one trailing newline, so that a single id can be compared as it is, as Activate does.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string XDisplay::Xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, std::chrono::seconds(60));
}

void XDisplay::Activate(const std::string& id) const {
  std::string seen;
  // A failing xdotool counts as "not yet", and its message is kept in seen for the final error.
  const auto active = [&] {
    try {
      seen = Xdotool({"getactivewindow"});
    } catch (const std::runtime_error& e) {
      seen = e.what();
    }
    return seen == id;
  };
  // A request can be lost or overtaken by another window's, so it is sent again whenever the
  // window has not become active within 2 seconds, until the outer default deadline passes.
  const bool done = AwaitCondition([&] {
    try {
      Xdotool({"windowactivate", id});
    } catch (const std::runtime_error& e) {
      seen = e.what();
      return false;
    }
    return AwaitCondition(active, std::chrono::seconds(2));
  });
  if (!done) throw std::runtime_error("XDisplay: window " + id + " never became active; last seen: " + seen);
}

std::string XDisplay::WaitForWindow(const std::string& title) const {
  // A search walks every window; one that closes meanwhile makes xdotool
  // fail (BadWindow), which says nothing of the window looked for: search
  // again.
  std::string ids;
  std::string last_error;
  const bool found = AwaitCondition([&] {
    try {
      // The title is used as a regular expression and anchored at both ends: "Save" does not find
      // "Save as", and special characters in a title need escaping by the caller.
      ids = Xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
      return true;
    } catch (const std::runtime_error& e) {
      last_error = e.what();
      return false;
    }
  });
  if (!found) throw std::runtime_error(last_error);
  // Several windows may match, one id a line; the first is returned.
  return ids.substr(0, ids.find('\n'));
}

WindowRect XDisplay::Geometry(const std::string& id) const {
  WindowRect g;
  std::istringstream in(Xdotool({"getwindowgeometry", "--shell", id}));
  std::string line;
  // The lines read like "WIDTH=800". Other keys are passed over, but their values must be numbers
  // too, since stoi throws otherwise; a key that does not appear leaves its field at the default.
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::stoi(line.substr(eq + 1));
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

// The root window's pixels straight from the server: a test waiting for
// something to show takes many screenshots, and an image tool started for
// each one cost more processor time than the programs under test.
Image XDisplay::Screenshot() const {
  int screen_number = 0;
  // xcb_connect returns an object even when it fails, and that too must be disconnected, so the
  // pointer owns it before the error check.
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(name_.c_str(), &screen_number), &xcb_disconnect);
  if (xcb_connection_has_error(connection.get()) != 0) throw std::runtime_error("XDisplay: cannot connect to " + name_);
  const xcb_setup_t* setup = xcb_get_setup(connection.get());
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  const xcb_screen_t* screen = screens.data;
  const xcb_visualtype_t* visual = nullptr;
  // Looks up the root window's visual, whose masks tell where each colour lies in a pixel. The
  // inner break leaves one loop; the test of visual ends the outer one.
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0 && !visual; xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == screen->root_visual) {
        visual = visuals.data;
        break;
      }
    }
  }
  // In true colour a pixel holds its colour values directly; other classes may need a colour map,
  // which is not read here.
  if (visual == nullptr || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR) {
    throw std::runtime_error("XDisplay: the screen is not true colour");
  }
  const int width = screen->width_in_pixels, height = screen->height_in_pixels;
  xcb_generic_error_t* error = nullptr;
  std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> reply(
      xcb_get_image_reply(connection.get(),
                          xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                        static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
                          &error),
      &free);
  if (error != nullptr || !reply) {
    // The error is allocated by xcb and belongs to the caller; free accepts null when only the
    // reply is missing.
    free(error);
    throw std::runtime_error("XDisplay: the server gave no image of the screen");
  }
  // Depth 24 comes as 32 bits a pixel, in the server's byte order.
  const uint8_t* data = xcb_get_image_data(reply.get());
  const size_t size = static_cast<size_t>(xcb_get_image_data_length(reply.get()));
  // Guards the reads below: at 640 by 480 they need 1,228,800 bytes.
  if (size < static_cast<size_t>(width) * height * 4) throw std::runtime_error("XDisplay: a short screen image");
  const bool lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  auto shift_of = [](uint32_t mask) {
    int shift = 0;
    // A mask of 0xff0000 gives 16. The test for 0 keeps an empty mask from looping forever.
    while (mask != 0 && (mask & 1u) == 0) {
      mask >>= 1;
      ++shift;
    }
    return shift;
  };
  const int red = shift_of(visual->red_mask), green = shift_of(visual->green_mask), blue = shift_of(visual->blue_mask);
  Image image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
    const uint8_t* p = data + i * 4;
    // In least-significant-first order the bytes 56 34 12 00 make 0x00123456; with shifts of 16, 8
    // and 0 that is red 0x12, green 0x34 and blue 0x56.
    const uint32_t pixel = lsb_first ? (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24)
                                     : (static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
    // The cast keeps the low 8 bits and so drops the colours above, which relies on channels 8
    // bits wide.
    image.rgb[i * 3] = static_cast<uint8_t>(pixel >> red);
    image.rgb[i * 3 + 1] = static_cast<uint8_t>(pixel >> green);
    image.rgb[i * 3 + 2] = static_cast<uint8_t>(pixel >> blue);
  }
  return image;
}

bool XDisplay::WaitForPixel(int x, int y, Rgb colour) const {
  // Each check takes a new screenshot. An exception from Screenshot ends the wait instead of
  // counting as a mismatch.
  return AwaitCondition([&] { return Screenshot().Pixel(x, y) == colour; });
}

}  // namespace test_support
