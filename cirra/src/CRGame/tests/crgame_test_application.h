#pragma once

// The program's application object for the in-process tests, on the
// offscreen platform; made once per test process.

#include <QByteArray>
#include <QtGlobal>

#include "UI/CRGameApplication.h"

namespace crgame_test {

inline void EnsureCRGameApplication() {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "crgame_test";
  static char* argv[] = {name, nullptr};
  static CRGameApplication* app = new CRGameApplication(argc, argv);
  (void)app;
}

}  // namespace crgame_test
