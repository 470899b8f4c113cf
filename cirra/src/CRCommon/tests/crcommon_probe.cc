// A program laid out as an application bundle (CRCommonProbe.app) that the
// tests start to see CRCommon from inside a real program:
//   idle     two real windows, "idle-target" (filled 0x1E90FF) and
//            "idle-other" (0xFF8C00); the input-idle monitor watches the
//            target. Prints one line per handler record of the logger and
//            one per input event that reaches either window, with the
//            monitor's last input time, then runs until killed.
//   bundle   prints the main bundle's facts, one "key=value" line each.
//   log N    writes N records through the shared logger at every level.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CRLog.h"
#include "CRUserInputIdleMonitor.h"
#include "CRUtils.h"

namespace {

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// A plain window of one colour that reports the input it receives.
class ProbeWindow : public QWidget {
 public:
  ProbeWindow(const char* name, const QColor& colour) : name_(name) {
    setWindowTitle(name);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, colour);
    setPalette(p);
    resize(300, 200);
    setMouseTracking(true);
  }

 protected:
  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseMove:
      case QEvent::MouseButtonPress:
      case QEvent::KeyPress:
        Say(std::string(name_) + " event " + std::to_string(static_cast<int>(e->type())) + " time " +
            std::to_string(CRUserInputIdleMonitor::sharedInstance().lastInputEventTime()));
        break;
      default:
        break;
    }
    return QWidget::event(e);
  }

 private:
  const char* name_;
};

int RunIdle(int argc, char** argv) {
  QApplication app(argc, argv);
  CRLog::sharedInstance().setMinimumLogLevel(CRLog::kDebg);
  CRLog::sharedInstance().setLogHandler(
      [](int32_t level, const std::string& message) { Say("handler " + std::to_string(level) + " " + message); });
  ProbeWindow target("idle-target", QColor(0x1E, 0x90, 0xFF));
  ProbeWindow other("idle-other", QColor(0xFF, 0x8C, 0x00));
  target.show();
  other.show();
  CRUserInputIdleMonitor::sharedInstance().startMonitor(&target);
  Say("started");
  return app.exec();
}

int RunBundle() {
  Say("appVersion=" + CRUtils::appVersion());
  Say("appBundleID=" + CRUtils::appBundleID());
  Say("appFullVersion=" + CRUtils::appFullVersion());
  Say("getPayChannel=" + CRUtils::getPayChannel());
  Say("logFilePath=" + CRLog::LogFilePath());
  return 0;
}

int RunLog(int count) {
  for (int i = 0; i < count; ++i) {
    CR_LOG_VERB("probe record %d", i);
    CR_LOG_INFO("probe record %d", i);
    CR_LOG_ERRO("probe record %d", i);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "idle") == 0) return RunIdle(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "bundle") == 0) return RunBundle();
  if (argc >= 3 && std::strcmp(argv[1], "log") == 0) return RunLog(std::atoi(argv[2]));
  std::fputs("usage: CRCommonProbe idle | bundle | log N\n", stderr);
  return 2;
}
