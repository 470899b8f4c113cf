#pragma once

// The window program's application object. Qt delivers every key release,
// the Command (Super) key's included, to the window that has the keyboard,
// once: the game window needs no second delivery of its own.

#include <QApplication>

class CRGameApplication : public QApplication {
 public:
  CRGameApplication(int& argc, char** argv);

  // Ends the event loop; the termination sequence follows it (main thread).
  static void terminate();
};
