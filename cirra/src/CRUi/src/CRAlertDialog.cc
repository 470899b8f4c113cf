#include "CRAlertDialog.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QUrl>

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
// waiting behind it as what they will show (no window made). Main thread
// only.
struct WindowAlerts {
  struct Waiting {
    QPointer<QWidget> window;  // gone: the alert floats
    CRAlertFields fields;
    CRAlertDialog::CompletionHandler completion;
  };
  std::weak_ptr<CRAlertDialogWindowController> shown;
  std::deque<Waiting> waiting;
  bool next_queued = false;  // the next one shows on a later turn
};

// By the window the alerts are sheets of (none: the floating ones).
std::map<const QWidget*, WindowAlerts>& AlertsByWindow() {
  static auto* alerts = new std::map<const QWidget*, WindowAlerts>();
  return *alerts;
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
    AlertsByWindow().erase(found);
    return;
  }
  WindowAlerts::Waiting next = std::move(alerts.waiting.front());
  alerts.waiting.pop_front();
  Show(key, next.window.data(), next.fields, std::move(next.completion));
}

// Once the alert shown has ended: the next shows on a later turn of the
// loop (the one that ended is still closing).
void ShowNextLater(const QWidget* key) {
  WindowAlerts& alerts = AlertsByWindow()[key];
  if (alerts.waiting.empty() || alerts.next_queued) return;
  alerts.next_queued = true;
  QTimer::singleShot(0, qApp, [key] {
    AlertsByWindow()[key].next_queued = false;
    ShowNext(key);
  });
}

std::shared_ptr<CRAlertDialogWindowController> Show(const QWidget* key, QWidget* window, const CRAlertFields& fields,
                                                    CRAlertDialog::CompletionHandler completion) {
  auto controller = std::make_shared<CRAlertDialogWindowController>();
  controller->setFields(fields);
  CRAlertDialogWindowManager::sharedInstance().holdAlertController(controller);
  AlertsByWindow()[key].shown = controller;
  controller->showModalForWindow(window, [key, completion = std::move(completion)](int64_t returnCode) {
    ShowNextLater(key);
    if (completion) completion(returnCode);
  });
  return controller;
}

}  // namespace

std::shared_ptr<CRAlertDialogWindowController> CRAlertDialog::present(QWidget* window, const CRAlertFields& fields,
                                                                      CompletionHandler completionHandler) {
  const QWidget* key = window != nullptr ? window->window() : nullptr;
  WindowAlerts& alerts = AlertsByWindow()[key];
  if (!Showing(alerts) && !alerts.next_queued && alerts.waiting.empty()) {
    return Show(key, window, fields, std::move(completionHandler));
  }
  if (alerts.waiting.size() >= kMaxWaitingAlerts) {
    CR_LOG_LIMITED(CRLog::kWarn, "alert dropped: %zu alerts already wait on its window", alerts.waiting.size());
    // Ended unseen, as a window closed without a choice.
    if (completionHandler) {
      QTimer::singleShot(0, qApp, [completionHandler] { completionHandler(CRSheetWindowController::kReturnCodeAbort); });
    }
    return nullptr;
  }
  alerts.waiting.push_back({QPointer<QWidget>(window), fields, std::move(completionHandler)});
  // An alert that went with its window without ending leaves the way free.
  ShowNext(key);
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

std::shared_ptr<CRAlertDialogWindowController> CRAlertDialog::showModalForWindow(
    QWidget* window, CompletionHandler completionHandler) const {
  return present(window, _fields, std::move(completionHandler));
}
