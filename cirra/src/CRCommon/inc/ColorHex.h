#pragma once

// Colours from 0xRRGGBB numbers. The red part is the value shifted right by
// 16 without a mask, so bits above 23 make red exceed 1.0 (kept as Qt's
// extended range).

#include <QColor>
#include <cstdint>

namespace ColorHex {

struct Components {
  double red, green, blue, alpha;
};

Components componentsWithHexAlpha(uint32_t hex, double alpha);
QColor colorWithHex(uint32_t hex);
QColor colorWithHexAlpha(uint32_t hex, double alpha);

}  // namespace ColorHex
