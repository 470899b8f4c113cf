/*
 * Turns lock signals from D-Bus into two callbacks. The constructor subscribes to the screen saver
 * on the session bus, then asks logind for this process's session and subscribes to that session's
 * signals; the destructor undoes both. All slots meet in setLocked, whose remembered state lets
 * only changes through. A bus or logind that is absent costs just its own source, and the other
 * goes on working.
 */
#include "Logic/Idle/CRScreenLockMonitor.h"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>

#include "CRLog.h"

namespace {

constexpr const char* kScreenSaverInterface = "org.freedesktop.ScreenSaver";
constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindSessionInterface = "org.freedesktop.login1.Session";
// A missing or hung logind must not hold up the game window.
constexpr int kLogindCallTimeoutMs = 2000;

}  // namespace

CRScreenLockMonitor::CRScreenLockMonitor(QDBusConnection session, std::optional<QDBusConnection> system,
                                         std::function<void()> locked, std::function<void()> unlocked)
    : session_(std::move(session)), system_(std::move(system)), locked_(std::move(locked)),
      unlocked_(std::move(unlocked)) {
  // The empty service and path match any sender and any object, leaving interface and signal name
  // as the filter. A failure is only logged, since logind may still report locks.
  if (session_.isConnected() &&
      !session_.connect(QString(), QString(), kScreenSaverInterface, "ActiveChanged", this,
                        SLOT(onActiveChanged(bool)))) {
    CR_LOG_WARN("screen lock: cannot watch the screen saver: %s", session_.lastError().message().toUtf8().constData());
  }
  if (!system_ || !system_->isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "GetSessionByPID");
  // The C++ type decides the D-Bus type that is sent. GetSessionByPID takes an unsigned 32-bit
  // number, so a plain signed pid would not match its signature.
  call << static_cast<uint32_t>(::getpid());
  // This blocks the constructing thread, for at most the timeout.
  QDBusReply<QDBusObjectPath> reply = system_->call(call, QDBus::Block, kLogindCallTimeoutMs);
  if (!reply.isValid()) return;  // no logind, or this process is in no session
  const QString path = reply.value().path();
  // Only logind itself speaks for the session: other peers of the system
  // bus could send the same signal.
  const bool lock = system_->connect(kLogindService, path, kLogindSessionInterface, "Lock", this,
                                     SLOT(onSessionLock()));
  const bool unlock = system_->connect(kLogindService, path, kLogindSessionInterface, "Unlock", this,
                                       SLOT(onSessionUnlock()));
  // A non-empty path stands for both subscriptions: watchesLogind and the destructor rely on that.
  if (lock && unlock) sessionPath_ = path;
}

// Each disconnect repeats the arguments of its connect, as QtDBus finds the subscription by them;
// change the two together.
CRScreenLockMonitor::~CRScreenLockMonitor() {
  if (session_.isConnected()) {
    session_.disconnect(QString(), QString(), kScreenSaverInterface, "ActiveChanged", this,
                        SLOT(onActiveChanged(bool)));
  }
  if (system_ && !sessionPath_.isEmpty()) {
    system_->disconnect(kLogindService, sessionPath_, kLogindSessionInterface, "Lock", this, SLOT(onSessionLock()));
    system_->disconnect(kLogindService, sessionPath_, kLogindSessionInterface, "Unlock", this,
                        SLOT(onSessionUnlock()));
  }
}

std::unique_ptr<CRScreenLockMonitor> CRScreenLockMonitor::ForDesktop(std::function<void()> locked,
                                                                     std::function<void()> unlocked) {
  QDBusConnection system = QDBusConnection::systemBus();
  return std::make_unique<CRScreenLockMonitor>(
      QDBusConnection::sessionBus(), system.isConnected() ? std::optional<QDBusConnection>(system) : std::nullopt,
      std::move(locked), std::move(unlocked));
}

void CRScreenLockMonitor::onActiveChanged(bool active) { setLocked(active); }
void CRScreenLockMonitor::onSessionLock() { setLocked(true); }
void CRScreenLockMonitor::onSessionUnlock() { setLocked(false); }

// Both sources share one flag that starts as unlocked. ActiveChanged(true) followed by Lock calls
// locked_ once, and a first Unlock calls nothing. The flag is set before the callback runs, so a
// repeat arriving during the callback is ignored too.
void CRScreenLockMonitor::setLocked(bool locked) {
  if (locked == isLocked_) return;
  isLocked_ = locked;
  if (locked) {
    if (locked_) locked_();
  } else if (unlocked_) {
    unlocked_();
  }
}
