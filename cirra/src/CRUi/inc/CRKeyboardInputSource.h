#pragma once

// The program's keyboard input source (plain layout or input method), the
// desktop's unless a test has put another in its place. Kept here, in one
// library, so that every part of the program sees the same source.

#include <memory>

#include "input_source.h"

class CRKeyboardInputSource {
 public:
  using Source = orbion_platform::inputsource::IInputSource;

  static std::shared_ptr<Source> current();
  // nullptr puts the desktop's source back.
  static void setCurrent(std::shared_ptr<Source> source);
};
