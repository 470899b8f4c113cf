#include "CRSheetWindowController.h"

CRSheetWindowController::CRSheetWindowController() : _modalResponse(kReturnCodeOK) {}

CRSheetWindowController::~CRSheetWindowController() {
  if (_window) {
    _window->setShouldCloseHandler(nullptr);
    _window->setWillCloseHandler(nullptr);
    _window->setNextResponder(nullptr);
    _window->hide();
    // Later: the window may be in the middle of delivering an event.
    _window->deleteLater();
  }
}

CRSheetWindow* CRSheetWindowController::window() {
  if (!_loaded) {
    _loaded = true;
    _window = loadWindow();
    if (_window) {
      _window->setShouldCloseHandler([this] { return windowShouldClose(); });
      _window->setWillCloseHandler([this] { windowWillClose(); });
      _window->setNextResponder([this](QKeyEvent* event) { return performKeyEquivalent(event); });
      windowDidLoad();
    }
  }
  return _window.data();
}

void CRSheetWindowController::showModalForWindow(QWidget* parent, CompletionHandler handler) {
  _handler = std::move(handler);
  CRSheetWindow* w = window();
  if (w == nullptr) return;
  // A parent's window is the sheet's parent; without one the window floats.
  w->attachToParent(parent);
  _showing = true;
  w->show();
  w->raise();
  w->activateWindow();
}

void CRSheetWindowController::report(int64_t returnCode) {
  if (!_showing) return;
  _showing = false;
  // A copy: the callback may show this controller again or drop it.
  CompletionHandler handler = _handler;
  if (handler) handler(returnCode);
}

void CRSheetWindowController::endModalWithReturnCode(int64_t returnCode) {
  if (_showing) _modalResponse = returnCode;
  report(returnCode);
  if (_window) _window->close();
}

bool CRSheetWindowController::windowShouldClose() {
  if (_showing) {
    _modalResponse = kReturnCodeAbort;
    report(kReturnCodeAbort);
  }
  return true;
}
