// Real windows on a private X display: the probe program shows two windows,
// xdotool moves the pointer, clicks and types through the X server, and the
// screenshot shows what the windows painted.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"
#include "test_support/x_display.h"

namespace {

using test_support::XDisplay;

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(test_support::ReadFile(path));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The probe's output, read as it grows.
class ProbeOutput {
 public:
  explicit ProbeOutput(std::string path) : path_(std::move(path)) {}

  // The first line from position `from_` on that satisfies `match`; the
  // position moves past it. Empty when none came before the deadline.
  std::string Next(const std::function<bool(const std::string&)>& match) {
    std::string found;
    test_support::AwaitCondition([&] {
      auto lines = Lines(path_);
      for (size_t i = from_; i < lines.size(); ++i) {
        if (match(lines[i])) {
          found = lines[i];
          from_ = i + 1;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  size_t Count(const std::string& prefix) {
    size_t n = 0;
    for (const auto& l : Lines(path_)) n += StartsWith(l, prefix) ? 1 : 0;
    return n;
  }

 private:
  std::string path_;
  size_t from_ = 0;
};

// "<window> event <type> time <t>" -> t
std::string TimeOf(const std::string& line) { return line.substr(line.rfind(' ') + 1); }

TEST(CRUserInputIdleMonitorWindowTest, CountsRealInputOnTheTargetWindowOnly) {
  XDisplay x;
  test_support::TempDir dir;
  const std::string out = dir.File("probe.out");
  test_support::ChildProcess probe({CRCOMMON_PROBE, "idle"}, out, dir.File("probe.err"));
  ProbeOutput output(out);
  ASSERT_FALSE(output.Next([](const std::string& l) { return l == "started"; }).empty());

  const std::string target = x.WaitForWindow("idle-target");
  const std::string other = x.WaitForWindow("idle-other");
  x.Xdotool({"windowmove", "--sync", target, "100", "100"});
  x.Xdotool({"windowmove", "--sync", other, "600", "100"});

  // What shows: each window's own colour inside it.
  test_support::WindowRect t = x.Geometry(target);
  test_support::WindowRect o = x.Geometry(other);
  EXPECT_TRUE(x.WaitForPixel(t.x + t.width / 2, t.y + t.height / 2, test_support::Rgb{0x1E, 0x90, 0xFF}));
  EXPECT_TRUE(x.WaitForPixel(o.x + o.width / 2, o.y + o.height / 2, test_support::Rgb{0xFF, 0x8C, 0x00}));
  // Outside both windows: the bare root window, not a window's colour.
  test_support::Image screen = x.Screenshot();
  EXPECT_EQ(screen.width, 1280);
  EXPECT_EQ(screen.height, 800);
  EXPECT_NE(screen.Pixel(1200, 750), (test_support::Rgb{0x1E, 0x90, 0xFF}));

  // Pointer movement over the other window reaches that window but leaves
  // the last input time as it was.
  x.Xdotool({"mousemove", "--window", other, "50", "50"});
  std::string first = output.Next([](const std::string& l) { return StartsWith(l, "idle-other event"); });
  ASSERT_FALSE(first.empty());
  x.Xdotool({"mousemove", "--window", other, "80", "90"});
  std::string second = output.Next([](const std::string& l) { return StartsWith(l, "idle-other event"); });
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(TimeOf(first), TimeOf(second));
  const size_t detected_before = output.Count("handler 1 input event detected at: ");

  // Movement, a click and a key on the target each count.
  x.Xdotool({"mousemove", "--window", target, "40", "40"});
  std::string moved = output.Next([](const std::string& l) { return StartsWith(l, "idle-target event 5 "); });
  ASSERT_FALSE(moved.empty());
  EXPECT_GT(std::stod(TimeOf(moved)), std::stod(TimeOf(second)));

  x.Xdotool({"click", "1"});
  std::string clicked = output.Next([](const std::string& l) { return StartsWith(l, "idle-target event 2 "); });
  ASSERT_FALSE(clicked.empty());
  EXPECT_GT(std::stod(TimeOf(clicked)), std::stod(TimeOf(moved)));

  x.Xdotool({"key", "a"});
  std::string typed = output.Next([](const std::string& l) { return StartsWith(l, "idle-target event 6 "); });
  ASSERT_FALSE(typed.empty());
  EXPECT_GT(std::stod(TimeOf(typed)), std::stod(TimeOf(clicked)));

  // Every counted input was also told to the log handler (DEBG).
  EXPECT_GE(output.Count("handler 1 input event detected at: "), detected_before + 3);
  probe.Kill(SIGTERM);
}

}  // namespace
