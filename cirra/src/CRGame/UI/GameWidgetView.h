#pragma once

// The overlay over the game's video: the round-trip and bit-rate labels
// (shown as the user chose), a warning box while the round trip is high, a
// debug line of the stream's timings (Shift+Command+D), for one
// distribution channel the user's id, and the input-method widget at the
// game's text caret. Mouse events pass through it to the game's views. Main
// thread.

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "Logic/CRValueReading.h"
#include "UI/GameStatisticRules.h"

class CRInputWidget;
class CRInputWidgetIMEDelegate;
class QKeyEvent;
class QLabel;

class GameWidgetView : public QWidget {
 public:
  explicit GameWidgetView(QWidget* parent);

  void updateStatistic(const crgame::Dictionary& statistic);
  // True when the key was the debug line's toggle (the platform's key code
  // and flags).
  bool softwareKeyDown(uint16_t keyCode, uint64_t flags);

  // The input-method widget: made once (hidden), its commits to `delegate`.
  void initInputWidget(std::weak_ptr<CRInputWidgetIMEDelegate> delegate);
  void activateInputWidget(bool activate);
  // The game's caret: x, its top y1 and bottom y2 as fractions of the
  // overlay from its top left. Numbers that are none are dropped.
  void updateInputWidgetPosition(double x, double y1, double y2);
  CRInputWidget* inputWidget() const { return inputWidget_; }

  QLabel* rttLabel() const { return rttLabel_; }
  QLabel* bitrateLabel() const { return bitrateLabel_; }
  QWidget* statisticLabelBox() const { return statisticLabelBox_; }
  QLabel* statisticTipsBox() const { return statisticTipsBox_; }
  QLabel* debugStatisticTip() const { return debugStatisticTip_; }
  // Only for the channel "brinmoor".
  QLabel* userIdField() const { return userIdField_; }

  // The round-trip label's colours.
  static QColor ColourOf(crgame::RttColour colour);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* statisticLabelBox_;
  QLabel* rttLabel_;
  QLabel* bitrateLabel_;
  QLabel* statisticTipsBox_;
  QLabel* debugStatisticTip_;
  QLabel* userIdField_ = nullptr;
  CRInputWidget* inputWidget_ = nullptr;
  crgame::Dictionary statisticDict_;
  bool hasStatistic_ = false;
  crgame::WarningBoxState warningBox_;
};
