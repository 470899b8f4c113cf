#pragma once

// The program's application object for the in-process tests, on the
// offscreen platform; made once per test process (the first call's
// platform holds).

#include <QByteArray>
#include <QtGlobal>

#include "UI/CRGameApplication.h"

namespace crgame_test {

// `platform`: Qt's platform with its options, the offscreen one's (a
// configuration file with its screens, say).
inline void EnsureCRGameApplication(const QByteArray& platform = "offscreen") {
  qputenv("QT_QPA_PLATFORM", platform);
  static int argc = 1;
  static char name[] = "crgame_test";
  static char* argv[] = {name, nullptr};
  static CRGameApplication* app = new CRGameApplication(argc, argv);
  (void)app;
}

}  // namespace crgame_test
