#pragma once

// The controller of a dialog window: shows it as a sheet on a parent
// window (window-modal, centred on the parent) or, without a parent, as a
// floating window above the others, and reports one return code per
// showing to the completion callback: the code given to
// endModalWithReturnCode, or -1001 when the window is closed otherwise
// (its close button, the window manager). The window is closed after the
// code is reported.
//
// Main thread only.

#include <QPointer>

#include <cstdint>
#include <functional>

#include "CRSheetWindow.h"

class QKeyEvent;

class CRSheetWindowController {
 public:
  using CompletionHandler = std::function<void(int64_t returnCode)>;
  static constexpr int64_t kReturnCodeOK = 1;
  static constexpr int64_t kReturnCodeAbort = -1001;

  CRSheetWindowController();
  virtual ~CRSheetWindowController();
  CRSheetWindowController(const CRSheetWindowController&) = delete;
  CRSheetWindowController& operator=(const CRSheetWindowController&) = delete;

  // The window, made on first use (loadWindow, then windowDidLoad); null
  // when the controller has none.
  CRSheetWindow* window();

  void showModalForWindow(QWidget* parent, CompletionHandler handler);
  void endModalWithReturnCode(int64_t returnCode);
  // The window is about to close other than by endModalWithReturnCode.
  bool windowShouldClose();

  int64_t modalResponse() const { return _modalResponse; }
  bool isShowing() const { return _showing; }

 protected:
  // Makes the window; none by default.
  virtual CRSheetWindow* loadWindow() { return nullptr; }
  virtual void windowDidLoad() {}
  // A key pressed in the window; true when the controller handled it.
  virtual bool performKeyEquivalent(QKeyEvent*) { return false; }
  // The window has closed.
  virtual void windowWillClose() {}

 private:
  void report(int64_t returnCode);

  QPointer<CRSheetWindow> _window;
  bool _loaded = false;
  bool _showing = false;
  CompletionHandler _handler;
  int64_t _modalResponse = kReturnCodeOK;
};
