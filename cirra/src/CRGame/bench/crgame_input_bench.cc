// How long a key pressed with xdotool takes to become the SDK's key call in
// the real game window program, beside how long the same xdotool command
// takes to reach a bare Qt widget: median and 99th percentile of each, on
// one private X server (Xvfb with openbox).
//
// One xdotool runs all along, reading its commands from a pipe. Each
// sample stamps the time and writes it "keydown --delay 0 a"; the sample
// ends when the press arrives: in the bare widget, at its keyPressEvent (in this
// process); in the game window program (CRGame, its parent played by the
// parent stand-in, its SDK by the SDK stand-in), when the SDK's journal
// line of sendCirraKeyboardKeyEvent comes out of a named pipe this process
// reads. Both sides pay xdotool's share alike; the difference of the two
// is the window program's own way from the X event to the SDK. The game
// window paints its frames all along, also while the bare widget is
// measured.
//
//   build/cirra/src/CRGame/bench/crgame_input_bench [--samples N]

#include <json/json.h>
#include <poll.h>
#include <sys/stat.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CRConfiguration.h"
#include "CirraSDKInterface.h"
#include "bench_support.h"
#include "test_support/child_process.h"
#include "test_support/json_line_process.h"
#include "test_support/temp_dir.h"
#include "test_support/x_display.h"

namespace {

using crgame_bench::Clock;

constexpr auto kDeadline = std::chrono::seconds(60);
constexpr int kWarmUp = 5;
// The platform's key code of the A key.
constexpr int kKeyCodeA = 0;

constexpr char kPlayScript[] = R"([{"expect": {"cmd": 1}},
  {"send": {"cmd": 2, "payload": {"game_info": {"game_id": 1001, "game_cmd": "run", "name": "Bench Game"}}}},
  {"expect": {"cmd": 5, "status_id": 21}},
  {"send": {"cmd": 11, "payload": {"play": true}}},
  {"expect": {"cmd": 5, "status_id": 32}}])";

// A key the bare widget saw, and when.
struct KeyArrival {
  bool press = false;
  Clock::time_point at;
};

// The bare widget: stamps each key press and release as Qt hands it over.
class StampingWidget : public QWidget {
 public:
  std::deque<KeyArrival> arrivals;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (!event->isAutoRepeat()) arrivals.push_back({true, Clock::now()});
  }
  void keyReleaseEvent(QKeyEvent* event) override {
    if (!event->isAutoRepeat()) arrivals.push_back({false, Clock::now()});
  }
};

// The SDK stand-in's journal as a named pipe: a thread reads it as the
// program writes, stamping the key calls of the A key and noting the first
// frame. Opened for reading and writing, so that it never reads an end.
class JournalPipe {
 public:
  explicit JournalPipe(std::string path) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("cannot make the journal pipe");
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw std::runtime_error("cannot open the journal pipe");
    reader_ = std::thread([this] { Read(); });
  }
  ~JournalPipe() {
    stop_ = true;
    reader_.join();
    ::close(fd_);
  }

  // The next key call of the A key after those already taken.
  std::optional<KeyArrival> NextKey(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, deadline, [&] { return !keys_.empty(); })) return std::nullopt;
    KeyArrival key = keys_.front();
    keys_.pop_front();
    return key;
  }
  bool WaitForFirstFrame(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return firstFrame_; });
  }
  void DropKeys() {
    std::lock_guard lock(mutex_);
    keys_.clear();
  }

 private:
  void Read() {
    std::string pending;
    char buffer[65536];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      const Clock::time_point at = Clock::now();
      if (n <= 0) continue;
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        Note(pending.substr(0, end), at);
      }
    }
  }
  void Note(const std::string& text, Clock::time_point at) {
    // Only two kinds of line matter; the rest (statistics, frames' sizes)
    // is not parsed.
    const bool key = text.find("\"sendCirraKeyboardKeyEvent\"") != std::string::npos;
    const bool status = text.find("\"onGameStatus\"") != std::string::npos;
    if (!key && !status) return;
    Json::Value line;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &line, nullptr)) return;
    std::lock_guard lock(mutex_);
    if (key && line["keyCode"].asInt() == kKeyCodeA) keys_.push_back({line["isPress"].asBool(), at});
    if (status && line["status"].asInt() == cg_game_status::kFirstVideoFrame) firstFrame_ = true;
    changed_.notify_all();
  }

  std::string path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<KeyArrival> keys_;
  bool firstFrame_ = false;
};

// One sample: the time from handing xdotool "keydown a" to the press's
// arrival, in microseconds; then the key goes up again and its release is
// awaited, so samples never overlap. Without "--delay 0" xdotool waits its
// default 12 ms before the event leaves, which would drown what is
// measured.
using Arrivals = std::function<std::optional<KeyArrival>()>;
std::optional<double> Sample(crgame_bench::XdotoolPipe& xdotool, const Arrivals& next) {
  const Clock::time_point start = Clock::now();
  if (!xdotool.Send("keydown --delay 0 a")) return std::nullopt;
  std::optional<KeyArrival> press = next();
  if (!press || !press->press) return std::nullopt;
  if (!xdotool.Send("keyup --delay 0 a")) return std::nullopt;
  std::optional<KeyArrival> release = next();
  if (!release || release->press) return std::nullopt;
  return crgame_bench::MicrosBetween(start, press->at);
}

