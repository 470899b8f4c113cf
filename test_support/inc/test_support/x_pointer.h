#pragma once

// The pointer and its cursor as the X server has them, read through a
// connection of the test's own to the display in DISPLAY (an XDisplay):
// where the pointer is (XQueryPointer) and the cursor image shown there
// (XFixes), pixels and hot spot. No X header leaks from here.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace test_support {

struct PointerPosition {
  int x = 0, y = 0;  // on the root window
  bool operator==(const PointerPosition&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const PointerPosition& p) {
  return out << "(" << p.x << ", " << p.y << ")";
}

struct CursorImage {
  int width = 0, height = 0;
  int hotX = 0, hotY = 0;
  // ARGB, alpha premultiplied, row by row.
  std::vector<uint32_t> pixels;
  bool operator==(const CursorImage&) const = default;
};

class XPointer {
 public:
  // Throws std::runtime_error when the display cannot be opened or has no
  // XFixes.
  XPointer();
  ~XPointer();
  XPointer(const XPointer&) = delete;
  XPointer& operator=(const XPointer&) = delete;

  PointerPosition Position() const;
  std::optional<CursorImage> Cursor() const;

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace test_support
