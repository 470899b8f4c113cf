#pragma once

// One-call presenters of the usual alerts, and a plain model of an alert.
//
// Every presenter makes an alert window (CRAlertDialogWindowController),
// hands it to the shared CRAlertDialogWindowManager and shows it as a sheet
// on `window`, or floating when `window` is null. The completion callback
// (may be empty) gets 1 for OK and -1001 for Cancel, for the extra button
// of the error-code alerts and for closing the window.
//
// A window shows its alerts one at a time, as its sheets (the floating
// ones count as one window): while one is shown, the next wait as what
// they will show (texts, buttons, actions, completion), each shown once the
// one before has ended. The program's own alerts wait ahead of those a
// peer asked for (showPeerAlertForWindow) and are never dropped; at most
// kMaxWaitingAlerts of a peer's wait on a window, and past that a new one
// is dropped (logged) and its completion gets -1001 on a later turn of the
// loop, as for a window closed without a choice. When a window goes, the
// alerts waiting on it float, behind the floating ones (a peer's past the
// bound there are dropped as above).
//
// Main thread only.

#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "CRAlertFields.h"

class CRAlertDialogWindowController;

class CRAlertDialog {
 public:
  using CompletionHandler = std::function<void(int64_t returnCode)>;
  using Action = std::function<void()>;
  static constexpr size_t kMaxWaitingAlerts = 16;

  // Each returns the controller it showed; null when the alert waits
  // behind the one shown on its window, or was dropped.
  static std::shared_ptr<CRAlertDialogWindowController> showModalAlertForWindow(
      QWidget* window, const QString& message, const QString& title, CompletionHandler completionHandler);
  // Also Cancel, in the blue style.
  static std::shared_ptr<CRAlertDialogWindowController> showModalAlertWithCancelButtonForWindow(
      QWidget* window, const QString& message, const QString& title, CompletionHandler completionHandler);
  static std::shared_ptr<CRAlertDialogWindowController> showModalAlertWithButtonTextForWindow(
      QWidget* window, const QString& message, const QString& title, const QString& okButtonText,
      CompletionHandler completionHandler);
  // Shows OK only: the extra button's title and action are set but the
  // button is not turned on.
  static std::shared_ptr<CRAlertDialogWindowController> showModalAlertWithClickButtonForWindow(
      QWidget* window, const QString& message, const QString& title, const QString& clickTitle,
      Action clickAction, CompletionHandler completionHandler);

  // The error's message as the title, "Error Code:<module>-<code>-<sub>"
  // as the description, OK, and a blue Cancel titled `buttonTitle` that runs
  // `action` before ending the alert.
  static std::shared_ptr<CRAlertDialogWindowController> showCommonErrorCodeAlertWithButtonForWindow(
      QWidget* window, int64_t errorCode, int64_t subCode, int64_t module, const QString& buttonTitle,
      Action action, CompletionHandler completionHandler);
  // "Register" and "Download" open the service's public web site; "Feedback"
  // opens the feedback page with the error "<module>-<code>-<sub>".
  static std::shared_ptr<CRAlertDialogWindowController> showCommonErrorCodeAlertWithRegisterButtonForWindow(
      QWidget* window, int64_t errorCode, int64_t subCode, int64_t module, CompletionHandler completionHandler);
  static std::shared_ptr<CRAlertDialogWindowController> showCommonErrorCodeAlertWithDownloadButtonForWindow(
      QWidget* window, int64_t errorCode, int64_t subCode, int64_t module, CompletionHandler completionHandler);
  static std::shared_ptr<CRAlertDialogWindowController> showCommonErrorCodeAlertWithFeedbackButtonForWindow(
      QWidget* window, int64_t errorCode, int64_t subCode, int64_t module, CompletionHandler completionHandler);

  // An alert with OK whose texts a peer sent (the parent of the game
  // window): each is cut to kPeerTextLimit UTF-16 units at most, at the
  // edge of a character, and then ends with an ellipsis, before any view
  // lays it out (a label of a 1 MB text took seconds and hundreds of MiB);
  // both show as plain text. It waits behind every alert of the window and
  // is bounded as above.
  static constexpr qsizetype kPeerTextLimit = 4096;
  static std::shared_ptr<CRAlertDialogWindowController> showPeerAlertForWindow(
      QWidget* window, const QString& message, const QString& title, CompletionHandler completionHandler);
  // A peer's text as such an alert shows it.
  static QString PeerText(const QString& text);

  // The model: defaults of an alert with OK only.
  CRAlertDialog() = default;
  CRAlertFields& fields() { return _fields; }
  const CRAlertFields& fields() const { return _fields; }
  // Shows an alert with a copy of the model's fields.
  std::shared_ptr<CRAlertDialogWindowController> showModalForWindow(QWidget* window,
                                                                    CompletionHandler completionHandler) const;
  // The same for an alert a peer asked for: its two texts cut as
  // PeerText does, plain, and bounded as a peer's.
  std::shared_ptr<CRAlertDialogWindowController> showPeerModalForWindow(QWidget* window,
                                                                        CompletionHandler completionHandler) const;

 private:
  enum class Origin { kProgram, kPeer };
  static std::shared_ptr<CRAlertDialogWindowController> present(QWidget* window, const CRAlertFields& fields,
                                                                CompletionHandler completionHandler,
                                                                Origin origin = Origin::kProgram);
  CRAlertFields _fields;
};