void Print(const char* what, const std::vector<double>& micros) {
  const crgame_bench::Summary s = crgame_bench::Summarize(micros);
  std::printf("%-34s median %6.2f ms   p99 %6.2f ms   (min %.2f, max %.2f, %zu samples)\n", what, s.median_ms, s.p99_ms,
              s.min_ms, s.max_ms, micros.size());
}

int Fail(const std::string& why) {
  std::cerr << "crgame_input_bench: " << why << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int samples = 200;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--samples" && i + 1 < argc) {
      samples = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: crgame_input_bench [--samples N]   (N from 10 to 100000, default 200)\n";
      return arg == "--help" ? 0 : 2;
    }
  }
  if (samples < 10 || samples > 100000) return Fail("--samples takes 10 to 100000");

  // A home, a link registry and a journal of its own; the programs started
  // below inherit them.
  test_support::TempDir dir("crgame-input-bench");
  setenv("HOME", dir.path().c_str(), 1);
  ::mkdir(dir.File("run").c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", dir.File("run").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("CIRRASDK_SCENARIO");
  JournalPipe journal(dir.File("sdk.jsonl"));
  setenv("CIRRASDK_JOURNAL", dir.File("sdk.jsonl").c_str(), 1);
  const std::string loadBefore = crgame_bench::LoadAverage();
  test_support::XDisplay display(1920, 1200);

  // A signed-in user; the game in a window of the first size, frames one to one.
  CRConfiguration& configuration = CRConfiguration::sharedInstance();
  configuration.setUserId("u-bench");
  configuration.setOpenId("open-bench");
  configuration.setCirraToken("token-bench");
  configuration.setAutoGameAdaptive(false);
  configuration.setFrameSize({1360, 768});
  configuration.setIsFullScreen(false);
  // A returning player: no first-launch guide or tips holding the mouse free.
  configuration.setShowGameGuide(false);
  configuration.setFirstLaunchGame(false);

  test_support::JsonLineProcess parent({PARENT_STANDIN, "--script-json", kPlayScript});
  if (!parent.WaitForLine(test_support::MemberIs("event", "listening"))) return Fail("the parent did not start");
  test_support::ChildProcess game({CRGAME_PATH, "-ppid", std::to_string(parent.process().pid())}, dir.File("game.out"),
                                  dir.File("game.err"));
  std::string window;
  try {
    window = display.WaitForWindow("Bench Game-CIRRA");
  } catch (const std::exception& e) {
    return Fail(std::string("the game window did not show: ") + e.what());
  }
  if (!journal.WaitForFirstFrame(kDeadline)) return Fail("the game showed no frame");

  QApplication app(argc, argv);
  crgame_bench::XdotoolPipe xdotool;
  // The bare widget first, in front of the game window, which goes on
  // painting behind it.
  std::vector<double> bare;
  {
    StampingWidget widget;
    widget.setWindowTitle("crgame_input_bench");
    widget.resize(640, 480);
    widget.setFocusPolicy(Qt::StrongFocus);
    widget.show();
    widget.setFocus();
    if (!crgame_bench::PumpUntil([&] { return widget.isVisible(); }, kDeadline)) return Fail("no bare widget");
    display.Activate(std::to_string(widget.winId()));
    if (!crgame_bench::PumpUntil([&] { return widget.isActiveWindow(); }, kDeadline)) {
      return Fail("the bare widget never got the keyboard");
    }
    const Arrivals fromWidget = [&]() -> std::optional<KeyArrival> {
      if (!crgame_bench::PumpUntil([&] { return !widget.arrivals.empty(); }, kDeadline)) return std::nullopt;
      KeyArrival key = widget.arrivals.front();
      widget.arrivals.pop_front();
      return key;
    };
    for (int i = 0; i < kWarmUp + samples; ++i) {
      std::optional<double> latency = Sample(xdotool, fromWidget);
      if (!latency) return Fail("a key never reached the bare widget");
      if (i >= kWarmUp) bare.push_back(*latency);
    }
  }
  QCoreApplication::processEvents();

  // The game window: the mouse in the middle of the view, the window
  // active, a click to capture the mouse (keys reach the game only then).
  const test_support::WindowRect rect = display.Geometry(window);
  display.Xdotool({"mousemove", "--sync", std::to_string(rect.CenterX()), std::to_string(rect.CenterY())});
  display.Activate(window);
  display.Xdotool({"click", "1"});
  journal.DropKeys();
  const Arrivals fromGame = [&] { return journal.NextKey(kDeadline); };
  std::vector<double> inGame;
  for (int i = 0; i < kWarmUp + samples; ++i) {
    std::optional<double> latency = Sample(xdotool, fromGame);
    if (!latency) return Fail("a key never reached the SDK (see " + dir.File("game.err") + ")");
    if (i >= kWarmUp) inGame.push_back(*latency);
  }
  game.Kill(SIGTERM);
  game.Wait(kDeadline);

  std::printf(
      "\"keydown --delay 0 a\" handed to xdotool to the press's arrival, %d samples each after %d of warm-up:\n",
      samples, kWarmUp);
  Print("bare Qt widget (keyPressEvent)", bare);
  Print("game window (SDK key call)", inGame);
  const crgame_bench::Summary b = crgame_bench::Summarize(bare), g = crgame_bench::Summarize(inGame);
  std::printf("the game window's own share: median %+.2f ms, p99 %+.2f ms\n", g.median_ms - b.median_ms,
              g.p99_ms - b.p99_ms);
  std::printf("load average before: %s, after: %s\n", loadBefore.c_str(), crgame_bench::LoadAverage().c_str());
  return 0;
}
