// Shows the dialogs and controls a command line asks for, on a real
// display, and prints what they report, one line each:
//   alert <title> <message>     a floating alert with OK and Cancel
//   sheet <title> <message>     the same alert as a sheet on a main window
//   error <module> <code> <sub> the SDK error dialog, over a main window
//   progress                    three progress bars at 0, 0.25 and 1.0
//   gone <title> <message>      a sheet on a main window with a second
//                               alert waiting behind it; once the sheet
//                               shows, the main window is destroyed
// It prints JSON lines: {"view", "visible", "x", "y", "width", "height",
// "text"} for each named view once the dialog shows
// (x, y inside its window; screen_x, screen_y on the screen), then {"shown"} with the window's and its
// parent's place as the program saw them; {"return": code} per completion, {"open": url} per opened
// page, {"event": name} per session error event, {"dealloc"} when an alert
// is gone, after which the program ends (in mode gone, after the second).
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "CRAlertDialog.h"
#include "CRErrorCodeUtils.h"
#include "CREventCenter.h"
#include "CREventNames.h"
#include "CRLog.h"
#include "CRProgressBar.h"
#include "CRUrlOpener.h"

namespace {

void Say(const QJsonObject& line) {
  std::fputs((QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n").constData(), stdout);
  std::fflush(stdout);
}

QString TextOf(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<QPushButton*>(w)) return button->text();
  if (auto* text = qobject_cast<QPlainTextEdit*>(w)) return text->toPlainText();
  return QString();
}

void DescribeViews(QWidget* window, const QStringList& names) {
  for (const QString& name : names) {
    QWidget* view = window->objectName() == name ? window : window->findChild<QWidget*>(name);
    if (view == nullptr) continue;
    const QPoint at = view->mapTo(window, QPoint(0, 0));
    const QPoint on_screen = view->mapToGlobal(QPoint(0, 0));
    Say({{"view", name},
         {"visible", view->isVisible()},
         {"x", at.x()},
         {"y", at.y()},
         {"screen_x", on_screen.x()},
         {"screen_y", on_screen.y()},
         {"width", view->width()},
         {"height", view->height()},
         {"text", TextOf(view)}});
  }
}

// Describes the first shown window that holds a view named `marker`, then
// runs `then`.
void DescribeWhenShown(const QString& marker, const QStringList& names, std::function<void()> then = nullptr) {
  auto* poll = new QTimer(qApp);
  QObject::connect(poll, &QTimer::timeout, [poll, marker, names, then] {
    for (QWidget* w : QApplication::allWidgets()) {
      if (w->objectName() != marker || !w->isVisible() || !w->window()->windowHandle() ||
          !w->window()->windowHandle()->isExposed()) {
        continue;
      }
      QWidget* window = w->window();
      DescribeViews(window, names);
      QJsonObject shown{{"shown", true}, {"x", window->x()}, {"y", window->y()}, {"width", window->width()},
                        {"height", window->height()}};
      if (QWidget* parent = window->parentWidget()) {
        const QRect frame = parent->window()->frameGeometry();
        shown["parent"] = QJsonObject{
            {"x", frame.x()}, {"y", frame.y()}, {"width", frame.width()}, {"height", frame.height()}};
      }
      Say(shown);
      poll->stop();
      poll->deleteLater();
      if (then) then();
      return;
    }
  });
  poll->start(20);
}

const QStringList kAlertViews = {"primaryMessageLabel", "descriptionMessageLabel", "descriptionMessageScrollView",
                                 "descriptionMessageTextView", "okButton", "cancelButton", "clickButton",
                                 "closeButton"};

std::unique_ptr<QMainWindow> ShowMainWindow() {
  auto main = std::make_unique<QMainWindow>();
  main->setWindowTitle("driver-parent");
  main->setCentralWidget(new QWidget(main.get()));
  main->resize(700, 500);
  main->show();
  return main;
}

void ReportReturn(int64_t code) { Say({{"return", static_cast<qint64>(code)}}); }

int RunProgress() {
  auto owner = std::make_unique<QWidget>();
  QWidget* window = owner.get();
  window->setWindowTitle("progress");
  window->setObjectName("progress");
  window->resize(260, 120);
  QImage back(200, 20, QImage::Format_RGB32);
  back.fill(QColor(0x40, 0x40, 0x40));
  QImage fill(200, 20, QImage::Format_RGB32);
  fill.fill(QColor(0x00, 0xC0, 0x60));
  const double values[] = {0.0, 0.25, 1.0};
  QStringList names = {"progress"};
  for (int i = 0; i < 3; ++i) {
    auto* bar = new CRProgressBar(window);
    bar->setObjectName(QString("bar%1").arg(i));
    bar->setGeometry(20, 15 + 35 * i, 200, 20);
    bar->setBackImage(back);
    bar->setFillImage(fill);
    bar->setProgressValue(values[i]);
    names << bar->objectName();
  }
  window->show();
  DescribeWhenShown("progress", names);
  return qApp->exec();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::string mode = argc >= 2 ? argv[1] : "";
  CRUrlOpener::setOpener([](const QUrl& url) {
    Say({{"open", url.toString()}});
    return true;
  });
  CREventCenter::sharedInstance().addEventListenerForName(CIRRA_EVENT_GAME_SESSION_ERROR, nullptr, nullptr,
                                                          [](const CREvent& e) {
                                                            Say({{"event", QString::fromStdString(e.name)}});
                                                          });
  const int alerts = mode == "gone" ? 2 : 1;
  CRLog::sharedInstance().setLogHandler([alerts, deallocs = 0](int32_t, const std::string& message) mutable {
    if (message != "dealloc") return;
    Say({{"dealloc", true}});
    if (++deallocs < alerts) return;
    QMetaObject::invokeMethod(qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
  });

  if (mode == "progress") return RunProgress();
  if ((mode == "alert" || mode == "sheet") && argc == 4) {
    std::unique_ptr<QMainWindow> parent = mode == "sheet" ? ShowMainWindow() : nullptr;
    CRAlertDialog::showModalAlertWithCancelButtonForWindow(parent.get(), QString::fromUtf8(argv[3]),
                                                           QString::fromUtf8(argv[2]), ReportReturn);
    DescribeWhenShown("CRAlertDialog", kAlertViews);
    return app.exec();
  }
  if (mode == "gone" && argc == 4) {
    // As the programs do: the last window closed does not end them.
    QApplication::setQuitOnLastWindowClosed(false);
    QMainWindow* parent = ShowMainWindow().release();
    CRAlertDialog::showModalAlertForWindow(parent, "on the window", "shown", ReportReturn);
    CRAlertDialog::showModalAlertWithCancelButtonForWindow(parent, QString::fromUtf8(argv[3]),
                                                           QString::fromUtf8(argv[2]), ReportReturn);
    // The window goes with the sheet on it: the alert that waited floats.
    DescribeWhenShown("CRAlertDialog", kAlertViews, [parent] {
      delete parent;
      DescribeWhenShown("CRAlertDialog", kAlertViews);
    });
    return app.exec();
  }
  if (mode == "error" && argc == 5) {
    std::unique_ptr<QMainWindow> main = ShowMainWindow();
    const int64_t module = std::atoll(argv[2]);
    const int64_t code = std::atoll(argv[3]);
    const int64_t sub = std::atoll(argv[4]);
    // Once the main window shows: the error dialog becomes its sheet.
    QTimer::singleShot(0, [=] { CRErrorCodeUtils::processErrorCode(code, sub, module, nullptr, ReportReturn); });
    DescribeWhenShown("CRAlertDialog", kAlertViews);
    return app.exec();
  }
  std::fputs("usage: crui_dialog_driver alert|sheet|gone <title> <message> | error <module> <code> <sub> | progress\n",
             stderr);
  return 2;
}
