#pragma once

// The first-launch tips: a small sheet over the game window that tells a
// new player how the mouse is held and freed and where the settings are.
// Its cancel button ends the sheet with return code 1. Main thread.

#include <QPointer>

#include "CRButton.h"
#include "CRSheetWindowController.h"

class GameTipsWindowController : public CRSheetWindowController {
 public:
  static constexpr const char* kInterfaceName = "GameTipsWindowController";

  GameTipsWindowController();

  void onCancelClicked();
  CRButton* cancelButton() const { return _cancelButton; }
  void setCancelButton(CRButton* button) { _cancelButton = button; }

 protected:
  CRSheetWindow* loadWindow() override;
  void windowDidLoad() override;

 private:
  QPointer<CRButton> _cancelButton;
};
