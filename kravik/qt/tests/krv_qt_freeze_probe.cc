// krv_qt_freeze_probe [--timeout <seconds>] [--pending-ms <ms>] [--hold <ms>]
//
// A Qt program with the reporter and its freeze monitor, for the tests of
// real windows: one window "freeze-probe", 300x100, with three areas of
// 100x100 side by side whose press handlers block the main thread for 300,
// 500 and 900 ms (FreezeProbeSleep300, ...500, ...900). --timeout is the
// configured freeze timeout (the reporter's default otherwise);
// --pending-ms the delay of the job that sends the freezes of earlier runs;
// --hold names the area whose handler instead blocks until the program
// gets SIGUSR1 (once a run), so a test can keep a freeze until the monitor
// has reported it. Prints "started" once the reporter runs and its symbol
// tables are loaded, and "done <ms>" after each handler.

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kravik/krv_crash_scene.h"
#include "kravik/krv_main_runloop_monitor.h"
#include "kravik/krv_qt_reporter.h"

namespace {

int g_held_area = 0;  // the --hold area, 0 for none
int g_release[2] = {-1, -1};

void ReleaseHeld(int) {
  int saved = errno;
  (void)!::write(g_release[1], "x", 1);
  errno = saved;
}

// Blocks in one call until SIGUSR1 came: poll is never restarted after a
// signal, so every look the monitor takes at this thread (even one that
// comes as it is let go) finds it at the same instruction.
__attribute__((noinline)) void HoldUntilReleased() {
  pollfd released{g_release[0], POLLIN, 0};
  while (::poll(&released, 1, -1) < 0 && errno == EINTR) {
  }
  asm volatile("" ::: "memory");
}

void Block(int area) {
  if (area == g_held_area) {
    HoldUntilReleased();
  } else {
    QThread::msleep(area);
  }
}

}  // namespace

// Out of line and not tail calls, so each stays a frame of its own in the
// main thread's stack while it blocks.
__attribute__((noinline)) void FreezeProbeSleep300() {
  Block(300);
  asm volatile("" ::: "memory");
}
__attribute__((noinline)) void FreezeProbeSleep500() {
  Block(500);
  asm volatile("" ::: "memory");
}
__attribute__((noinline)) void FreezeProbeSleep900() {
  Block(900);
  asm volatile("" ::: "memory");
}

// A click area that runs its handler on the press and paints nothing, so
// the loop's pass holds little besides the handler.
class FreezeArea final : public QWidget {
 public:
  FreezeArea(QWidget* parent, const char* label, void (*handler)()) : QWidget(parent), label_(label), handler_(handler) {}

 protected:
  void mousePressEvent(QMouseEvent*) override {
    handler_();
    std::printf("done %s\n", label_);
    std::fflush(stdout);
  }

 private:
  const char* label_;
  void (*handler_)();
};

int main(int argc, char** argv) {
  kravik::KravikConfig config;
  config.blockMonitorEnable = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--timeout") == 0) config.blockMonitorTimeout = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--hold") == 0) g_held_area = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--pending-ms") == 0) {
      kravik::KRVMainRunloopMonitorManager::setPendingDelay(std::chrono::milliseconds(std::atoll(argv[i + 1])));
    }
  }
  if (::pipe2(g_release, O_CLOEXEC) != 0) return 1;
  struct sigaction release {};
  release.sa_handler = ReleaseHeld;
  ::sigaction(SIGUSR1, &release, nullptr);
  QApplication app(argc, argv);
  kravik::KRVQtReporterStart start;
  start.appId = "f7e2b09c41";
  start.version = "1.0.0.1";
  start.config = config;
  kravik::KRVQtStartReporter(start);

  QWidget window;
  window.setWindowTitle("freeze-probe");
  window.setFixedSize(300, 100);
  void (*handlers[])() = {&FreezeProbeSleep300, &FreezeProbeSleep500, &FreezeProbeSleep900};
  const char* labels[] = {"300", "500", "900"};
  for (int i = 0; i < 3; ++i) (new FreezeArea(&window, labels[i], handlers[i]))->setGeometry(i * 100, 0, 100, 100);
  window.show();
  // Once the loop runs: one snapshot of all threads, so the symbol tables
  // the monitor reads are loaded before any click (the first load is slow
  // in a sanitizer's build, and the monitor misses freezes while it waits).
  std::thread warm_up;
  QTimer::singleShot(0, [&warm_up] {
    warm_up = std::thread([] {
      kravik::KRVCrashReporter::sharedReporter().allThreadCallStackSymbols();
      std::printf("started\n");
      std::fflush(stdout);
    });
  });
  int status = app.exec();
  if (warm_up.joinable()) warm_up.join();
  return status;
}
