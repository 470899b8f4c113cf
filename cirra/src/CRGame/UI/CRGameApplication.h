#pragma once

// The window program's application object. A key release with the Command
// key (the Super key of a Linux keyboard) reaches the active window first,
// then goes its usual way, so that the game window sees every Command
// shortcut the desktop would otherwise keep to itself.

#include <QApplication>

class CRGameApplication : public QApplication {
 public:
  CRGameApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // Ends the event loop; the termination sequence follows it (main thread).
  static void terminate();
};
