#include "CRAlertDialog.h"

#include <QApplication>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>

#include "CRAlertDialogWindowController.h"
#include "CRAlertDialogWindowManager.h"
#include "CRDeploySettings.h"
#include "CRDialogTexts.h"
#include "CRErrorCode.h"
#include "CRFeedbackSession.h"
#include "CRLog.h"
#include "CRUrlOpener.h"

namespace {

CRAlertFields MessageAlert(const QString& message, const QString& title) {
  CRAlertFields fields = CRAlertDialogWindowController::DefaultFields();
  fields.primaryMessageText = title;
  fields.descriptionMessageText = message;
  return fields;
}

void OpenServiceWebSite() { CRUrlOpener::open(QUrl(QString::fromStdString(CRDeploySettings::Get().web_root))); }

// The alerts of one window, as its sheets: the one shown, and those
// waiting behind it as what they will show (no window made): the
// program's first, then a peer's. Main thread only.
struct WindowAlerts {
  struct Waiting {
    QPointer<QWidget> window;  // gone: the alert floats
    CRAlertFields fields;
    CRAlertDialog::CompletionHandler completion;
    bool from_peer = false;
  };
  std::weak_ptr<CRAlertDialogWindowController> shown;
  std::deque<Waiting> waiting;  // a peer's always last
  bool next_queued = false;     // the next one shows on a later turn
  QMetaObject::Connection window_end;
};

using AlertMap = std::map<const QWidget*, WindowAlerts>;

// By the window the alerts are sheets of (none: the floating ones). A
// window's entry goes with the window, so that another window made later
// at its address starts with none.
AlertMap& AlertsByWindow() {
  static auto* alerts = new AlertMap();
  return *alerts;
}

void WindowGone(const QWidget* key);

WindowAlerts& AlertsOf(const QWidget* key) {
  auto [entry, added] = AlertsByWindow().try_emplace(key);
  if (added && key != nullptr) {
    entry->second.window_end = QObject::connect(key, &QObject::destroyed, qApp, [key] { WindowGone(key); });
  }
  return entry->second;
}

void Erase(AlertMap::iterator entry) {
  QObject::disconnect(entry->second.window_end);
  AlertsByWindow().erase(entry);
}

// An alert ended unseen, as a window closed without a choice.
void EndUnseen(const CRAlertDialog::CompletionHandler& completion) {
  if (!completion) return;
  QTimer::singleShot(0, qApp, [completion] { completion(CRSheetWindowController::kReturnCodeAbort); });
}

// How many of a peer's alerts wait (the bound holds them to a few).
size_t PeerWaiting(const WindowAlerts& alerts) {
  return static_cast<size_t>(std::count_if(alerts.waiting.begin(), alerts.waiting.end(),
                                           [](const WindowAlerts::Waiting& alert) { return alert.from_peer; }));
}

// A peer's alert past the bound: dropped, with a line (the first few times,
// then counted), and its completion told.
void DropPeerAlert(size_t peer_waiting, const CRAlertDialog::CompletionHandler& completion) {
  CR_LOG_LIMITED(CRLog::kWarn, "alert dropped: %zu alerts already wait on its window", peer_waiting);
  EndUnseen(completion);
}

// Puts an alert in its place among those waiting: the program's behind the
// program's, a peer's at the end while fewer than the bound of a peer's
// wait. False when it was dropped.
bool Enqueue(WindowAlerts& alerts, WindowAlerts::Waiting alert) {
  if (!alert.from_peer) {
    auto first_peer = std::find_if(alerts.waiting.begin(), alerts.waiting.end(),
                                   [](const WindowAlerts::Waiting& waiting) { return waiting.from_peer; });
    alerts.waiting.insert(first_peer, std::move(alert));
    return true;
  }
  const size_t peer_waiting = PeerWaiting(alerts);
  if (peer_waiting >= CRAlertDialog::kMaxWaitingAlerts) {
    DropPeerAlert(peer_waiting, alert.completion);
    return false;
  }
  alerts.waiting.push_back(std::move(alert));
  return true;
}

// An alert is on the window until it ends, or its window goes with its
// parent.
bool Showing(const WindowAlerts& alerts) {
  auto shown = alerts.shown.lock();
  return shown && shown->isShowing() && shown->window() != nullptr;
}

std::shared_ptr<CRAlertDialogWindowController> Show(const QWidget* key, QWidget* window, const CRAlertFields& fields,
                                                    CRAlertDialog::CompletionHandler completion);

// Shows the first waiting alert when none is on the window.
void ShowNext(const QWidget* key) {
  auto found = AlertsByWindow().find(key);
  if (found == AlertsByWindow().end()) return;
  WindowAlerts& alerts = found->second;
  if (Showing(alerts) || alerts.next_queued) return;
  if (alerts.waiting.empty()) {
    Erase(found);
    return;
  }
  WindowAlerts::Waiting next = std::move(alerts.waiting.front());
  alerts.waiting.pop_front();
  Show(key, next.window.data(), next.fields, std::move(next.completion));
}

// Once the alert shown has ended (or the waiting ones came from a window
// that went): the next shows on a later turn of the loop (the one that
// ended is still closing).
void ShowNextLater(const QWidget* key) {
  auto found = AlertsByWindow().find(key);
  if (found == AlertsByWindow().end()) return;
  WindowAlerts& alerts = found->second;
  if (alerts.waiting.empty() || alerts.next_queued) return;
  alerts.next_queued = true;
  QTimer::singleShot(0, qApp, [key] {
    auto again = AlertsByWindow().find(key);
    if (again == AlertsByWindow().end()) return;
    again->second.next_queued = false;
    ShowNext(key);
  });
}

// The window went (and the alert it showed with it, without ending): the
// alerts that waited on it float, in their order, behind the floating ones.
void WindowGone(const QWidget* key) {
  auto found = AlertsByWindow().find(key);
  if (found == AlertsByWindow().end()) return;
  std::deque<WindowAlerts::Waiting> waiting = std::move(found->second.waiting);
  Erase(found);
  if (waiting.empty()) return;
  WindowAlerts& floating = AlertsOf(nullptr);
  for (WindowAlerts::Waiting& alert : waiting) {
    alert.window = nullptr;
    Enqueue(floating, std::move(alert));
  }
  ShowNextLater(nullptr);
}

std::shared_ptr<CRAlertDialogWindowController> Show(const QWidget* key, QWidget* window, const CRAlertFields& fields,
                                                    CRAlertDialog::CompletionHandler completion) {
  auto controller = std::make_shared<CRAlertDialogWindowController>();
  controller->setFields(fields);
  CRAlertDialogWindowManager::sharedInstance().holdAlertController(controller);
  AlertsOf(key).shown = controller;
  controller->showModalForWindow(window, [key, completion = std::move(completion)](int64_t returnCode) {
    ShowNextLater(key);
    if (completion) completion(returnCode);
  });
  if (CRSheetWindow* sheet = controller->window()) {
    // A sheet goes with its parent without closing: the alert then ends
    // unseen, as a window closed without a choice, and is let go (on a
    // later turn: its parent is still being destroyed).
    std::weak_ptr<CRAlertDialogWindowController> weak = controller;
    QObject::connect(sheet, &QObject::destroyed, qApp, [weak] {
      QTimer::singleShot(0, qApp, [weak] {
        auto gone = weak.lock();
        if (!gone) return;
        if (gone->isShowing()) gone->endModalWithReturnCode(CRSheetWindowController::kReturnCodeAbort);
        CRAlertDialogWindowManager::sharedInstance().dropAlertController(gone.get());
      });
    });
  }
  return controller;
}

}  // namespace

