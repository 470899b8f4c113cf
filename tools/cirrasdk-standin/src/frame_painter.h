#pragma once

// The stand-in's video: a moving test pattern (colour bars that slide and a
// square that bounces) with the frame number and the last input written in.
// The frame number is also stamped machine-readably into the top-left
// corner: 32 blocks of 8 x 8 pixels, most significant bit first, white for
// 1 and black for 0, so tests can read it back (ReadFrameStamp). The other
// three corners hold squares of pure red (top right), green (bottom left)
// and blue (bottom right), colours the rest of the picture never has.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cirrasdk_standin {

inline constexpr int32_t kStampBlock = 8;
inline constexpr int32_t kStampBits = 32;
inline constexpr int32_t kCornerMarkerSide = 16;
inline constexpr uint8_t kTopRightMarker[3] = {255, 0, 0};
inline constexpr uint8_t kBottomLeftMarker[3] = {0, 255, 0};
inline constexpr uint8_t kBottomRightMarker[3] = {0, 0, 255};

// RGBA bytes, `stride` = width * 4.
struct Frame {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;
  int32_t stride() const { return width * 4; }
};

// Paints frame number `frame_number` (from 1) into `frame`, resized to
// width x height.
void PaintTestPattern(int32_t width, int32_t height, uint32_t frame_number, const std::string& last_input,
                      Frame* frame);

// The frame number stamped into a frame, or nullopt when the frame is too
// small for the stamp or a block is neither black nor white.
std::optional<uint32_t> ReadFrameStamp(int32_t width, int32_t height, int32_t stride, const uint8_t* rgba);

// How an input call is written into the frames.
std::string DescribeMouseKey(int32_t button, bool pressed, float x, float y);
std::string DescribeMouseMove(float x, float y);
std::string DescribeWheel(float delta);
std::string DescribeKey(uint32_t key_code, int32_t location, bool pressed, uint64_t flags);
std::string DescribeText(const std::string& text);

}  // namespace cirrasdk_standin
