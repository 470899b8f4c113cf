/*
 * Keeps one input source for the whole process behind a mutex and makes the desktop one on first
 * use. Callers share ownership, so a source they hold outlives its replacement; setting null makes
 * the next current() create a fresh one.
 */
#include "CRKeyboardInputSource.h"

#include <mutex>

namespace {

std::mutex& KeyboardInputSourceMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<CRKeyboardInputSource::Source>& KeyboardInputSourceSlot() {
  static std::shared_ptr<CRKeyboardInputSource::Source> source;
  return source;
}

}  // namespace

std::shared_ptr<CRKeyboardInputSource::Source> CRKeyboardInputSource::current() {
  std::lock_guard lock(KeyboardInputSourceMutex());
  auto& source = KeyboardInputSourceSlot();
  if (!source) source = std::make_shared<orbion_platform::inputsource::DesktopInputSource>();
  return source;
}

void CRKeyboardInputSource::setCurrent(std::shared_ptr<Source> source) {
  std::lock_guard lock(KeyboardInputSourceMutex());
  KeyboardInputSourceSlot() = std::move(source);
}
