/*
 * Answers display-mode queries and switches from a table in memory that holds, for each display,
 * its modes, a current index and a permanent one. Callers reach it through a process-wide slot,
 * which an installed instance can take over. A display has to be added before queries or switches
 * can find it. A switch moves the current index, and the permanent one only on request; a restore
 * copies the permanent index back. One mutex guards the table and the refusals.
 */
#include "display_modes.h"

#include <cstring>

namespace orbion_platform::displaymodes {
namespace {

InstalledInstance<IDisplayModes>& Slot() {
  // Built on the first call, which C++ makes thread-safe, so getting and installing work on the
  // same slot whichever comes first.
  static InstalledInstance<IDisplayModes> slot;
  return slot;
}

}  // namespace

std::shared_ptr<IDisplayModes> SystemDisplayModes() {
  return Slot().Get([] { return std::shared_ptr<IDisplayModes>(FakeDisplayModes::WithDefaultModes()); });
}

void InstallDisplayModes(std::shared_ptr<IDisplayModes> instance) { Slot().Set(std::move(instance)); }

std::shared_ptr<FakeDisplayModes> FakeDisplayModes::WithDefaultModes() {
  auto fake = std::make_shared<FakeDisplayModes>();
  fake->AddDisplay(kMainDisplay, {{1920, 1080, 8, 1.0f}}, 0);
  return fake;
}

void FakeDisplayModes::AddDisplay(uint32_t display, std::vector<FakeMode> modes, int32_t current,
                                  std::string screen_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Adding a known id replaces its whole record but leaves its refusals. The starting mode is also
  // the permanent one, so a restore before any switch changes nothing.
  displays_[display] = Display{std::move(modes), current, current, std::move(screen_name)};
}

bool FakeDisplayModes::DisplayIDOfScreen(const std::string& screen_name, uint32_t* display) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty name marks a display that no screen names; without this check an empty query would
  // match the first such display, for instance the default one.
  if (screen_name.empty()) return false;
  for (const auto& [id, d] : displays_) {
    if (d.screen_name == screen_name) {
      *display = id;
      return true;
    }
  }
  return false;
}

void FakeDisplayModes::RefuseSwitchTo(uint32_t display, int32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  refused_.insert({display, index});
}

int32_t FakeDisplayModes::CurrentIndex(uint32_t display) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = displays_.find(display);
  return it == displays_.end() ? -1 : it->second.current;
}

void FakeDisplayModes::GetNumberOfDisplayModes(uint32_t display, int32_t* count) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = displays_.find(display);
  if (it != displays_.end()) *count = static_cast<int32_t>(it->second.modes.size());
}

void FakeDisplayModes::GetCurrentDisplayMode(uint32_t display, int32_t* index) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = displays_.find(display);
  if (it != displays_.end()) *index = it->second.current;
}

void FakeDisplayModes::GetDisplayModeDescription(uint32_t display, int32_t index, DisplayModeRecord* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = displays_.find(display);
  // The range is checked before the index is cast to unsigned, and before `out` is touched, so the
  // caller's preset values survive a bad index.
  if (it == displays_.end() || index < 0 || index >= static_cast<int32_t>(it->second.modes.size())) return;
  const FakeMode& m = it->second.modes[static_cast<size_t>(index)];
  // Clears the flags and platform bytes, which are not set below, so nothing of the caller's old
  // record remains.
  std::memset(out, 0, sizeof(*out));
  out->mode_number = static_cast<uint32_t>(index);
  out->width = m.width;
  out->height = m.height;
  out->depth = m.depth;
  out->refresh_frequency = 60;
  out->scale = m.scale;
}

int32_t FakeDisplayModes::ConfigureDisplayMode(uint32_t display, int32_t index, uint32_t option) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string where = std::to_string(display) + " " + std::to_string(index);
  auto it = displays_.find(display);
  // The platform's "illegal argument" for an unknown display or mode.
  constexpr int32_t kIllegalArgument = 1001;
  // Refusals are looked up before the table: after RefuseSwitchTo(1, 5) on a display with one
  // mode, switching to 5 gives 1000, and without it 1001.
  int32_t result = refused_.count({display, index}) ? kRefused : 0;
  if (result == 0 && (it == displays_.end() || index < 0 || index >= static_cast<int32_t>(it->second.modes.size()))) {
    result = kIllegalArgument;
  }
  if (result != 0) {
    journal_.Add("refused " + where);
    return result;
  }
  it->second.current = index;
  // After an app-only switch from 0 to 1, current is 1 and permanent still 0, which is what a
  // restore goes back to.
  if (option == kConfigurePermanently) it->second.permanent = index;
  journal_.Add("configure " + where + (option == kConfigurePermanently ? " permanent" : " app"));
  return 0;
}

void FakeDisplayModes::RestorePermanentDisplayConfiguration() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [id, d] : displays_) d.current = d.permanent;
  journal_.Add("restore");
}

}  // namespace orbion_platform::displaymodes
