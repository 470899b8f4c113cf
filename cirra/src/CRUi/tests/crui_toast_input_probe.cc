// A program of real windows for the window tests of toasts and the input
// widget. It reads commands, one a line, from the FIFO named by --commands
// and prints what happens as JSON lines on standard output:
//   toast NAME KEEP_SECONDS [buttons]  deliver a toast titled NAME
//   again NAME                          deliver NAME's notification again
//   remove NAME / closeall              close one toast / every toast
//   input                               show the game view "game-view" with
//                                       an active input widget
//   compose PREEDIT COMMIT              an input-method composition, then
//                                       its commit
//   ping TOKEN                          answers {"event":"pong"}
#include <fcntl.h>
#include <json/json.h>
#include <unistd.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QSocketNotifier>
#include <QStringList>

#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "CRInputWidget.h"
#include "CRUserNotification.h"
#include "CRUserNotificationCenter.h"
#include "CRUserNotificationController.h"

namespace {

// Empty indentation keeps each object on a single line, which is the unit the reader waits for.
// std::endl also flushes: standard output to a pipe is buffered, and an unflushed answer would
// leave the test waiting.
void Print(const Json::Value& line) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  std::cout << Json::writeString(writer, line) << std::endl;
}

Json::Value Event(const char* name) {
  Json::Value line(Json::objectValue);
  line["event"] = name;
  return line;
}

class PrintingDelegate : public CRInputWidgetIMEDelegate {
 public:
  void commitImeText(const QString& text) override {
    Json::Value line = Event("commit");
    line["text"] = text.toStdString();
    Print(line);
  }
};

// The input widget is a child of this view, so Qt deletes it with the view. Keys that reach the
// view are printed as "key" events and committed text as "commit" events, which lets a test tell
// typing from composition.
class GameView : public QWidget {
 public:
  GameView() {
    setWindowTitle("game-view");
    resize(400, 300);
    input = new CRInputWidget(this);
    input->setImeDelegate(delegate);
    // The width starts at 0; the "composing" and "composed" events report how it changes from
    // there.
    input->updateState(QPoint(20, 20), QSize(0, 20));
  }
  std::shared_ptr<PrintingDelegate> delegate = std::make_shared<PrintingDelegate>();
  CRInputWidget* input = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    Json::Value line = Event("key");
    line["key"] = event->key();
    line["text"] = event->text().toStdString();
    Print(line);
  }
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0x10, 0x60, 0x30)); }
};

