/*
 * Draws the test video in software and reads the frame number back out of it. PaintTestPattern
 * works in layers on one RGBA buffer: bars, bouncing square, two text lines, corner markers and
 * last the stamp, each covering what lies beneath. All but the bars go through FillRect, which
 * clips to the frame, so small frames lose parts of the picture instead of writing outside the
 * buffer. ReadFrameStamp is the inverse of the stamp layer and shares its block size and bit
 * count. The Describe functions turn input calls into the short text that the second line shows.
 */
#include "frame_painter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace cirrasdk_standin {
namespace {

struct Glyph {
  char c;
  std::array<uint8_t, 7> rows;  // five pixels a row, bit 4 leftmost
};

// '?' has to stay the last entry, because GlyphOf returns the last one for a character it does not
// find.
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},                      {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}}, {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}}, {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
};

// Lower case is drawn with the capital's glyph. The search never fails, so callers need no check.
const Glyph& GlyphOf(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const auto& g : kFont) {
    if (g.c == c) return g;
  }
  return kFont[std::size(kFont) - 1];  // '?'
}

struct Rgb {
  uint8_t r, g, b;
};

// PaintTestPattern takes its index modulo 8, so the count here and that number must change
// together. No channel goes above 192, which keeps the bars distinct from the pure corner colours.
constexpr Rgb kBars[] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                         {192, 0, 192},   {192, 0, 0},   {0, 0, 192},   {32, 32, 32}};

void Put(Frame* f, int32_t x, int32_t y, Rgb c) {
  if (x < 0 || y < 0 || x >= f->width || y >= f->height) return;
  // Widened to size_t before multiplying, so that the offset of a large frame does not overflow 32
  // bits.
  uint8_t* p = f->rgba.data() + static_cast<size_t>(y) * f->stride() + static_cast<size_t>(x) * 4;
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = 255;
}

// The loop bounds are cut to the frame first, so a rectangle partly or wholly outside costs no
// wasted steps. A width or height of zero or less draws nothing.
void FillRect(Frame* f, int32_t x, int32_t y, int32_t w, int32_t h, Rgb c) {
  for (int32_t row = std::max(y, 0); row < std::min(y + h, f->height); ++row) {
    for (int32_t col = std::max(x, 0); col < std::min(x + w, f->width); ++col) Put(f, col, row, c);
  }
}

// Text on a black band, `scale` pixels per font pixel.
void DrawText(Frame* f, int32_t x, int32_t y, int32_t scale, const std::string& text) {
  // Five font columns plus one empty column between characters.
  const int32_t advance = 6 * scale;
  // The band leaves a margin of one font pixel around the text: 7 rows plus one above and one
  // below make 9. "FRAME 7" at scale 3 gets a band of 7 * 18 + 3 = 129 by 27 pixels.
  FillRect(f, x - scale, y - scale, static_cast<int32_t>(text.size()) * advance + scale, 9 * scale, {0, 0, 0});
  for (size_t i = 0; i < text.size(); ++i) {
    const Glyph& g = GlyphOf(text[i]);
    int32_t gx = x + static_cast<int32_t>(i) * advance;
    if (gx >= f->width) break;
    for (int32_t row = 0; row < 7; ++row) {
      for (int32_t col = 0; col < 5; ++col) {
        // Column 0 tests bit 4, column 4 tests bit 0.
        if (g.rows[row] & (0x10 >> col)) FillRect(f, gx + col * scale, y + row * scale, scale, scale, {255, 255, 255});
      }
    }
  }
}

// `format` must take exactly two doubles or fewer; a surplus argument is ignored, which
// DescribeWheel relies on. Longer results are cut at 63 characters.
std::string Format(const char* format, double a, double b) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

}  // namespace

