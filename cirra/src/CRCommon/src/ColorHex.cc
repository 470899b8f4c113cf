#include "ColorHex.h"

namespace ColorHex {

Components componentsWithHexAlpha(uint32_t hex, double alpha) {
  return Components{(hex >> 16) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0, alpha};
}

QColor colorWithHex(uint32_t hex) { return colorWithHexAlpha(hex, 1.0); }

QColor colorWithHexAlpha(uint32_t hex, double alpha) {
  Components c = componentsWithHexAlpha(hex, alpha);
  return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                          static_cast<float>(c.alpha));
}

}  // namespace ColorHex
