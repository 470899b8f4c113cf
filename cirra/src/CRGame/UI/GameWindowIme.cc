// GameWindowController's text input: the game switches the overlay's
// input-method widget on and off and places it at its text caret; what the
// widget commits goes to the game as text. The statuses come on the SDK's
// thread; the widget is touched on the main thread only.

#include "CRKeyboardInputSource.h"
#include "CRLog.h"
#include "CirraSdkManager.h"
#include "MainQueue.h"
#include "UI/GameWidgetView.h"
#include "UI/GameWindowController.h"

void GameWindowController::onGameImeStatesChanged(const crgame::Dictionary& context) {
  const bool enabled = crgame::BoolValue(crgame::Entry(context, "enabled"));
  std::weak_ptr<GameWindowController> weak = weak_from_this();
  cirra4orbion::RunOnMain([weak, enabled] {
    auto self = weak.lock();
    if (GameWidgetView* widget = self ? self->widgetView() : nullptr) widget->activateInputWidget(enabled);
  });
}

void GameWindowController::onGameImePositionChanged(const crgame::Dictionary& context) {
  const double x = crgame::SinglePrecisionValue(crgame::Entry(context, "ime_cursor_x"));
  const double top = crgame::SinglePrecisionValue(crgame::Entry(context, "ime_cursor_y_top"));
  const double bottom = crgame::SinglePrecisionValue(crgame::Entry(context, "ime_cursor_y_bot"));
  std::weak_ptr<GameWindowController> weak = weak_from_this();
  cirra4orbion::RunOnMain([weak, x, top, bottom] {
    auto self = weak.lock();
    if (GameWidgetView* widget = self ? self->widgetView() : nullptr) {
      widget->updateInputWidgetPosition(x, top, bottom);
    }
  });
}

void GameWindowController::commitImeText(const QString& text) {
  if (auto instance = sdk()) instance->sendCirraInputTextMessage(text.toStdString());
}

void GameWindowController::deselectInputMethod() {
  cirra4orbion::RunOnMain([] {
    if (!CRKeyboardInputSource::current()->selectASCIICapableKeyboardLayout()) {
      CR_LOG_WARN("the input method stays: no keyboard layout could be selected here");
    }
  });
}
