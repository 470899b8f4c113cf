#include "CRAlertDialog.h"

#include <QUrl>

#include "CRAlertDialogWindowController.h"
#include "CRAlertDialogWindowManager.h"
#include "CRDeploySettings.h"
#include "CRDialogTexts.h"
#include "CRErrorCode.h"
#include "CRFeedbackSession.h"
#include "CRUrlOpener.h"

namespace {

CRAlertFields MessageAlert(const QString& message, const QString& title) {
  CRAlertFields fields = CRAlertDialogWindowController::DefaultFields();
  fields.primaryMessageText = title;
  fields.descriptionMessageText = message;
  return fields;
}

void OpenServiceWebSite() { CRUrlOpener::open(QUrl(QString::fromStdString(CRDeploySettings::Get().web_root))); }

}  // namespace

std::shared_ptr<CRAlertDialogWindowController> CRAlertDialog::present(QWidget* window, const CRAlertFields& fields,
                                                                      CompletionHandler completionHandler) {
  auto controller = std::make_shared<CRAlertDialogWindowController>();
  controller->setFields(fields);
  CRAlertDialogWindowManager::sharedInstance().holdAlertController(controller);
  controller->showModalForWindow(window, std::move(completionHandler));
  return controller;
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
