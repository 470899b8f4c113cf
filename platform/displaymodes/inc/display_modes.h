#pragma once

// The display-mode services of the desktop (the private CoreGraphics mode
// list, mode descriptions and the mode switch). Linux has nothing of the
// kind that a program may change for itself, so the system's instance is an
// in-memory stand-in: it keeps a mode list and a current mode per display
// and a journal of the switches asked of it; no real screen setting is ever
// changed.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "fake_support.h"

namespace orbion_platform::displaymodes {

// The 212-byte mode description record the platform fills (little-endian).
struct DisplayModeRecord {
  uint32_t mode_number;
  uint32_t flags;
  uint32_t width;
  uint32_t height;
  uint32_t depth;
  uint8_t other_platform_data[170];
  uint16_t refresh_frequency;
  uint8_t more_platform_data[16];
  float scale;
};
static_assert(sizeof(DisplayModeRecord) == 212);
static_assert(offsetof(DisplayModeRecord, width) == 8 && offsetof(DisplayModeRecord, depth) == 16);
static_assert(offsetof(DisplayModeRecord, refresh_frequency) == 190 && offsetof(DisplayModeRecord, scale) == 208);

// Complete-configuration options.
constexpr uint32_t kConfigureForAppOnly = 0;
constexpr uint32_t kConfigurePermanently = 2;

class IDisplayModes {
 public:
  virtual ~IDisplayModes() = default;
  virtual uint32_t MainDisplayID() = 0;
  // The display a screen shows, by the screen's name as the desktop gives
  // it (Qt's QScreen::name()); false, leaving `display` as it was, when no
  // display goes by that name.
  virtual bool DisplayIDOfScreen(const std::string& screen_name, uint32_t* display) = 0;
  // Each leaves the out value as it was (the caller presets it) when the
  // display is unknown.
  virtual void GetNumberOfDisplayModes(uint32_t display, int32_t* count) = 0;
  virtual void GetCurrentDisplayMode(uint32_t display, int32_t* index) = 0;
  virtual void GetDisplayModeDescription(uint32_t display, int32_t index, DisplayModeRecord* out) = 0;
  // Begin, configure and complete a configuration; 0 on success, else the
  // platform's error code.
  virtual int32_t ConfigureDisplayMode(uint32_t display, int32_t index, uint32_t option) = 0;
  // Undoes every application-only switch.
  virtual void RestorePermanentDisplayConfiguration() = 0;
};

// The instance in use (a FakeDisplayModes with DefaultModes() unless one was
// installed).
std::shared_ptr<IDisplayModes> SystemDisplayModes();
void InstallDisplayModes(std::shared_ptr<IDisplayModes> instance);

struct FakeMode {
  uint32_t width;
  uint32_t height;
  uint32_t depth;
  float scale;
};

class FakeDisplayModes : public IDisplayModes {
 public:
  static constexpr uint32_t kMainDisplay = 1;
  // The system's default: the main display with one 1920x1080 mode.
  static std::shared_ptr<FakeDisplayModes> WithDefaultModes();

  // `screen_name`: the name of the screen it shows (none: no screen names it).
  void AddDisplay(uint32_t display, std::vector<FakeMode> modes, int32_t current, std::string screen_name = {});
  // Every later switch to this mode of the display is refused.
  void RefuseSwitchTo(uint32_t display, int32_t index);
  static constexpr int32_t kRefused = 1000;
  int32_t CurrentIndex(uint32_t display) const;
  // "configure <display> <index> app|permanent", "refused <display> <index>",
  // "restore".
  std::vector<std::string> JournalEntries() const { return journal_.Entries(); }

  uint32_t MainDisplayID() override { return kMainDisplay; }
  bool DisplayIDOfScreen(const std::string& screen_name, uint32_t* display) override;
  void GetNumberOfDisplayModes(uint32_t display, int32_t* count) override;
  void GetCurrentDisplayMode(uint32_t display, int32_t* index) override;
  void GetDisplayModeDescription(uint32_t display, int32_t index, DisplayModeRecord* out) override;
  int32_t ConfigureDisplayMode(uint32_t display, int32_t index, uint32_t option) override;
  void RestorePermanentDisplayConfiguration() override;

 private:
  struct Display {
    std::vector<FakeMode> modes;
    int32_t current = -1;
    int32_t permanent = -1;
    std::string screen_name;
  };
  mutable std::mutex mutex_;
  std::map<uint32_t, Display> displays_;
  std::set<std::pair<uint32_t, int32_t>> refused_;
  Journal journal_{"displaymodes"};
};

}  // namespace orbion_platform::displaymodes
