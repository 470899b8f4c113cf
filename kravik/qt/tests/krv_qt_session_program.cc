// krv_qt_session_program: a Qt program that carries the reporter as the
// system's Qt programs do (KRVQtStartReporter, page tracking on), for the
// tests of real windows. It shows one window, "Lobby", prints "ready" once
// the reporter has its first strategy from the service (hot starts are
// summarized only then), and crashes (a write to address 0) when the key
// "c" is pressed in the window.
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

#include "kravik/krv_data_manager.h"
#include "kravik/krv_qt_reporter.h"
#include "kravik/krv_common_upload_logic.h"

namespace {

class Lobby : public QMainWindow {
 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // A write to address 0 in machine code: the sanitizers' checks of the
    // language's null pointers would end the program before it faults.
    if (event->key() == Qt::Key_C) asm volatile("movq $0, 0" ::: "memory");
    QMainWindow::keyPressEvent(event);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  kravik::KRVQtReporterStart start;
  start.appId = "5d1e0c7a33";
  start.version = "1.2.3.4";
  kravik::KRVQtStartReporter(start);

  Lobby lobby;
  lobby.setWindowTitle("Lobby");
  lobby.resize(400, 300);
  lobby.show();

  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&poll] {
    if (!kravik::KRVDataManager::sharedManager().fetchValueForKey(kravik::kKRVStrategyStoreKey)) return;
    poll.stop();
    std::printf("ready\n");
    std::fflush(stdout);
  });
  poll.start(20);
  return application.exec();
}
