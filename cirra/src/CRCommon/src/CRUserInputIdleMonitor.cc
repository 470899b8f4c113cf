#include "CRUserInputIdleMonitor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

#include "CRLog.h"
#include "CirraSDKInterface.h"

namespace {

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The user's own input. Leave, focus, paint and other window-system events
// do not make a player active.
bool IsInputEvent(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Enter:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::NativeGesture:
      return true;
    default:
      return false;
  }
}

// Sees every event of the application before its receiver. Input reaches a
// window first and is then passed on to its widgets, so only the window's
// delivery is counted.
class InputEventFilter : public QObject {
 public:
  explicit InputEventFilter(CRUserInputIdleMonitor* monitor) : monitor_(monitor) {}
  void SetTarget(QWidget* target) { target_ = target; }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!watched->isWindowType() || !IsInputEvent(event->type())) return false;
    // The target is held weakly: once it is gone, every window counts.
    QWidget* target = target_.data();
    if (target != nullptr && target->windowHandle() != static_cast<QWindow*>(watched)) return false;
    monitor_->updateInputeEventTime();
    return false;  // the event always goes on unchanged
  }

 private:
  CRUserInputIdleMonitor* monitor_;
  QPointer<QWidget> target_;
};

}  // namespace

struct CRUserInputIdleMonitor::Pimpl {
  std::unique_ptr<InputEventFilter> filter;
  // The SDK's game-controller notification while monitoring.
  std::optional<CirraSDKNotifications::Token> controller_observer;
  std::atomic<bool> monitoring{false};
  std::atomic<double> last_input{0.0};
};

CRUserInputIdleMonitor& CRUserInputIdleMonitor::sharedInstance() {
  static CRUserInputIdleMonitor* instance = new CRUserInputIdleMonitor();
  return *instance;
}

CRUserInputIdleMonitor::CRUserInputIdleMonitor() : pimpl_(std::make_unique<Pimpl>()) {}

CRUserInputIdleMonitor::~CRUserInputIdleMonitor() = default;

bool CRUserInputIdleMonitor::IsUserInputEvent(int eventType) {
  return IsInputEvent(static_cast<QEvent::Type>(eventType));
}

void CRUserInputIdleMonitor::startMonitor(QWidget* window) {
  stopMonitor();
  // A player on a game pad alone gives the window no events: the SDK's
  // notification (posted on its own thread) counts as input too. The
  // monitor lives for the process, so the observer may hold it.
  pimpl_->controller_observer =
      CirraSDKNotifications::addObserver(kGameControllerValueChangeNotification, [this] { gameControllerEvent(); });
  pimpl_->filter = std::make_unique<InputEventFilter>(this);
  pimpl_->filter->SetTarget(window);
  resetIdleTime();
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(pimpl_->filter.get());
  pimpl_->monitoring = true;
}

void CRUserInputIdleMonitor::stopMonitor() {
  pimpl_->monitoring = false;
  // Waits for a notification being delivered on the SDK's thread.
  if (auto observer = std::exchange(pimpl_->controller_observer, std::nullopt)) {
    CirraSDKNotifications::removeObserver(*observer);
  }
  if (pimpl_->filter) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(pimpl_->filter.get());
    pimpl_->filter.reset();
  }
}

void CRUserInputIdleMonitor::resetIdleTime() { pimpl_->last_input = MonotonicSeconds(); }

double CRUserInputIdleMonitor::idleSeconds() const {
  if (!pimpl_->monitoring) return 0.0;
  return MonotonicSeconds() - pimpl_->last_input;
}

void CRUserInputIdleMonitor::updateInputeEventTime() {
  double now = MonotonicSeconds();
  pimpl_->last_input = now;
  CR_LOG_CONSOLE(CRLog::kDebg, "input event detected at: %f", now);
}

void CRUserInputIdleMonitor::gameControllerEvent() { updateInputeEventTime(); }

double CRUserInputIdleMonitor::lastInputEventTime() const { return pimpl_->last_input; }