void PaintTestPattern(int32_t width, int32_t height, uint32_t frame_number, const std::string& last_input,
                      Frame* frame) {
  // At least one pixel each way, so the buffer is never empty and the first row always exists.
  frame->width = std::max(width, 1);
  frame->height = std::max(height, 1);
  frame->rgba.assign(static_cast<size_t>(frame->stride()) * frame->height, 0);

  // Bars sliding left by four pixels a frame: one row, copied down.
  const int32_t bar = std::max(frame->width / 8, 1);
  // 64 bits, since four times a large frame number does not fit in 32.
  const int64_t shift = static_cast<int64_t>(frame_number) * 4;
  uint8_t* first = frame->rgba.data();
  for (int32_t x = 0; x < frame->width; ++x) {
    // At width 1280 a bar is 160 pixels wide. In frame 40 the shift is 160, so x = 0 already shows
    // the second colour; after 320 frames the pattern repeats.
    const Rgb& c = kBars[((x + shift) / bar) % 8];
    first[x * 4] = c.r;
    first[x * 4 + 1] = c.g;
    first[x * 4 + 2] = c.b;
    first[x * 4 + 3] = 255;
  }
  for (int32_t y = 1; y < frame->height; ++y) {
    std::memcpy(first + static_cast<size_t>(y) * frame->stride(), first, frame->stride());
  }

  // A square bouncing between the edges.
  const int32_t side = std::max(std::min(frame->width, frame->height) / 10, 4);
  // A triangle wave from 0 up to span and back. With span 648, t = 700 gives 1296 - 700 = 596, on
  // the way back. A square as large as the frame has span 0 and stays put, which also avoids a
  // modulo by zero.
  auto bounce = [](int64_t t, int32_t span) -> int32_t {
    if (span <= 0) return 0;
    int64_t p = t % (2 * static_cast<int64_t>(span));
    return static_cast<int32_t>(p < span ? p : 2 * span - p);
  };
  // Eight pixels a frame across and four down, so the path is not a plain diagonal.
  FillRect(frame, bounce(shift * 2, frame->width - side), bounce(shift, frame->height - side), side, side,
           {255, 255, 255});

  const int32_t scale = frame->width >= 640 ? 3 : 1;
  // Both lines start below the stamp's row of blocks. At scale 3 their bands cover rows 17 to 43
  // and 53 to 79, so they do not touch.
  DrawText(frame, 2 * scale, kStampBlock + 4 * scale, scale, "FRAME " + std::to_string(frame_number));
  DrawText(frame, 2 * scale, kStampBlock + 16 * scale, scale, "INPUT " + (last_input.empty() ? "NONE" : last_input));

  // Markers in the three free corners, so that a picture of the frame shows
  // where it begins and ends.
  const int32_t m = kCornerMarkerSide;
  FillRect(frame, frame->width - m, 0, m, m, {kTopRightMarker[0], kTopRightMarker[1], kTopRightMarker[2]});
  FillRect(frame, 0, frame->height - m, m, m, {kBottomLeftMarker[0], kBottomLeftMarker[1], kBottomLeftMarker[2]});
  FillRect(frame, frame->width - m, frame->height - m, m, m,
           {kBottomRightMarker[0], kBottomRightMarker[1], kBottomRightMarker[2]});

  // Painted last so that nothing covers it. In a frame 256 pixels wide it runs over the upper half
  // of the top right marker. Frame 5 turns blocks 29 and 31 white.
  for (int32_t bit = 0; bit < kStampBits; ++bit) {
    bool one = (frame_number >> (kStampBits - 1 - bit)) & 1u;
    uint8_t v = one ? 255 : 0;
    FillRect(frame, bit * kStampBlock, 0, kStampBlock, kStampBlock, {v, v, v});
  }
}

// Needs at least 256 x 8 pixels. The stride may exceed width * 4, so rows with padding are
// accepted.
std::optional<uint32_t> ReadFrameStamp(int32_t width, int32_t height, int32_t stride, const uint8_t* rgba) {
  if (rgba == nullptr || width < kStampBits * kStampBlock || height < kStampBlock || stride < width * 4) {
    return std::nullopt;
  }
  uint32_t value = 0;
  for (int32_t bit = 0; bit < kStampBits; ++bit) {
    // The middle of the block: robust against a blurred edge.
    const uint8_t* p = rgba + static_cast<size_t>(kStampBlock / 2) * stride +
                       static_cast<size_t>(bit * kStampBlock + kStampBlock / 2) * 4;
    // The margins let a lossy copy of the frame still be read, while anything in between rejects
    // the whole stamp rather than guess a bit.
    bool white = p[0] > 200 && p[1] > 200 && p[2] > 200;
    bool black = p[0] < 55 && p[1] < 55 && p[2] < 55;
    if (!white && !black) return std::nullopt;
    value = (value << 1) | (white ? 1u : 0u);
  }
  return value;
}

std::string DescribeMouseKey(int32_t button, bool pressed, float x, float y) {
  return "MOUSE " + std::to_string(button) + (pressed ? " DOWN " : " UP ") + Format("%.0f,%.0f", x, y);
}

std::string DescribeMouseMove(float x, float y) { return "MOVE " + Format("%.0f,%.0f", x, y); }

std::string DescribeWheel(float delta) { return "WHEEL " + Format("%.1f", delta, 0); }

// Key 65 at location 0, pressed, with flags 256 gives "KEY 65 L0 DOWN 100".
std::string DescribeKey(uint32_t key_code, int32_t location, bool pressed, uint64_t flags) {
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "KEY %u L%d %s %llX", key_code, location, pressed ? "DOWN" : "UP",
                static_cast<unsigned long long>(flags));
  return buffer;
}

std::string DescribeText(const std::string& text) {
  // Printable ASCII only, and short: the frame has one line for it.
  std::string shown;
  for (char c : text) {
    if (shown.size() == 32) break;
    shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return "TEXT " + shown;
}

}  // namespace cirrasdk_standin