QString CRAlertDialog::PeerText(const QString& text) {
  if (text.size() <= kPeerTextLimit) return text;
  // Whether the limit falls between two characters depends on the text
  // before it and on the character at it only: the finder reads no more.
  const QString head = text.left(kPeerTextLimit + 2);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head);
  finder.setPosition(kPeerTextLimit);
  qsizetype cut = finder.isAtBoundary() ? kPeerTextLimit : finder.toPreviousBoundary();
  if (cut <= 0) {
    // One character (a letter and its marks) longer than the limit: cut
    // between two of its code points.
    cut = text.at(kPeerTextLimit - 1).isHighSurrogate() ? kPeerTextLimit - 1 : kPeerTextLimit;
  }
  return text.left(cut) + QChar(0x2026);
}

std::shared_ptr<CRAlertDialogWindowController> CRAlertDialog::present(QWidget* window, const CRAlertFields& fields,
                                                                      CompletionHandler completionHandler,
                                                                      Origin origin) {
  const QWidget* key = window != nullptr ? window->window() : nullptr;
  WindowAlerts& alerts = AlertsOf(key);
  if (!Showing(alerts) && !alerts.next_queued && alerts.waiting.empty()) {
    return Show(key, window, fields, std::move(completionHandler));
  }
  const bool from_peer = origin == Origin::kPeer;
  // The alert shown may have gone with its view, leaving a place free.
  if (from_peer && PeerWaiting(alerts) >= kMaxWaitingAlerts) ShowNext(key);
  if (Enqueue(alerts, {QPointer<QWidget>(window), fields, std::move(completionHandler), from_peer})) {
    // An alert that went with its window without ending leaves the way free.
    ShowNext(key);
  }
  return nullptr;
}

std::shared_ptr<CRAlertDialogWindowController> CRAlertDialog::showModalAlertForWindow(
    QWidget* window, const QString& message, const QString& title, CompletionHandler completionHandler) {
  return present(window, MessageAlert(message, title), std::move(completionHandler));
}

std::shared_ptr<CRAlertDialogWindowController> CRAlertDialog::showModalAlertWithCancelButtonForWindow(
    QWidget* window, const QString& message, const QString& title, CompletionHandler completionHandler) {
  CRAlertFields fields = MessageAlert(message, title);
  fields.showCancelButton = true;
  fields.cancelButtonBlueStyle = true;
  return present(window, fields, std::move(completionHandler));
}

