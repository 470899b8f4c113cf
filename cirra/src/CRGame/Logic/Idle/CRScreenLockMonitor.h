#pragma once

// Tells when the screen locks and unlocks, from the desktop's buses: the
// screen saver's "ActiveChanged" on the session bus
// (org.freedesktop.ScreenSaver, any sender of the user's own bus), and,
// when logind is present on the system bus, the "Lock" and "Unlock" of
// this process's own session, from logind only. Either source may report a
// state the other already did: each change is told once.
//
// Main thread (the connections deliver on the thread that made the object).

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class CRScreenLockMonitor : public QObject {
  Q_OBJECT

 public:
  // `system`: the system bus, or none to leave logind out.
  CRScreenLockMonitor(QDBusConnection session, std::optional<QDBusConnection> system, std::function<void()> locked,
                      std::function<void()> unlocked);
  ~CRScreenLockMonitor() override;

  // The desktop's own buses.
  static std::unique_ptr<CRScreenLockMonitor> ForDesktop(std::function<void()> locked, std::function<void()> unlocked);

  bool watchesLogind() const { return !sessionPath_.isEmpty(); }

 private slots:
  void onActiveChanged(bool active);
  void onSessionLock();
  void onSessionUnlock();

 private:
  void setLocked(bool locked);

  QDBusConnection session_;
  std::optional<QDBusConnection> system_;
  QString sessionPath_;
  std::function<void()> locked_;
  std::function<void()> unlocked_;
  bool isLocked_ = false;
};
