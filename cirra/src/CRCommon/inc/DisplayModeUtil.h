#pragma once

// A display's modes: listing, the best mode for a resolution or an aspect
// ratio, and the switch to a mode. Display id 0 stands for the main
// display. Callers use these from the main thread.

#include <cstdint>
#include <string>

#include "display_modes.h"

namespace DisplayModeUtil {

enum _DisplayAspectRatio : int32_t {
  kDisplayAspectRatio3x2 = 1,
  kDisplayAspectRatio4x3 = 2,
  kDisplayAspectRatio5x4 = 3,
  kDisplayAspectRatio16x9 = 4,
  kDisplayAspectRatio16x10 = 5,
};

using _DisplayMode = orbion_platform::displaymodes::DisplayModeRecord;

// True when the display has a mode; prints every mode (DEBG, console only).
bool GetAllDisplayResolution(uint32_t display);
// -1 when there is no current mode.
int32_t GetCurrentDisplayModeIndex(uint32_t display);
bool GetCurrentDisplayMode(_DisplayMode* mode, uint32_t display);
// False for an index outside the list.
bool GetDisplayModeByIndex(_DisplayMode* mode, int32_t index, uint32_t display);
// The best mode of exactly this size (greatest depth, then the first), or -1.
int32_t GetBestDisplayModeIndexOfResolution(uint32_t width, uint32_t height, uint32_t display);
// The widest mode of the ratio (ties: the later index), or -1.
int32_t GetBestDisplayModeIndexOfAspectRatio(_DisplayAspectRatio ratio, uint32_t display);
// The mode of the ratio closest to the reference width, or -1.
int32_t GetBestDisplayModeIndexOfAspectRatioWithRefWidth(_DisplayAspectRatio ratio, uint32_t ref_width,
                                                         uint32_t display);
// Switches the display to the mode (permanently, or for this application
// only); false for an index outside the list or when the platform refused.
bool SetDisplayModeByIndex(int32_t index, uint32_t display, bool permanent);
bool IsCurrentDisplayModeOfAspectRatio(_DisplayAspectRatio ratio, uint32_t display);
// Application-only switch to the best mode of that size; false when there
// is none or the switch failed.
bool ChangeToBestResolution(uint32_t width, uint32_t height, uint32_t display);
// Application-only switch to the mode of the ratio closest to the current
// width; false when there is none or the switch failed.
bool ChangeAspectRatioByCurrentDisplayMode(_DisplayAspectRatio ratio, uint32_t display);

namespace details {

// width / ratio width == height / ratio height in integer division; false
// for a ratio outside 1-5.
bool IsAspectRatio(_DisplayAspectRatio ratio, int32_t width, int32_t height);
// "DisplayModeUtil | <marker>%4d  [%4d x %4d,  %2d,  %.1f]\r\n"; the marker
// is empty (plain listing), "++++ ", "==== " or ">>>> ".
std::string ListingLine(const char* marker, int32_t index, const _DisplayMode& mode);

}  // namespace details
}  // namespace DisplayModeUtil