std::shared_ptr<CRAlertDialogWindowController> CRAlertDialog::showModalAlertWithButtonTextForWindow(
    QWidget* window, const QString& message, const QString& title, const QString& okButtonText,
    CompletionHandler completionHandler) {
  CRAlertFields fields = MessageAlert(message, title);
  fields.okButtonText = okButtonText;
  fields.showCancelButton = true;
  fields.cancelButtonBlueStyle = true;
  return present(window, fields, std::move(completionHandler));
}

std::shared_ptr<CRAlertDialogWindowController> CRAlertDialog::showModalAlertWithClickButtonForWindow(
    QWidget* window, const QString& message, const QString& title, const QString& clickTitle, Action clickAction,
    CompletionHandler completionHandler) {
  CRAlertFields fields = MessageAlert(message, title);
  fields.clickButtonText = clickTitle;
  fields.clickButtonAction = std::move(clickAction);
  return present(window, fields, std::move(completionHandler));
}

std::shared_ptr<CRAlertDialogWindowController> CRAlertDialog::showCommonErrorCodeAlertWithButtonForWindow(
    QWidget* window, int64_t errorCode, int64_t subCode, int64_t module, const QString& buttonTitle, Action action,
    CompletionHandler completionHandler) {
  const CRErrorCode& table = CRErrorCode::sharedInstance();
  CRAlertFields fields = CRAlertDialogWindowController::DefaultFields();
  fields.primaryMessageText = QString::fromStdString(table.queryErrorMessage(errorCode, subCode));
  fields.descriptionMessageText = QString::fromStdString(table.formatErrorCode(errorCode, subCode, module));
  fields.showOkButton = true;
  fields.showCancelButton = true;
  fields.cancelButtonBlueStyle = true;
  fields.cancelButtonText = buttonTitle;
  fields.cancelButtonAction = std::move(action);
  return present(window, fields, std::move(completionHandler));
}

std::shared_ptr<CRAlertDialogWindowController> CRAlertDialog::showCommonErrorCodeAlertWithRegisterButtonForWindow(
    QWidget* window, int64_t errorCode, int64_t subCode, int64_t module, CompletionHandler completionHandler) {
  return showCommonErrorCodeAlertWithButtonForWindow(window, errorCode, subCode, module,
                                                     CRDialogLocalized("Register"), OpenServiceWebSite,
                                                     std::move(completionHandler));
}

std::shared_ptr<CRAlertDialogWindowController> CRAlertDialog::showCommonErrorCodeAlertWithDownloadButtonForWindow(
    QWidget* window, int64_t errorCode, int64_t subCode, int64_t module, CompletionHandler completionHandler) {
  return showCommonErrorCodeAlertWithButtonForWindow(window, errorCode, subCode, module,
                                                     CRDialogLocalized("Download"), OpenServiceWebSite,
                                                     std::move(completionHandler));
}

std::shared_ptr<CRAlertDialogWindowController> CRAlertDialog::showCommonErrorCodeAlertWithFeedbackButtonForWindow(
    QWidget* window, int64_t errorCode, int64_t subCode, int64_t module, CompletionHandler completionHandler) {
  const std::string error = std::to_string(module) + "-" + std::to_string(errorCode) + "-" + std::to_string(subCode);
  return showCommonErrorCodeAlertWithButtonForWindow(
      window, errorCode, subCode, module, CRDialogLocalized("Feedback"),
      [error] { CRFeedbackSession::sharedInstance().navigateToFeedbackPageWithErrorCode(error); },
      std::move(completionHandler));
}

std::shared_ptr<CRAlertDialogWindowController> CRAlertDialog::showPeerAlertForWindow(
    QWidget* window, const QString& message, const QString& title, CompletionHandler completionHandler) {
  // Past the bound, behind an alert still shown, it is dropped before its
  // texts and buttons are made (they cost a flood of alert commands more
  // than the rest of each).
  const QWidget* key = window != nullptr ? window->window() : nullptr;
  auto found = AlertsByWindow().find(key);
  if (found != AlertsByWindow().end() && Showing(found->second)) {
    const size_t peer_waiting = PeerWaiting(found->second);
    if (peer_waiting >= kMaxWaitingAlerts) {
      DropPeerAlert(peer_waiting, completionHandler);
      return nullptr;
    }
  }
  CRAlertDialog model;
  model.fields() = MessageAlert(message, title);
  return model.showPeerModalForWindow(window, std::move(completionHandler));
}

std::shared_ptr<CRAlertDialogWindowController> CRAlertDialog::showModalForWindow(
    QWidget* window, CompletionHandler completionHandler) const {
  return present(window, _fields, std::move(completionHandler));
}

std::shared_ptr<CRAlertDialogWindowController> CRAlertDialog::showPeerModalForWindow(
    QWidget* window, CompletionHandler completionHandler) const {
  CRAlertFields fields = _fields;
  fields.primaryMessageText = PeerText(fields.primaryMessageText);
  fields.descriptionMessageText = PeerText(fields.descriptionMessageText);
  fields.plainTexts = true;
  return present(window, fields, std::move(completionHandler), Origin::kPeer);
}
