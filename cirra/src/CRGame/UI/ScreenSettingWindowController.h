#pragma once

// The screen settings sheet over the game window: adaptive or chosen video
// size (1920x1080, 1280x720) and frame rate (60, 30), statistics shown or
// hidden, and (shown, not changed here) window or full screen. Confirming
// stores the choices in CRConfiguration and ends the sheet with 1; closing
// it otherwise stores nothing. Main thread.

#include <QComboBox>
#include <QPointer>
#include <QRadioButton>
#include <QSizeF>

#include <cstdint>
#include <utility>
#include <vector>

#include "CRButton.h"
#include "CRSheetWindowController.h"

class CRConfiguration;

class ScreenSettingWindowController : public CRSheetWindowController {
 public:
  static constexpr const char* kInterfaceName = "ScreenSettingWindowController";

  ScreenSettingWindowController();

  void setStatisticFps(int64_t fps) { _statisticFps = fps; }
  int64_t statisticFps() const { return _statisticFps; }
  void setStatisticFrameSize(const QSizeF& size) { _statisticFrameSize = size; }
  QSizeF statisticFrameSize() const { return _statisticFrameSize; }

  void setComboButtonEnable(bool enable);
  void gameAdaptiveAction(QRadioButton* sender);
  void widgetFpsChooseAction(QObject* sender);
  void applySettingAction(QObject* sender);

  // The offered sizes and rates, in their order.
  static const std::vector<std::pair<int, int>>& supportFrameArray();
  static const std::vector<int64_t>& supportFpsArray();

  QRadioButton* windowFullButton() const { return _windowFullButton; }
  QRadioButton* windowButton() const { return _windowButton; }
  QComboBox* frameComboButton() const { return _frameComboButton; }
  QComboBox* fpsComboButton() const { return _fpsComboButton; }
  QRadioButton* showWidgetButton() const { return _showWidgetButton; }
  QRadioButton* hiddenWidgetButton() const { return _hiddenWidgetButton; }
  CRButton* okButton() const { return _okButton; }
  QRadioButton* autoAdaptiveButton() const { return _autoAdaptiveButton; }
  QRadioButton* customAdaptiveButton() const { return _customAdaptiveButton; }

 protected:
  CRSheetWindow* loadWindow() override;
  void windowDidLoad() override;

 private:
  CRConfiguration* configuration = nullptr;
  QPointer<QRadioButton> _windowFullButton, _windowButton;
  QPointer<QComboBox> _frameComboButton, _fpsComboButton;
  QPointer<QRadioButton> _showWidgetButton, _hiddenWidgetButton;
  QPointer<CRButton> _okButton;
  QPointer<QRadioButton> _autoAdaptiveButton, _customAdaptiveButton;
  int64_t _statisticFps = 60;
  QSizeF _statisticFrameSize{1920, 1080};
};
