// Frames the game window's video view paints per second at 1920 x 1080,
// against the 60 frames a second the SDK is set to render. The window's
// real content (GameRootView: the video view, the cursor view and the
// overlay) is shown on a private X server (Xvfb with openbox, 2560 x 1440)
// and fed by the real video sink from the SDK stand-in's render thread;
// after the first frame and a second of warm-up, paints and delivered
// frames are counted over a few seconds of Qt's own loop.
//
//   build/cirra/src/CRGame/bench/crgame_paint_bench [--seconds N]

#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "CirraSDKInterface.h"
#include "UI/GameRootView.h"
#include "UI/GameVideoSink.h"
#include "UI/GameVideoView.h"
#include "bench_support.h"
#include "test_support/temp_dir.h"
#include "test_support/x_display.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;
constexpr auto kDeadline = std::chrono::seconds(60);

class InitWaiter : public CGInitResultListener {
 public:
  void onInitSuccess() override { done_ = 1; }
  void onInitError(int32_t, int32_t, int32_t) override { done_ = -1; }
  int done() const { return done_; }

 private:
  std::atomic<int> done_{0};
};

// The statuses seen so far, from the SDK's thread.
class StatusLog : public CGGameStatusResultListener {
 public:
  void onGameStatus(int32_t status, const orbion_platform::plist::Value::Dictionary&) override {
    std::lock_guard lock(mutex_);
    seen_.insert(status);
  }
  bool Saw(int32_t status) {
    std::lock_guard lock(mutex_);
    return seen_.count(status) > 0;
  }

 private:
  std::mutex mutex_;
  std::set<int32_t> seen_;
};

// Passes every frame on to the window's sink, counting them and keeping the
// size of the last.
class CountingSink : public CGVideoFrameSink {
 public:
  void onVideoFrame(int32_t width, int32_t height, int32_t stride, const uint8_t* rgba) override {
    lastWidth_ = width;
    lastHeight_ = height;
    ++delivered_;
    GameVideoSink::sharedInstance().onVideoFrame(width, height, stride, rgba);
  }
  uint64_t delivered() const { return delivered_; }
  int lastWidth() const { return lastWidth_; }
  int lastHeight() const { return lastHeight_; }

 private:
  std::atomic<uint64_t> delivered_{0};
  std::atomic<int> lastWidth_{0}, lastHeight_{0};
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int Fail(const std::string& why) {
  std::cerr << "crgame_paint_bench: " << why << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: crgame_paint_bench [--seconds N]   (N from 1 to 600, default 5)\n";
      return arg == "--help" ? 0 : 2;
    }
  }
  if (seconds < 1 || seconds > 600) return Fail("--seconds takes 1 to 600");

  // A home of its own: the overlay reads the user's settings.
  test_support::TempDir home("crgame-paint-bench");
  setenv("HOME", home.path().c_str(), 1);
  const std::string runtime = home.File("run");
  ::mkdir(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  unsetenv("CIRRASDK_SCENARIO");
  unsetenv("CIRRASDK_JOURNAL");
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  const std::string loadBefore = crgame_bench::LoadAverage();
  test_support::XDisplay display(2560, 1440);
  QApplication app(argc, argv);

  // Outlives the SDK object, whose render thread hands it frames until the
  // game stops.
  CountingSink sink;
  auto init = std::make_shared<InitWaiter>();
  std::shared_ptr<CirraSDKInterface> sdk = CirraSDKInterface::initWithListener(init, 0, "u-bench", "open-bench");
  if (!crgame_bench::PumpUntil([&] { return init->done() != 0; }, kDeadline) || init->done() < 0) {
    return Fail("the SDK did not start");
  }
  auto statuses = std::make_shared<StatusLog>();
  sdk->startGameWithToken("u-bench", 1001, "open-bench", "session-bench", "token-bench", 0, "", std::nullopt, "",
                          statuses);
  if (!crgame_bench::PumpUntil([&] { return statuses->Saw(cg_game_status::kGameReady); }, kDeadline)) {
    return Fail("the game did not become ready");
  }

  auto root = std::make_unique<GameRootView>();
  root->setWindowTitle("crgame_paint_bench");
  root->resize(kWidth, kHeight);
  root->show();
  GameVideoView* view = root->videoView();
  if (!crgame_bench::PumpUntil([&] { return view->isVisible() && view->size() == QSize(kWidth, kHeight); },
                               kDeadline)) {
    return Fail("the view never got its size");
  }

  sdk->setEnableGameAdaptive(false);
  sdk->setConfigResolution(kWidth, kHeight);
  sdk->setConfigFps(kFps);
  sdk->playGame(&sink, statuses);
  if (!crgame_bench::PumpUntil(
          [&] { return statuses->Saw(cg_game_status::kFirstVideoFrame) && view->framesPainted() > 0; }, kDeadline)) {
    return Fail("no frame was painted");
  }

  QEventLoop loop;
  QTimer::singleShot(1000, &loop, &QEventLoop::quit);
  loop.exec();  // warm-up

  const uint64_t paintedBefore = view->framesPainted();
  const uint64_t deliveredBefore = sink.delivered();
  const double cpuBefore = CpuSeconds();
  const auto start = crgame_bench::Clock::now();
  QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
  const double elapsed = std::chrono::duration<double>(crgame_bench::Clock::now() - start).count();
  const double painted = static_cast<double>(view->framesPainted() - paintedBefore) / elapsed;
  const double delivered = static_cast<double>(sink.delivered() - deliveredBefore) / elapsed;
  const double cpu = (CpuSeconds() - cpuBefore) / elapsed * 100.0;

  const QSize viewSize = view->size();
  sdk->stopGame();
  root.reset();
  sdk->uninit();

  std::printf("video view %dx%d, frames %dx%d, configured %d fps, measured over %.2f s\n", viewSize.width(),
              viewSize.height(), sink.lastWidth(), sink.lastHeight(), kFps, elapsed);
  std::printf("frames delivered by the SDK: %.1f per second\n", delivered);
  std::printf("frames painted by the view:  %.1f per second (%.0f%% of the configured rate)\n", painted,
              painted / kFps * 100.0);
  std::printf("process CPU while painting:  %.0f%% of one core\n", cpu);
  std::printf("load average before: %s, after: %s\n", loadBefore.c_str(), crgame_bench::LoadAverage().c_str());
  return 0;
}
