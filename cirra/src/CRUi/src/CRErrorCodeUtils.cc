/*
 * Turns an error's code, sub-code and module into the alert that suits it. processErrorCode can be
 * called off the GUI thread, because it queues the work to the application object; there the
 * parent window is found and showErrorDialog shows the alert that ChooseDialog picks.
 */
#include "CRErrorCodeUtils.h"

#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>

#include "CRAlertDialog.h"
#include "CRDialogTexts.h"
#include "CREventCenter.h"
#include "CREventNames.h"
#include "CRErrorCode.h"

namespace {

QWidget* MainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMainWindow*>(widget) != nullptr && widget->isVisible()) return widget;
  }
  return nullptr;
}

}  // namespace

// The order of the tests decides overlapping cases. Code 20003 with sub-code 21010 gives
// kRegister, but with 22001 it gives kSessionExpired, as does 20203 with 22003. Whatever matches
// no test falls to kFeedback.
CRErrorCodeUtils::Dialog CRErrorCodeUtils::ChooseDialog(int64_t code, int64_t subCode, int64_t module) {
  if (code == -1 && module == 0) return Dialog::kUnsupportedDevice;
  if (subCode == 22001 || subCode == 22003) return Dialog::kSessionExpired;
  if (code == 20003 && subCode >= 21008 && subCode <= 21011) return Dialog::kRegister;
  if (code == 20203) return Dialog::kDownload;
  return Dialog::kFeedback;
}

void CRErrorCodeUtils::processErrorCode(int64_t code, int64_t subCode, int64_t module, WindowCallback window,
                                        CompletionHandler handler) {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object there is no event loop to queue to, so the call is dropped and
  // the handler is not called.
  if (app == nullptr) return;
  QMetaObject::invokeMethod(
      app,
      [code, subCode, module, window = std::move(window), handler = std::move(handler)]() mutable {
        // The parent is looked up when the queued call runs, so it is the window of that moment. A
        // callback that returns null is taken at its word; the main window is not tried instead.
        QWidget* parent = window ? window() : MainWindow();
        showErrorDialog(code, subCode, module, parent, std::move(handler));
      },
      Qt::QueuedConnection);
}

void CRErrorCodeUtils::showErrorDialog(int64_t code, int64_t subCode, int64_t module, QWidget* parent,
                                       CompletionHandler handler) {
  switch (ChooseDialog(code, subCode, module)) {
    case Dialog::kUnsupportedDevice:
      CRAlertDialog::showModalAlertForWindow(parent, CRDialogLocalized("Your current device is temporarily not supported"),
                                             QString(), std::move(handler));
      return;
    case Dialog::kSessionExpired:
      // The callback given here ignores its return code, so the session event is posted whatever
      // value it receives.
      CRAlertDialog::showModalAlertForWindow(
          parent, QString::fromStdString(CRErrorCode::sharedInstance().formatErrorCode(code, subCode, module)),
          CRDialogLocalized("Login session expired\uFF0Cplesae login again"), [](int64_t) {
            CREventCenter::sharedInstance().postEventName(CIRRA_EVENT_GAME_SESSION_ERROR, nullptr);
          });
      return;
    case Dialog::kRegister:
      CRAlertDialog::showCommonErrorCodeAlertWithRegisterButtonForWindow(parent, code, subCode, module,
                                                                        std::move(handler));
      return;
    case Dialog::kDownload:
      CRAlertDialog::showCommonErrorCodeAlertWithDownloadButtonForWindow(parent, code, subCode, module,
                                                                        std::move(handler));
      return;
    case Dialog::kFeedback:
      CRAlertDialog::showCommonErrorCodeAlertWithFeedbackButtonForWindow(parent, code, subCode, module,
                                                                        std::move(handler));
      return;
  }
}