class Probe {
 public:
  // The notifier calls back from the event loop, so commands run on the GUI thread and none is
  // handled before app.exec(). The sound player is replaced by one that prints the path.
  explicit Probe(int fd) : fd_(fd), notifier_(fd, QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { ReadCommands(); });
    CRUserNotificationController::setSoundPlayer([](const std::string& path) {
      Json::Value line = Event("sound");
      line["path"] = path;
      Print(line);
    });
  }

 private:
  // Does one read per activation, which may bring several commands or part of one. Complete lines
  // run at once and the rest stays in pending_: after "ping 1\npi" only "ping 1" runs, and "ng
  // 2\n" then completes "ping 2".
  void ReadCommands() {
    char buf[4096];
    const ssize_t n = read(fd_, buf, sizeof(buf));
    if (n == 0) {
      // The test closed its end: it is done with the probe.
      notifier_.setEnabled(false);
      // The notifier is switched off before this because a FIFO at its end stays readable and
      // would keep firing.
      QCoreApplication::quit();
      return;
    }
    // The descriptor is non-blocking, so a read can fail with EAGAIN; pending_ is kept and the
    // next activation reads again.
    if (n < 0) return;
    pending_.append(buf, static_cast<size_t>(n));
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      const std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      Run(QString::fromStdString(line).split(' ', Qt::SkipEmptyParts));
    }
  }

  // Commands run strictly one after another, so a "pong" proves that the commands before it were
  // handled. Words are split at spaces, so a name or text cannot contain one. A known verb with
  // too few words, or "compose" before "input", ends in the "unknown" branch.
  void Run(const QStringList& words) {
    if (words.isEmpty()) return;
    const QString& verb = words[0];
    auto& center = CRUserNotificationCenter::sharedInstance();
    if (verb == "toast" && words.size() >= 3) {
      const std::string name = words[1].toStdString();
      auto n = std::make_shared<CRUserNotification>();
      n->title = words[1];
      n->subtitle = "toast " + words[1];
      // A word that is not a number becomes 0, the value the tests use for a toast that stays
      // open.
      n->keepTime = words[2].toDouble();
      n->hasActionButton = words.size() >= 4 && words[3] == "buttons";
      n->actionButtonTitle = "OK";
      n->otherButtonTitle = "Later";
      // The name is captured by value because the handler runs after Run has returned.
      n->actionHandler = [name](int code) {
        Json::Value line = Event("action");
        line["name"] = name;
        line["code"] = code;
        Print(line);
      };
      // Each "toast" command makes a new object, so repeating a name replaces the entry, and
      // "again" and "remove" then act on the newer object.
      toasts_[name] = n;
      Deliver(name);
    } else if (verb == "again" && words.size() >= 2) {
      Deliver(words[1].toStdString());
    } else if (verb == "remove" && words.size() >= 2) {
      center.removeDeliver(toasts_[words[1].toStdString()]);
    } else if (verb == "closeall") {
      center.closeAllNotification();
    } else if (verb == "input") {
      view_ = std::make_unique<GameView>();
      view_->show();
      view_->input->setActivate(true);
      Print(Event("input"));
    } else if (verb == "compose" && words.size() >= 3 && view_) {
      // sendEvent delivers synchronously, so each width printed below is the one right after its
      // event. The second event carries a commit string and no preedit text, which ends the
      // composition.
      QInputMethodEvent preedit(words[1], {});
      QCoreApplication::sendEvent(view_->input, &preedit);
      Json::Value line = Event("composing");
      line["width"] = view_->input->width();
      Print(line);
      QInputMethodEvent commit;
      commit.setCommitString(words[2]);
      QCoreApplication::sendEvent(view_->input, &commit);
      line = Event("composed");
      line["width"] = view_->input->width();
      Print(line);
    } else if (verb == "ping") {
      Json::Value line = Event("pong");
      line["token"] = words.size() >= 2 ? words[1].toStdString() : std::string();
      Print(line);
    } else {
      Json::Value line = Event("unknown");
      line["command"] = words.join(' ').toStdString();
      Print(line);
    }
  }

  // Finds the controller by object identity and prints the place it reports, not one read back
  // from the window system. "open" is counted after the delivery: a fifth toast on top of four
  // reports 1, as the four are closed first.
  void Deliver(const std::string& name) {
    auto& center = CRUserNotificationCenter::sharedInstance();
    center.deliver(toasts_[name]);
    for (auto* c : center.notifications()) {
      if (c->notification() != toasts_[name]) continue;
      Json::Value line = Event("shown");
      line["name"] = name;
      line["index"] = static_cast<Json::Int64>(c->index());
      line["x"] = c->notificationX();
      line["y"] = c->notificationY();
      line["width"] = c->notificationWidth();
      line["height"] = c->notificationHeight();
      line["open"] = static_cast<Json::UInt64>(center.notifications().size());
      Print(line);
    }
  }

  int fd_;
  QSocketNotifier notifier_;
  std::string pending_;
  // Keeps the notifications after their toasts close, so "again" can deliver the same object once
  // more.
  std::map<std::string, std::shared_ptr<CRUserNotification>> toasts_;
  std::unique_ptr<GameView> view_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::string fifo;
  // Stops one short of the end so that argv[i + 1] is a real argument; a trailing "--commands"
  // without a value leaves fifo empty and prints the usage.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--commands") == 0) fifo = argv[i + 1];
  }
  if (fifo.empty()) {
    std::cerr << "usage: crui_toast_input_probe --commands FIFO\n";
    return 2;
  }
  // Non-blocking, so the probe starts before the test opens its end.
  const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::cerr << "cannot open " << fifo << "\n";
    return 1;
  }
  // Must come after the QApplication, whose event dispatcher the socket notifier needs. Commands
  // already in the FIFO wait there until exec() runs the loop.
  Probe probe(fd);
  Print(Event("started"));
  const int status = app.exec();
  close(fd);
  return status;
}
